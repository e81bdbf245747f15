// SPDX-License-Identifier: MIT
// Chip backend of register access: plain volatile loads and stores at the registers' addresses.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSfrBase = 0xBF800000u;
inline constexpr uint32_t kSfrSize = 0x00100000u;

inline uint32_t sfr_address_of(const volatile void* object) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}

inline void* sfr_location(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

inline uint32_t sfr_read(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address));
}
inline void sfr_write(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(address)) = value;
}

// Holds off every interrupt (di); returns the previous Status word for the restore.
inline uint32_t platform_interrupts_save_disable(void) {
  uint32_t status;
  __asm__ volatile("di %0\n\tehb" : "=r"(status)::"memory");
  return status;
}
inline void platform_interrupts_restore(uint32_t status) {
  if (status & 1u) __asm__ volatile("ei" ::: "memory");
}
