// SPDX-License-Identifier: MIT
// The fix text made from the RMC capture, its conversion into numbers, and the console printout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gps/gps_config.h"
#include "gps/gps_support.h"
#include "startup/config.h"

using kt::GpsHandlerTest;
using kt::nmea;

namespace {

struct ConversionCase {
  const char* text;
  int h, m;
  float s;
  int lat_d, lat_m;
  float lat_s;
  char ns;
  int lon_d, lon_m;
  float lon_s;
  char ew;
  float s_kn, s_ms;
};

const ConversionCase kConversions[] = {
    // The time of day alone; a fresh record names no hemisphere (a space, not 0).
    {"123519500", 12, 35, 19.5f, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
    {"120505250", 12, 5, 5.25f, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
    // The worked example's fix: 48 deg 07.0380 min N, 11 deg 31.0000 min E, 0.13 kn.
    {"12351900048070380N011310000E0000130", 12, 35, 19.0f, 48, 7, 2.28f, 'N', 11, 31, 0, 'E', 0.13f,
     0.13f * 1852.0f / 3600.0f},
    // One knot is 1852 / 3600 m/s.
    {"00000000000000000N000000000E0001000", 0, 0, 0, 0, 0, 0, 'N', 0, 0, 0, 'E', 1.0f, 0.51444f},
    {"23595999933520000S151123456W0012345", 23, 59, 59.999f, 33, 52, 0, 'S', 151, 12, 20.736f, 'W',
     12.345f, 12.345f * 1852.0f / 3600.0f},
    // The largest minute fraction and speed the text can hold.
    {"00000000089599999N179599999E9999999", 0, 0, 0, 89, 59, 59.994f, 'N', 179, 59, 59.994f, 'E',
     9999.999f, 9999.999f * 1852.0f / 3600.0f},
    // Neither hemisphere letter: a space.
    {"00000000000000000X000000000Y0000000", 0, 0, 0, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
    // A non-digit wraps in 8-bit arithmetic rather than failing: 'a' - '0' is 49.
    {"ab0000000", static_cast<sym>(49 * 10 + 50), 0, 0, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
    // A short text: its missing positions read as '0'.
    {"1234", 12, 34, 0, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
    {"", 0, 0, 0, 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0},
};

}  // namespace

TEST(GpsConversion, FixTextsBecomeTimeAnglesHemispheresAndSpeeds) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    std::vector<sym> text(c.text, c.text + std::strlen(c.text) + 1);
    const gps_data_struct f = convert_gps_data(text.data());
    EXPECT_EQ(f.utc_time.h, c.h);
    EXPECT_EQ(f.utc_time.m, c.m);
    EXPECT_NEAR(f.utc_time.s, c.s, 1e-4);
    EXPECT_EQ(f.latitude.d, c.lat_d);
    EXPECT_EQ(f.latitude.m, c.lat_m);
    EXPECT_NEAR(f.latitude.s, c.lat_s, 1e-4);
    EXPECT_EQ(f.ns_indicator, c.ns);
    EXPECT_EQ(f.longitude.d, c.lon_d);
    EXPECT_EQ(f.longitude.m, c.lon_m);
    EXPECT_NEAR(f.longitude.s, c.lon_s, 1e-4);
    EXPECT_EQ(f.ew_indicator, c.ew);
    EXPECT_NEAR(f.s_kn, c.s_kn, 1e-4 * std::max(1.0f, c.s_kn));
    EXPECT_NEAR(f.s_ms, c.s_ms, 1e-4 * std::max(1.0f, c.s_ms));
  }
}

TEST(GpsConversion, NothingPastTheTerminatorIsRead) {
  // A text that ends early inside a larger buffer: the digits after its terminator must not
  // count. (The address sanitizer also sees a read past a short text's end.)
  sym buffer[kGpsFixTextSize];
  std::memset(buffer, '9', sizeof buffer);
  buffer[4] = 0;
  std::memcpy(buffer, "1234", 4);
  const gps_data_struct f = convert_gps_data(buffer);
  EXPECT_EQ(f.utc_time.s, 0.0f);
  EXPECT_EQ(f.latitude.d, 0);
  EXPECT_EQ(f.s_kn, 0.0f);
  std::vector<sym> tiny = {'1', '2', 0};
  EXPECT_EQ(convert_gps_data(tiny.data()).utc_time.h, 12);
}

namespace {
struct PrintCase {
  const char* text;
  bool verbose;
  const char* console;
};
const PrintCase kPrints[] = {
    {"123519500", true,
     "\t\t\t\t\t\t\t\t\tUTC Time  = 12:35:19.500\n\r"
     "\t\t\t\t\t\t\t\t\tLatitude  = 0:0:0.000\n\r"
     "\t\t\t\t\t\t\t\t\tLongitude = 0:0:0.000\n\r"},
    {"120505250", true,
     "\t\t\t\t\t\t\t\t\tUTC Time  = 12:5:5.250\n\r"
     "\t\t\t\t\t\t\t\t\tLatitude  = 0:0:0.000\n\r"
     "\t\t\t\t\t\t\t\t\tLongitude = 0:0:0.000\n\r"},
    {"12351900048070380N011310000E0000130", true,
     "\t\t\t\t\t\t\t\t\tUTC Time  = 12:35:19.000\n\r"
     "\t\t\t\t\t\t\t\t\tLatitude  = 48:7:2.280\n\r"
     "\t\t\t\t\t\t\t\t\tLongitude = 11:31:0.000\n\r"},
    {"120505250", false,
     "\tUTC Time  = 12:5:5.250\n\r"
     "\tLatitude  = 0:0:0.000\n\r"
     "\tLongitude = 0:0:0.000\n\r"},
};
}  // namespace

TEST_F(GpsHandlerTest, PrintoutGoesToTheConsoleInItsThreeLines) {
  for (const PrintCase& c : kPrints) {
    SCOPED_TRACE(std::string("text \"") + c.text + (c.verbose ? "\", verbose" : "\""));
    rover.settle(vb::ms(500));
    rover.console_capture().clear();
    verbose_mode = c.verbose;
    __XC_UART = 2;  // whatever was selected, the printout selects the console
    std::vector<sym> text(c.text, c.text + std::strlen(c.text) + 1);
    print_gps_data(text.data());
    EXPECT_EQ(__XC_UART, 3);
    rover.settle(vb::ms(100));
    EXPECT_EQ(rover.console(), c.console);
  }
  verbose_mode = true;
}

TEST_F(GpsHandlerTest, FixTextIsMadeFromTheCapturedFields) {
  feed(nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,,,A"));
  sym text[kGpsFixTextSize + 4];
  std::memset(text, 0x55, sizeof text);
  EXPECT_TRUE(make_gps_fix_text(text));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)),
            "12351900048070380N011310000E0000130");
  EXPECT_EQ(text[kGpsFixTextSize], 0x55) << "written past the fix text";
  EXPECT_TRUE(IEC2bits.U5RXIE);
  const gps_data_struct f = convert_gps_data(text);
  EXPECT_EQ(f.latitude.d, 48);
  EXPECT_EQ(f.longitude.m, 31);
  EXPECT_EQ(f.ns_indicator, 'N');
  EXPECT_NEAR(f.s_kn, 0.13f, 1e-6);
}

TEST_F(GpsHandlerTest, FixTextPlacesEveryFieldFormAtItsPositions) {
  struct FormCase {
    const char* fields;  // time, status, latitude, NS, longitude, EW, speed
    const char* text;
  };
  const FormCase cases[] = {
      {"123519,A,4807.038,N,01131.000,E,0.1", "12351900048070380N011310000E0000100"},
      {"123519.5,A,4807.03801,S,1131,W,12.5", "12351950048070380S011310000W0012500"},
      {"000000.00,A,0000.0000,N,00000.0000,E,9999", "00000000000000000N000000000E9999000"},
      {"235959.999,V,,,,,", "23595999900000000 000000000 0000000"},
      {"7.25,A,7.5,N,.5,E,.", "00000725000075000N000005000E0000000"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.fields);
    feed(nmea(std::string("GPRMC,") + c.fields + ",309.62,230394,,,A"));
    sym text[kGpsFixTextSize];
    make_gps_fix_text(text);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), c.text);
  }
}

TEST_F(GpsHandlerTest, FixTextTellsWhetherAnRmcSentenceWasArrivingDuringTheCopy) {
  sym text[kGpsFixTextSize];
  feed(nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,,,A"));
  EXPECT_TRUE(make_gps_fix_text(text));
  feed("$GPRMC,12");
  EXPECT_FALSE(make_gps_fix_text(text));
  EXPECT_TRUE(IEC2bits.U5RXIE);
  feed("3520.000,A*00\r\n$GPGGA,1");  // another type arriving does not touch the record
  EXPECT_TRUE(make_gps_fix_text(text));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 9), "123520000");
}
