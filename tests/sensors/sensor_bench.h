// SPDX-License-Identifier: MIT
// Test bench for the sensor drivers: the firmware's functions called directly on a fresh
// board, with the I2C bus trace and the device models at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sensors/i2c_config.h"
#include "support/rover.h"

namespace kt {

class SensorBench : public Rover {
 public:
  vb::I2cBus& bus() { return board().i2c_bus(); }
  vb::I2cSensors& sensors() { return board().sensors(); }

  // The module on at 100 kHz and both sensors set up, then a clean console and trace.
  void bring_up() {
    configure_iic();
    settle();
    forget();
  }
  // Forgets what the console and the bus trace hold so far.
  void forget() {
    settle();
    console_capture().clear();
    bus().clear_trace();
  }
  std::string trace() const { return const_cast<SensorBench*>(this)->bus().trace_text(); }
  // The bus is as a finished operation must leave it: no transaction open, no event under way,
  // the module on, both lines free.
  void expect_bus_idle(const std::string& where) {
    EXPECT_FALSE(bus().transaction_open()) << where;
    EXPECT_FALSE(board().i2c().busy()) << where;
    EXPECT_TRUE(board().i2c().enabled()) << where;
    EXPECT_FALSE(bus().sda_held()) << where;
  }
};

// Occurrences of `what` in `text`.
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `unit` repeated n times, joined by spaces.
inline std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (out.empty() ? "" : " ") + unit;
  return out;
}

}  // namespace kt
