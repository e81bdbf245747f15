// SPDX-License-Identifier: MIT
#include "devices/altimeter.h"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {
// Conversion time for the oversampling ratios 1 to 128 (control register 1 bits 5..3).
constexpr SimTime kConversion[8] = {ms(6),  ms(10),  ms(18),  ms(34),
                                    ms(66), ms(130), ms(258), ms(512)};

int32_t clamp_round(double v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(
      std::clamp(std::round(v), static_cast<double>(lo), static_cast<double>(hi)));
}

// Pressure at an altitude in the standard atmosphere, in pascals.
double pressure_at(double metres) {
  return 101326.0 * std::pow(std::max(0.0, 1.0 - metres / 44330.77), 5.255877);
}

void put_temperature(std::array<uint8_t, 5>& out, double celsius) {
  const int32_t q = clamp_round(celsius * 16.0, -2048, 2047);  // 12 bits, 4 of them fraction
  out[3] = static_cast<uint8_t>((q >> 4) & 0xFF);
  out[4] = static_cast<uint8_t>((q & 0xF) << 4);
}
}  // namespace

Altimeter::Altimeter(const Scheduler& sched)
    : I2cRegisterDevice(sched, kAddress, "altimeter"),
      altitude_([](SimTime) { return 100.0; }),
      temperature_([](SimTime) { return 20.0; }) {
  regs_[kWhoAmI] = 0xC4;
}

std::array<uint8_t, 5> Altimeter::encode_altitude(double metres, double celsius) {
  std::array<uint8_t, 5> out{};
  const int32_t q = clamp_round(metres * 16.0, -524288, 524287);  // 20 bits, 4 of them fraction
  out[0] = static_cast<uint8_t>((q >> 12) & 0xFF);
  out[1] = static_cast<uint8_t>((q >> 4) & 0xFF);
  out[2] = static_cast<uint8_t>((q & 0xF) << 4);
  put_temperature(out, celsius);
  return out;
}

SimTime Altimeter::conversion_time() const { return kConversion[(regs_[kCtrlReg1] >> 3) & 7u]; }

SimTime Altimeter::step_time() const { return sec(1) << (regs_[kCtrlReg2] & 0x0Fu); }

uint64_t Altimeter::conversions() const {
  if (!active() || now() < active_since_ + conversion_time()) return 0;
  return (now() - active_since_ - conversion_time()) / step_time() + 1;
}

std::array<uint8_t, 5> Altimeter::outputs() {
  const uint64_t n = conversions();
  if (n > delivered_ && !never_ready_.active(now())) {
    delivered_ = n;
    const SimTime t = active_since_ + (n - 1) * step_time() + conversion_time();
    const double metres = altitude_(t);
    if (regs_[kCtrlReg1] & 0x80u) {
      out_ = encode_altitude(metres, temperature_(t));
    } else {
      const int32_t q = clamp_round(pressure_at(metres) * 4.0, 0, (1 << 20) - 1);
      out_[0] = static_cast<uint8_t>((q >> 12) & 0xFF);
      out_[1] = static_cast<uint8_t>((q >> 4) & 0xFF);
      out_[2] = static_cast<uint8_t>((q & 0xF) << 4);
      put_temperature(out_, temperature_(t));
    }
  }
  return out_;
}

uint8_t Altimeter::status_value() {
  outputs();
  const bool pdr = delivered_ > p_read_;
  const bool tdr = delivered_ > t_read_;
  return static_cast<uint8_t>((pdr || tdr ? 0x08u : 0u) | (pdr ? 0x04u : 0u) | (tdr ? 0x02u : 0u));
}

uint8_t Altimeter::read_register(uint8_t r) {
  if (r == kStatus || r == kDrStatus) return status_value();
  if (r >= kOutPMsb && r <= kOutPMsb + 4) {
    const auto out = outputs();
    if (r == kOutPMsb) p_read_ = delivered_;
    if (r == kOutTMsb) t_read_ = delivered_;
    return out[r - kOutPMsb];
  }
  return regs_[r];
}

void Altimeter::write_register(uint8_t r, uint8_t v) {
  if (wrong_readback_.active(now())) return;
  if (r == kStatus || (r >= kOutPMsb && r <= kDrStatus) || r == kWhoAmI) return;  // read-only
  if (r == kCtrlReg1) {
    if (v & 0x04u) {  // RST: back to the power-up state
      const uint8_t who = regs_[kWhoAmI];
      regs_.fill(0);
      regs_[kWhoAmI] = who;
      out_ = {};
      delivered_ = p_read_ = t_read_ = 0;
      return;
    }
    v &= static_cast<uint8_t>(~0x02u);  // OST (one-shot) is not modelled: it reads back 0
    const bool was_active = active();
    regs_[r] = v;
    if (!was_active && active()) {
      active_since_ = now();
      delivered_ = p_read_ = t_read_ = 0;
    }
    return;
  }
  regs_[r] = v;
}

}  // namespace vb
