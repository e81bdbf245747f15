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

// Overlays are elements of a window of T-sized cells over the register region: an array symbol
// per overlay type, placed at 0xBF800000 by a weak absolute definition that the first use of the
// type emits. Indexing an array is a constant expression where a cast from an address is not,
// so an overlay reference at namespace scope is bound at compile time, like a linker-placed
// register: no pointer in RAM, no start-up code, and the compiler folds each access into one
// load or store at the register's address.
template <class T>
extern volatile T sfr_window_of[kSfrSize / 4];

template <class T>
struct sfr_window_definition {
  __attribute__((used)) static void define(void) {
    __asm__(".weak %0\n\t%0 = %1" : : "i"(sfr_window_of<T>), "i"(kSfrBase));
  }
  static constexpr void (*kDefine)(void) = &define;
};

template <class T>
constexpr volatile T& sfr_overlay_at(uint32_t address) {
  (void)&sfr_window_definition<T>::kDefine;          // emits the window's definition for T
  if ((address & 3u) != 0) __builtin_unreachable();  // registers are word-aligned
  return sfr_window_of<T>[(address - kSfrBase) / 4u];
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
