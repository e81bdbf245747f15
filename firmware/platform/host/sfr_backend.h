// SPDX-License-Identifier: MIT
// Virtual-board backend of register access: every read and write is a call into the board.
#pragma once

#include <cstdint>

extern "C" {
uint32_t vboard_sfr_read(uint32_t address);
void vboard_sfr_write(uint32_t address, uint32_t value);
uint32_t vboard_interrupts_save_disable(void);
void vboard_interrupts_restore(uint32_t state);
}

// The host has no special-function registers at their physical addresses, so each register
// is represented by a cell of this window, which mirrors the chip's SFR region byte for byte.
// The cells are never read or written: they only give each overlay object an address from
// which the register's physical address is computed.
inline constexpr uint32_t kSfrBase = 0xBF800000u;
inline constexpr uint32_t kSfrSize = 0x00100000u;
extern unsigned char sfr_window[kSfrSize];

inline uint32_t sfr_address_of(const volatile void* object) {
  return kSfrBase +
         static_cast<uint32_t>(static_cast<const volatile unsigned char*>(object) - sfr_window);
}

inline void* sfr_location(uint32_t address) { return sfr_window + (address - kSfrBase); }

template <class T>
inline volatile T& sfr_overlay_at(uint32_t address) {
  return *static_cast<volatile T*>(sfr_location(address));
}

inline uint32_t sfr_read(uint32_t address) { return vboard_sfr_read(address); }
inline void sfr_write(uint32_t address, uint32_t value) { vboard_sfr_write(address, value); }

// Holds off every interrupt; returns the previous state for platform_interrupts_restore.
inline uint32_t platform_interrupts_save_disable(void) { return vboard_interrupts_save_disable(); }
inline void platform_interrupts_restore(uint32_t state) { vboard_interrupts_restore(state); }
