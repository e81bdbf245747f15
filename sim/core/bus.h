// SPDX-License-Identifier: MIT
// The peripheral bus: routes each register access to the model that owns the address.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "peripheral.h"

namespace vb {

class Bus {
 public:
  static constexpr uint32_t kSfrPhysBase = 0x1F800000u;
  static constexpr uint32_t kSfrSize = 0x00100000u;
  static constexpr uint32_t kPageShift = 9;  // 512-byte pages: one UART, timer or OC block each

  // Maps [phys_base, phys_base + size) to `p`; both multiples of the page size.
  void map(uint32_t phys_base, uint32_t size, Peripheral* p);

  uint32_t read(uint32_t address);
  void write(uint32_t address, uint32_t value);
  uint32_t peek(uint32_t address);

  // Accesses to unmapped addresses, for the run summary.
  const std::set<uint32_t>& unmapped() const { return unmapped_; }

  static uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

 private:
  Peripheral* owner(uint32_t phys);
  std::array<Peripheral*, (kSfrSize >> kPageShift)> pages_{};
  std::set<uint32_t> unmapped_;
};

}  // namespace vb
