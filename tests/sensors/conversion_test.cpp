// SPDX-License-Identifier: MIT
// Conversions of the raw sensor bytes and their printed texts, with and without the verbose
// indentation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "queues/buffer_config.h"
#include "sensors/alt_config.h"
#include "sensors/gam_config.h"
#include "sensors/lidar_config.h"
#include "sensors/sensor_bench.h"
#include "startup/config.h"
#include "startup/uart_config.h"

namespace {
const std::string kIndent = "\t\t\t\t\t\t\t\t";
}

TEST(AccelerometerConversion, RawBytesToGAndMetresPerSecondSquared) {
  struct Case {
    sym data[7];
    float x_g, y_g, z_g;
  };
  const Case cases[] = {
      {{0x00, 0x40, 0, 0, 0, 0, 0}, 1.0000305f, 0.0f, -0.0f},
      {{0xFF, 0x7F, 0, 0, 0, 0, 0}, 2.0f, 0.0f, -0.0f},
      {{0x00, 0x80, 0, 0, 0, 0, 0}, -2.0000610f, 0.0f, -0.0f},
      {{0, 0, 0x00, 0xC0, 0x00, 0x40, 0}, 0.0f, -1.0000305f, -1.0000305f},  // z inverted
      {{0, 0, 0, 0, 0x00, 0xC0, 0}, 0.0f, 0.0f, 1.0000305f},
      {{0, 0, 0, 0, 0x01, 0x00, 0}, 0.0f, 0.0f, -2.0f / 32767.0f},  // low byte first
  };
  for (const Case& c : cases) {
    sym data[7];
    for (int i = 0; i < 7; ++i) data[i] = c.data[i];
    const gam_data_struct d = convert_gam_data(data);
    const std::string what = "bytes " + std::to_string(c.data[0]) + "," +
                             std::to_string(c.data[1]) + ",... z " + std::to_string(c.data[5]);
    EXPECT_NEAR(d.accel.x_g, c.x_g, 1e-6) << what;
    EXPECT_NEAR(d.accel.y_g, c.y_g, 1e-6) << what;
    EXPECT_NEAR(d.accel.z_g, c.z_g, 1e-6) << what;
    EXPECT_FLOAT_EQ(d.accel.x_ms2, d.accel.x_g * 9.80665f) << what;
    EXPECT_FLOAT_EQ(d.accel.y_ms2, d.accel.y_g * 9.80665f) << what;
    EXPECT_FLOAT_EQ(d.accel.z_ms2, d.accel.z_g * 9.80665f) << what;
    EXPECT_EQ(d.gyro.roll, 0.0f);
    EXPECT_EQ(d.gyro.pitch, 0.0f);
    EXPECT_EQ(d.gyro.yaw, 0.0f);
    EXPECT_EQ(d.mag.x, 0.0f);
    EXPECT_EQ(d.mag.y, 0.0f);
    EXPECT_EQ(d.mag.z, 0.0f);
  }
  sym x[7] = {0x00, 0x40, 0, 0, 0, 0, 0};
  EXPECT_NEAR(convert_gam_data(x).accel.x_ms2, 9.80695f, 1e-4);
}

TEST(AccelerometerConversion, ZeroZIsNegativeZeroNeitherBelowNorAboveZero) {
  sym data[7] = {};
  const float z = convert_gam_data(data).accel.z_g;
  EXPECT_TRUE(std::signbit(z));
  EXPECT_FALSE(z < 0.0f);
  EXPECT_FALSE(z > 0.0f);
  EXPECT_FALSE(std::signbit(convert_gam_data(data).accel.x_g));
}

TEST(AltimeterConversion, SignedIntegerPartsAndSixteenthFractions) {
  struct Case {
    const char* what;
    sym data[6];
    float metres, celsius, fahrenheit;
  };
  const Case cases[] = {
      {"100.5 m, 25.25 C", {0x00, 0x64, 0x80, 0x19, 0x40, 0}, 100.5f, 25.25f, 77.45f},
      {"all zero", {0, 0, 0, 0, 0, 0}, 0.0f, 0.0f, 32.0f},
      {"just below sea level and freezing",
       {0xFF, 0xFF, 0xF0, 0xFF, 0xF0, 0},
       -0.0625f,
       -0.0625f,
       31.8875f},
      {"below sea level, below freezing", {0xFF, 0xF5, 0xC0, 0xFC, 0x80, 0}, -10.25f, -3.5f, 25.7f},
      {"lowest", {0x80, 0x00, 0x00, 0x80, 0x00, 0}, -32768.0f, -128.0f, -198.4f},
      {"highest", {0x7F, 0xFF, 0xF0, 0x7F, 0xF0, 0}, 32767.9375f, 127.9375f, 262.2875f},
  };
  for (const Case& c : cases) {
    sym data[6];
    for (int i = 0; i < 6; ++i) data[i] = c.data[i];
    const alt_data_struct d = convert_alt_data(data);
    EXPECT_FLOAT_EQ(d.altitude_m, c.metres) << c.what;
    EXPECT_FLOAT_EQ(d.temperature_C, c.celsius) << c.what;
    EXPECT_NEAR(d.temperature_F, c.fahrenheit, 1e-4) << c.what;
  }
}

TEST(AltimeterConversion, ConvertPressureIsSignedWithAByteOfFraction) {
  EXPECT_FLOAT_EQ(convertPressure(0x00, 0x64, 128.0f), 100.5f);
  EXPECT_FLOAT_EQ(convertPressure(0xFF, 0xF5, 192.0f), -10.25f);
  EXPECT_FLOAT_EQ(convertPressure(0x00, 0x00, 255.0f), 255.0f / 256.0f);
  // For a device that leaves the low fraction bits zero it agrees with convert_alt_data.
  sym data[6] = {0xFF, 0xF5, 0xC0, 0, 0, 0};
  EXPECT_FLOAT_EQ(convertPressure(data[0], data[1], data[2]), convert_alt_data(data).altitude_m);
}

TEST(LidarConversion, UnsignedCentimetresAndFeet) {
  struct Case {
    sym data[3];
    int cm;
    float ft;
  };
  const Case cases[] = {
      {{0x00, 0x64, 0}, 100, 3.2808399f},   {{0x00, 0x00, 0}, 0, 0.0f},
      {{0xFF, 0xFF, 0}, 65535, 2150.0984f}, {{0x80, 0x00, 0}, 32768, 1075.0656f},
      {{0x01, 0x2C, 0}, 300, 9.8425197f},
  };
  for (const Case& c : cases) {
    sym data[3] = {c.data[0], c.data[1], c.data[2]};
    const ldr_data_struct d = convert_ldr_data(data);
    EXPECT_EQ(d.distance_cm, c.cm);
    EXPECT_NEAR(d.distance_ft, c.ft, 1e-3) << c.cm;
    EXPECT_FLOAT_EQ(d.distance_ft, static_cast<float>(c.cm) / 2.54f / 12.0f) << c.cm;
  }
}

TEST(SensorPrinting, TextsExactWithAndWithoutIndentation) {
  struct Case {
    const char* what;
    std::function<void()> print;
    std::string lines[3];  // each printed after the indentation when verbose
  };
  static sym gam[7] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0};
  static sym gam_zero[7] = {};
  static sym gam_extremes[7] = {0xFF, 0x7F, 0x00, 0x80, 0x00, 0xC0, 0};
  static sym alt[6] = {0x00, 0x64, 0x80, 0x19, 0x40, 0};
  static sym alt_below[6] = {0xFF, 0xF5, 0xC0, 0xFC, 0x80, 0};
  static sym alt_wrapped[6] = {0xFF, 0xFF, 0xF0, 0xFF, 0xF0, 0};
  static sym ldr[3] = {0x00, 0x64, 0};
  static sym ldr_far[3] = {0xFF, 0xFF, 0};
  static sym ldr_zero[3] = {0x00, 0x00, 0};
  const Case cases[] = {
      {"accelerometer at rest",
       [] { print_gam_data(gam); },
       {"\ta_x =  1.000 g ( 9.807 m/s^2)\n\r", "\ta_y =  0.000 g ( 0.000 m/s^2)\n\r",
        "\ta_z = -1.000 g (-9.807 m/s^2)\n\r"}},
      {"accelerometer all zero: negative zero on z",
       [] { print_gam_data(gam_zero); },
       {"\ta_x =  0.000 g ( 0.000 m/s^2)\n\r", "\ta_y =  0.000 g ( 0.000 m/s^2)\n\r",
        "\ta_z = -0.000 g (-0.000 m/s^2)\n\r"}},
      {"accelerometer at full scale",
       [] { print_gam_data(gam_extremes); },
       {"\ta_x =  2.000 g ( 19.613 m/s^2)\n\r", "\ta_y = -2.000 g (-19.614 m/s^2)\n\r",
        "\ta_z =  1.000 g ( 9.807 m/s^2)\n\r"}},
      {"altimeter",
       [] { print_alt_data(alt); },
       {"\talt = 100.50 meters above sea level\n\r", "\tT   = 77.45*F (25.25*C)\n\r", ""}},
      {"altimeter below sea level and freezing",
       [] { print_alt_data(alt_below); },
       {"\talt = -10.25 meters above sea level\n\r", "\tT   = 25.70*F (-3.50*C)\n\r", ""}},
      {"altimeter just below zero, never 65535 m or 255 C",
       [] { print_alt_data(alt_wrapped); },
       {"\talt = -0.06 meters above sea level\n\r", "\tT   = 31.89*F (-0.06*C)\n\r", ""}},
      {"lidar", [] { print_ldr_data(ldr); }, {"\tobs = 100 cm (3.28 ft) ahead\n\r", "", ""}},
      {"lidar at its far end",
       [] { print_ldr_data(ldr_far); },
       {"\tobs = 65535 cm (2150.10 ft) ahead\n\r", "", ""}},
      {"lidar at zero",
       [] { print_ldr_data(ldr_zero); },
       {"\tobs = 0 cm (0.00 ft) ahead\n\r", "", ""}},
  };
  for (const bool verbose : {true, false}) {
    for (const Case& c : cases) {
      kt::SensorBench b;
      verbose_mode = verbose;
      c.print();
      b.settle();
      std::string expected;
      for (const std::string& line : c.lines) {
        if (!line.empty()) expected += (verbose ? kIndent : "") + line;
      }
      EXPECT_EQ(b.console(), expected) << c.what << (verbose ? " (verbose)" : "");
      EXPECT_EQ(static_cast<int>(__XC_UART), 3) << "printers select the console";
    }
  }
  verbose_mode = true;
}

TEST(SensorPrinting, PrintersAreBoundInThePrintingTable) {
  configure_data_printing();
  EXPECT_EQ(print.alt, &print_alt_data);
  EXPECT_EQ(print.gam, &print_gam_data);
  EXPECT_EQ(print.ldr, &print_ldr_data);
}

TEST(SensorPrinting, ChunkLengthBytesStayZeroAfterAnyNumberOfReadings) {
  kt::SensorBench b;
  b.bring_up();
  b.sensors().inertial.set_acceleration({-1.999, -1.999, -1.999});  // every byte non-zero
  b.sensors().altimeter.set_altitude(-0.0625);
  b.sensors().altimeter.set_temperature(-0.0625);
  b.sensors().lidar.set_range(0xFFFF);
  b.sensors().lidar.set_measurement_time(vb::us(100));
  b.settle(vb::ms(600));
  for (int k = 0; k < 3; ++k) {
    read_gam();
    read_alt();
    read_lidar();
    b.settle(vb::ms(2));
  }
  for (int i = 0; i < 6; ++i) EXPECT_NE(gam_data[i], 0) << "gam byte " << i;
  EXPECT_EQ(gam_data[6], 0);
  for (int i = 0; i < 5; ++i) EXPECT_NE(alt_data[i], 0) << "alt byte " << i;
  EXPECT_EQ(alt_data[5], 0);
  EXPECT_EQ(lidar_data[0], 0xFF);
  EXPECT_EQ(lidar_data[1], 0xFF);
  EXPECT_EQ(lidar_data[2], 0);
}
