// SPDX-License-Identifier: MIT
// Oscillator control (OSCCON), the debug data port (DDPCON) and the 10-bit ADC.
#pragma once

#include <cstdint>
#include <functional>

#include "core/intc.h"
#include "core/peripheral.h"
#include "core/scheduler.h"

namespace vb {

class SystemControl : public Peripheral {
 public:
  static constexpr uint32_t kOscCon = 0x1F80F000u;
  static constexpr uint32_t kDdpCon = 0x1F80F200u;
  static constexpr uint32_t kDevId = 0x1F80F220u;

  uint32_t read(uint32_t reg) override;
  void write(uint32_t reg, AliasOp op, uint32_t value) override;

  uint32_t pbclk_hz() const { return 80000000u >> ((osccon_ >> 19) & 3u); }
  bool jtag_enabled() const { return (ddpcon_ >> 3) & 1u; }

 private:
  // After reset: FRC through the PLL (COSC 1), PLL multiplier x20 (5), output divider /1,
  // peripheral-bus divider /8 (PBDIV 3), as the configuration words select.
  uint32_t osccon_ = (3u << 19) | (5u << 16) | (1u << 12) | (1u << 8);
  uint32_t ddpcon_ = 1u << 3;
};

class Adc : public Peripheral {
 public:
  static constexpr uint32_t kPhysBase = 0x1F809000u;
  Adc(Scheduler& sched, InterruptController& intc) : sched_(sched), intc_(intc) {}
  uint32_t read(uint32_t reg) override;
  void write(uint32_t reg, AliasOp op, uint32_t value) override;
  // The value a conversion of analog input `channel` yields (10 bits).
  void set_input(std::function<uint32_t(int channel)> f) { input_ = std::move(f); }

 private:
  Scheduler& sched_;
  InterruptController& intc_;
  uint32_t con1_ = 0, con2_ = 0, con3_ = 0, chs_ = 0, cssl_ = 0, pcfg_ = 0, buf0_ = 0;
  EventSlot conversion_;
  std::function<uint32_t(int)> input_;
};

}  // namespace vb
