// SPDX-License-Identifier: MIT
// The autonomous-movement tick on the sensor models: the attitude test, the two lidar readings
// of which the second counts, the three range lines, the choice of motion by the thresholds, the
// stop that switches the RoverMeasure timer off; and the handler, which only notes the tick.
#include <gtest/gtest.h>

#include <string>

#include "commands/interrupt_config_Change_Notification.h"
#include "drive/interrupt_config_Timer_RoverMeasure.h"
#include "drive/motor_config.h"
#include "drive/timer_config_RoverMeasure.h"
#include "queues/buffer_config.h"
#include "sensors/lidar_config.h"
#include "sensors/sensor_bench.h"
#include "startup/config_pins.h"
#include "startup/uart_config.h"

using kt::count_of;

namespace {

constexpr uint32_t kLatD = 0xBF8860E0, kLatE = 0xBF886120, kT4Con = 0xBF800C00, kIfs0 = 0xBF881030;
constexpr uint32_t kT4On = 0x8000, kT4If = 1u << 16;

class Tick : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_uart();
    configure_pins();
    configure_buffers();
    configure_data_printing();
    configure_RoverMeasure_timer();
    b.bring_up();
  }
  vb::I2cSensors& sensors() { return b.sensors(); }
  vb::I2cBus& bus() { return b.bus(); }
  vb::NativeCpu& cpu() { return b.cpu(); }
  void forget() { b.forget(); }
  void settle(vb::SimTime t = vb::ms(1)) { b.settle(t); }
  std::string console() {
    b.settle();
    return b.console();
  }
  std::string trace() { return b.trace(); }
  uint32_t reg(uint32_t a) { return b.reg(a); }
  vb::SimTime now() { return b.now(); }
  // The accelerometer's z axis in the sensor's own axes (+1 g lying flat, right side up) and
  // the range ahead.
  void world(double z_g, double range_cm) {
    sensors().inertial.set_acceleration({0.0, 0.0, z_g});
    sensors().lidar.set_range(range_cm);
  }
  // The timer's period ends: the handler notes the tick, the main loop's step takes it.
  void tick() {
    RoverMeasure_Timer_Overflow_Event();
    RoverMeasure();
    settle();
  }
  uint32_t dir() { return (reg(kLatD) >> 5) & 0xF; }
  uint32_t spd() { return reg(kLatD) & 0xF; }
  uint32_t brk() { return (reg(kLatE) >> 4) & 0xF; }
  bool timer_on() { return (reg(kT4Con) & kT4On) != 0; }

  kt::SensorBench b;
};

}  // namespace

TEST_F(Tick, ChoosesTheMotionByTheSecondRangeAndTheAttitude) {
  struct Case {
    const char* what;
    double z_g;  // the sensor's z axis; the firmware's z_g is its negative
    double range_cm;
    bool orientation_before;
    uint32_t dir, spd;
    bool timer_on, orientation_after;
  };
  const Case cases[] = {
      {"19 cm stops", 1.0, 19, true, 0x0, 0x0, false, true},
      {"20 cm turns", 1.0, 20, true, 0xF, 0xF, true, true},
      {"149 cm turns", 1.0, 149, true, 0xF, 0xF, true, true},
      {"150 cm drives", 1.0, 150, true, 0x5, 0xF, true, true},
      {"0 cm stops", 1.0, 0, true, 0x0, 0x0, false, true},
      {"z_g -0.98: upright", 0.98, 300, false, 0x5, 0xF, true, true},
      {"z_g +1.02: upside down", -1.02, 300, true, 0xA, 0xF, true, false},
      {"z_g 0.0 keeps upside down", 0.0, 300, false, 0xA, 0xF, true, false},
      {"z_g 0.0 keeps upright", 0.0, 300, true, 0x5, 0xF, true, true},
      {"upside down at 200 cm drives with 0xA", -1.0, 200, true, 0xA, 0xF, true, false},
      {"upside down at 100 cm turns with 0x0", -1.0, 100, true, 0x0, 0xF, true, false},
      {"upside down at 10 cm stops", -1.0, 10, true, 0x0, 0x0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world(c.z_g, c.range_cm);
    orientation = c.orientation_before;
    stopRover();
    autonomousMovement();
    forget();
    tick();
    EXPECT_EQ(dir(), c.dir);
    EXPECT_EQ(spd(), c.spd);
    EXPECT_EQ(brk(), 0u);
    EXPECT_EQ(timer_on(), c.timer_on);
    EXPECT_EQ(orientation, c.orientation_after);
    EXPECT_FALSE(rover_measure_tick_due);
    // One inertial reading and two lidar readings; three range lines, all of the second one.
    const std::string range_line =
        "\tobs = " + std::to_string(static_cast<int>(c.range_cm)) + " cm";
    EXPECT_EQ(count_of(console(), "\tobs = "), 3) << console();
    EXPECT_EQ(count_of(console(), range_line), 3) << console();
    EXPECT_EQ(count_of(console(), "\ta_z = "), 1);
    EXPECT_EQ(count_of(trace(), "C4+ 00+ 04+ P"), 2) << "two measurements started";
    EXPECT_EQ(bus().violation_count(), 0u);
    EXPECT_EQ(__XC_UART, 3);
  }
}

TEST_F(Tick, TheSecondReadingCountsNotTheFirst) {
  // The range changes between the two readings: 15 cm, then 300 cm.
  int measurement = 0;
  sensors().lidar.set_range_source(
      [&measurement](vb::SimTime) { return ++measurement == 1 ? 15.0 : 300.0; });
  autonomousMovement();
  forget();
  tick();
  EXPECT_EQ(dir(), 0x5u);
  EXPECT_TRUE(timer_on());
  EXPECT_EQ(count_of(console(), "\tobs = 15 cm"), 1);
  EXPECT_EQ(count_of(console(), "\tobs = 300 cm"), 2);
}

TEST_F(Tick, TheHandlerOnlyNotesTheTickAndClearsItsFlag) {
  world(1.0, 100);
  IFS0SET = kT4If;
  forget();
  const uint64_t accesses = cpu().accesses();
  RoverMeasure_Timer_Overflow_Event();
  EXPECT_TRUE(rover_measure_tick_due);
  EXPECT_EQ(reg(kIfs0) & kT4If, 0u);
  EXPECT_EQ(cpu().accesses() - accesses, 1u) << "one store to IFS0CLR";
  EXPECT_EQ(trace(), "") << "no bus traffic in the handler";
  EXPECT_EQ(console(), "") << "no console text in the handler";
  EXPECT_EQ(dir(), 0x0u);
  EXPECT_EQ(spd(), 0x0u) << "the motion waits for the main loop";
}

TEST_F(Tick, TwoPeriodsBeforeTheMainLoopComesAreOneTick) {
  world(1.0, 100);
  autonomousMovement();
  forget();
  RoverMeasure_Timer_Overflow_Event();
  RoverMeasure_Timer_Overflow_Event();
  RoverMeasure();
  RoverMeasure();  // nothing due any more
  settle();
  EXPECT_EQ(count_of(console(), "\tobs = "), 3);
  EXPECT_EQ(count_of(trace(), "C4+ 00+ 04+ P"), 2);
}

TEST_F(Tick, NoTickIsDueWithoutThePeriodEnd) {
  world(1.0, 100);
  autonomousMovement();
  forget();
  RoverMeasure();
  settle();
  EXPECT_EQ(console(), "");
  EXPECT_EQ(trace(), "");
}

TEST_F(Tick, AStopDropsAPeriodThatEndedWhileTheTickRan) {
  // The timer runs with interrupts on, and its period ends in the middle of the tick's work:
  // the tick that stops must leave no tick behind it.
  world(1.0, 10);
  INTCONSET = 1u << 12;  // multi-vector mode
  configure_RoverMeasure_Timer_interrupts();
  TMR4 = 4500;  // 501 counts of 25.6 us before the period ends: inside the tick's work
  autonomousMovement();
  platform_enable_interrupts();
  forget();
  rover_measure_tick_due = true;
  RoverMeasure();
  EXPECT_EQ(cpu().vector_stats()[16].entries, 1u) << "the period ended during the tick";
  EXPECT_FALSE(timer_on());
  EXPECT_FALSE(rover_measure_tick_due);
  forget();
  RoverMeasure();
  settle(vb::ms(300));
  EXPECT_EQ(console(), "") << "no tick after the stop";
  EXPECT_EQ(cpu().vector_stats()[16].entries, 1u) << "the timer is off";
}

TEST_F(Tick, ALidarThatDoesNotAnswerStopsTheMotorsAndKeepsTheTimer) {
  world(1.0, 300);
  autonomousMovement();
  tick();
  ASSERT_EQ(dir(), 0x5u);
  sensors().lidar.absent().add(now());
  forget();
  tick();
  EXPECT_EQ(dir(), 0x0u);
  EXPECT_EQ(spd(), 0x0u) << "never drives on a range it did not measure";
  EXPECT_TRUE(timer_on()) << "and steers again once the lidar answers";
  EXPECT_EQ(count_of(console(), "\tobs = "), 0) << "no stale range printed";
  EXPECT_NE(console().find("[!] Error - "), std::string::npos) << console();
  sensors().lidar.absent().clear();
  forget();
  tick();
  EXPECT_EQ(dir(), 0x5u);
}

TEST_F(Tick, AGroundStopLastsUntilTheNextTick) {
  world(1.0, 300);
  autonomousMovement();
  tick();
  ASSERT_EQ(dir(), 0x5u);
  stopRover();  // what the executor does for Stop_Rover
  EXPECT_EQ(spd(), 0x0u);
  tick();
  EXPECT_EQ(dir(), 0x5u);
  EXPECT_EQ(spd(), 0xFu);
}
