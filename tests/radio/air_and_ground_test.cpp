// SPDX-License-Identifier: MIT
// The air link's timing, the ground station's decoding (against the rover's own conversions)
// and its payload reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/ground_station.h"
#include "devices/lora_air.h"
#include "sensors/alt_config.h"
#include "sensors/gam_config.h"
#include "sensors/lidar_config.h"

namespace {

// Fields not named here keep the defaults of LoraParams. The CRC is on unless a row turns it off.
vb::LoraParams params(int sf, uint32_t bw, int cr, bool crc = true) {
  vb::LoraParams p;
  p.sf = sf;
  p.bw_hz = bw;
  p.cr = cr;
  p.crc = crc;
  return p;
}

}  // namespace

// A symbol lasts 2^SF / bandwidth: 4096 / 125000 s = 32.768 ms at SF12. The first row therefore
// takes (12.25 + 13) * 32.768 = 827.392 ms.
TEST(AirTiming, TimeOnAirByTheStandardFormula) {
  struct Case {
    vb::LoraParams p;
    size_t bytes;
    int payload_symbols;
    double ms;  // preamble 8: 12.25 symbols before the payload symbols
  };
  // The payload count is 8 plus whole blocks of cr + 4 symbols. At SF12 with optimisation a block
  // covers 40 bits, so 18 bytes need 140 / 40, rounded up to 4 blocks: 8 + 4 * 5 = 28. With no
  // bytes the bit count is negative and no block is added, which leaves 8.
  const Case cases[] = {
      // The rover's defaults, low-data-rate optimisation on: a command, its telemetry.
      {params(12, 125000, 1), 2, 13, 827.392},
      {params(12, 125000, 1), 18, 28, 1318.912},
      {params(12, 125000, 1), 13, 23, 1155.072},
      // Fast settings, no optimisation: 13 bytes at SF7 is the well-known 46.3 ms.
      {params(7, 125000, 1), 13, 33, 46.336},
      {params(7, 125000, 4), 13, 8 + 5 * 8, 61.696},
      {params(7, 125000, 1, false), 13, 8 + 4 * 5, 41.216},
      // SF11 at 125 kHz optimises too (16.384 ms symbols); at 250 kHz (8.192 ms) it does not,
      // and SF12 at 250 kHz (16.384 ms) does.
      {params(11, 125000, 1), 18, 28, 40.25 * 16.384},
      {params(11, 250000, 1), 18, 28, 40.25 * 8.192},
      {params(11, 250000, 1), 13, 23, 35.25 * 8.192},
      {params(12, 250000, 1), 13, 23, 35.25 * 16.384},
      {params(12, 500000, 1), 0, 8, 20.25 * 8.192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SF" + std::to_string(c.p.sf) + " " + std::to_string(c.p.bw_hz) + " " +
                 std::to_string(c.bytes));
    EXPECT_EQ(c.p.payload_symbols(c.bytes), c.payload_symbols);
    // Dividing by 1e6 turns the nanosecond count into milliseconds, so the tolerance is one
    // nanosecond.
    EXPECT_NEAR(static_cast<double>(c.p.time_on_air(c.bytes)) / 1e6, c.ms, 1e-6);
  }
  // 150 symbols is the window the rover asks for with "radio rx 150": 150 * 32.768 ms = 4915.2 ms.
  EXPECT_EQ(params(12, 125000, 1).symbols(150), vb::ms(4915) + vb::us(200));
}

TEST(GroundDecoding, SameValuesAsTheRoversConversions) {
  const uint8_t alt_cases[][5] = {{0x00, 0x64, 0x80, 0x19, 0x40},
                                  {0xFF, 0xFE, 0x80, 0xF6, 0xC0},
                                  {0xFF, 0xFF, 0xF0, 0xFF, 0xF0},
                                  {0x00, 0x00, 0x00, 0x00, 0x00},
                                  {0x7F, 0xFF, 0xF0, 0x7F, 0xF0}};
  for (const auto& raw : alt_cases) {
    // The rover's conversion is handed its bytes with a closing zero, as its queues hold them; the
    // ground side takes the bare bytes.
    sym bytes[6] = {raw[0], raw[1], raw[2], raw[3], raw[4], 0};
    const alt_data_struct rover = convert_alt_data(bytes);
    const vb::AltReading ground = vb::convert_alt(raw);
    // Equality is exact, not near: both sides must arrive at the same float, so a change in the
    // order of arithmetic on one side can fail here.
    EXPECT_EQ(ground.altitude_m, rover.altitude_m);
    EXPECT_EQ(ground.temperature_C, rover.temperature_C);
    EXPECT_EQ(ground.temperature_F, rover.temperature_F);
  }
  // A fixed value guards against both conversions being wrong alike. 0xFFFE is -2 as a signed
  // number and the 0x80 after it adds a half, giving -1.5.
  EXPECT_FLOAT_EQ(vb::convert_alt(alt_cases[1]).altitude_m, -1.5f) << "below sea level";
  const uint8_t gam_cases[][6] = {{0x00, 0x40, 0xFF, 0x7F, 0x00, 0x80},
                                  {0x00, 0x10, 0xFF, 0xEF, 0x40, 0x00},
                                  {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
  for (const auto& raw : gam_cases) {
    sym bytes[7] = {raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], 0};
    const gam_data_struct rover = convert_gam_data(bytes);
    const vb::GamReading ground = vb::convert_gam(raw);
    EXPECT_EQ(ground.x_g, rover.accel.x_g);
    EXPECT_EQ(ground.y_g, rover.accel.y_g);
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the bytes are compared. The z axis is reported
    // with its sign turned (raw 40 00 is 64, shown as -0.004 g), so a raw zero can come out
    // negative.
    EXPECT_EQ(std::memcmp(&ground.z_g, &rover.accel.z_g, sizeof(float)), 0) << "sign of zero too";
    EXPECT_EQ(ground.x_ms2, rover.accel.x_ms2);
    EXPECT_EQ(ground.z_ms2, rover.accel.z_ms2);
  }
  const uint8_t ldr_cases[][2] = {{0x00, 0x64}, {0xFF, 0xFF}, {0x01, 0x2C}, {0x00, 0x00}};
  for (const auto& raw : ldr_cases) {
    sym bytes[3] = {raw[0], raw[1], 0};
    const ldr_data_struct rover = convert_ldr_data(bytes);
    const vb::LdrReading ground = vb::convert_ldr(raw);
    EXPECT_EQ(ground.distance_cm, rover.distance_cm);
    EXPECT_EQ(ground.distance_ft, rover.distance_ft);
  }
}

TEST(GroundDecoding, PayloadReaderAndDescription) {
  const auto bytes = vb::from_hex("07123450078000080010FFEF40000004012C");
  // The optional is dereferenced next, so a failed parse has to stop the test here.
  ASSERT_TRUE(bytes);
  const auto chunks = vb::read_payload(*bytes);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].source, 7);
  EXPECT_EQ(vb::to_hex(chunks[1].data), "0010FFEF4000") << "zero bytes inside the count kept";
  EXPECT_EQ(vb::to_hex(chunks[2].data), "012C");
  // The altitude is 0x1234 = 4660 plus 5/16 from the high digit of 0x50, the temperature 7 plus
  // 0x80/256, and the distance 0x012C = 300 cm.
  EXPECT_EQ(vb::describe_payload(chunks),
            "ALT alt=4660.31 m T=7.50 C (45.50 F) | GAM ax= 0.250 g ay=-0.250 g az=-0.004 g | "
            "LDR obs=300 cm (9.84 ft)");
  EXPECT_EQ(vb::describe_payload(vb::read_payload(*vb::from_hex("0109000111"))),
            "COM Drive_Forward | COM Stop_Rover");
  // 0A is not a source, so the reader gives no chunks instead of failing.
  EXPECT_TRUE(vb::read_payload(*vb::from_hex("0A09")).empty());
  // A character outside the hex digits and an odd number of digits both give an empty result, not
  // a shortened one.
  EXPECT_FALSE(vb::from_hex("0G"));
  EXPECT_FALSE(vb::from_hex("010"));
}

TEST(GroundDecoding, CommandNamesMatchTheRoversValues) {
  EXPECT_EQ(vb::command_value("None"), 0);
  EXPECT_EQ(vb::command_value("Send_LDR_Data"), 3);
  EXPECT_EQ(vb::command_value("Drive_Forward"), 9);
  EXPECT_EQ(vb::command_value("Stop_Rover"), 17);
  EXPECT_EQ(vb::command_value("Autonomous_Movement"), 21);
  // An unknown name gives an empty result, which keeps it apart from "None", whose value is a real
  // 0.
  EXPECT_FALSE(vb::command_value("Drive_Sideways"));
  EXPECT_EQ(vb::command_name(0x40), "0x40");
}
