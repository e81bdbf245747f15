// SPDX-License-Identifier: MIT
// The lidar range finder (0x62). Writing 3 or 4 to register 0x00 starts a measurement; bit 0
// of the status register 0x01 reads 1 (busy) for the measurement time; then registers 0x0F
// and 0x10 hold the distance in centimetres that the source gave when the measurement ended,
// high byte first. The top bit of a register-address byte asks for auto-increment (0x8F reads
// 0x0F, then 0x10); without it the pointer stays on its register.
#pragma once

#include <functional>

#include "devices/i2c_device.h"

namespace vb {

class Lidar : public I2cRegisterDevice {
 public:
  static constexpr uint8_t kAddress = 0x62;
  static constexpr uint8_t kAcqCommand = 0x00, kStatus = 0x01, kDistanceHigh = 0x0F,
                           kDistanceLow = 0x10;
  static constexpr SimTime kDefaultMeasurementTime = ms(20);

  explicit Lidar(const Scheduler& sched);

  using Source = std::function<double(SimTime)>;
  void set_range_source(Source s) { range_ = std::move(s); }  // centimetres
  void set_range(double cm) {
    range_ = [cm](SimTime) { return cm; };
  }
  void set_measurement_time(SimTime t) { measurement_time_ = t; }
  SimTime measurement_time() const { return measurement_time_; }
  // In these windows the device reads busy and no measurement ends.
  FaultWindows& never_ready() { return never_ready_; }

  bool busy() const;
  uint64_t measurements() const { return measurements_; }

 protected:
  uint8_t read_register(uint8_t r) override;
  void write_register(uint8_t r, uint8_t v) override;
  uint8_t select(uint8_t byte) override {
    auto_increment_ = (byte & 0x80u) != 0;
    return byte & 0x7Fu;
  }
  uint8_t advance(uint8_t r) override {
    return auto_increment_ ? static_cast<uint8_t>((r + 1u) & 0x7Fu) : r;
  }

 private:
  void finish_if_due();
  Source range_;
  FaultWindows never_ready_;
  SimTime measurement_time_ = kDefaultMeasurementTime;
  SimTime done_at_ = 0;
  bool measuring_ = false;
  bool auto_increment_ = false;
  uint64_t measurements_ = 0;
};

}  // namespace vb
