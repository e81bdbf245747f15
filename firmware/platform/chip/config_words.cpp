// SPDX-License-Identifier: MIT
// The four configuration words at the top of boot flash (DEVCFG3 at 0xBFC02FF0 up to DEVCFG0 at
// 0xBFC02FFC): 8 MHz internal RC oscillator through the PLL (/2, x20, /1) for an 80 MHz system
// clock, peripheral bus divided by 8, watchdog, USB PLL and both crystal oscillators off.
#include <cstdint>

#include "platform_backend.h"

namespace {

constexpr uint32_t field(uint32_t value, unsigned pos, unsigned width) {
  return (value & ((1u << width) - 1u)) << pos;
}

// DEVCFG0: no code, boot-flash or program-flash protection; the background debugger off.
// Bit 31 is reserved and reads back 0; every other reserved bit is written 1.
constexpr uint32_t kDevcfg0 = 0x7FFFFFFFu;

// DEVCFG1.
constexpr uint32_t kDevcfg1Reserved = 0xFF600858u;  // bits 3, 4, 6, 11, 21, 22, 24 to 31
constexpr uint32_t kDevcfg1 =
    kDevcfg1Reserved | field(0b001, 0, 3) |  // FNOSC: internal RC oscillator with PLL
    field(0, 5, 1) |         // FSOSCEN: secondary oscillator off (its pins are port C 13, 14)
    field(0, 7, 1) |         // IESO: no two-speed start-up
    field(0b11, 8, 2) |      // POSCMOD: primary oscillator off (its pins are port C 12, 15)
    field(1, 10, 1) |        // OSCIOFNC: no clock output on port C 15 (the gate of charge 2)
    field(0b11, 12, 2) |     // FPBDIV: peripheral bus clock = system clock / 8
    field(0b11, 14, 2) |     // FCKSM: clock switching and fail-safe clock monitor off
    field(0b10100, 16, 5) |  // WDTPS: watchdog postscaler 1:1048576 (unused, the watchdog is off)
    field(0, 23, 1);         // FWDTEN: watchdog off

// DEVCFG2.
constexpr uint32_t kDevcfg2Reserved = 0xFFF87888u;  // bits 3, 7, 11 to 14, 19 to 31
constexpr uint32_t kDevcfg2 = kDevcfg2Reserved |
                              field(0b001, 0, 3) |  // FPLLIDIV: PLL input divided by 2 (4 MHz)
                              field(0b101, 4, 3) |  // FPLLMUL: PLL multiplies by 20
                              field(0b001, 8, 3) |  // UPLLIDIV: /2 (unused, USB PLL off)
                              field(1, 15, 1) |     // UPLLEN: 1 = USB PLL off and bypassed
                              field(0b000, 16, 3);  // FPLLODIV: PLL output divided by 1

// DEVCFG3.
constexpr uint32_t kDevcfg3Reserved = 0x38F80000u;  // bits 19 to 23, 27 to 29
constexpr uint32_t kDevcfg3 =
    kDevcfg3Reserved | field(0xFFFF, 0, 16) |  // USERID
    field(kShadowSetPriority, 16, 3) |         // FSRSSEL: the level given the shadow register set,
                                               // at which no handler runs
    field(1, 24, 1) |  // FMIIEN: Ethernet pins in their default (unused) MII arrangement
    field(1, 25, 1) |  // FETHIO: default Ethernet pins
    field(1, 26, 1) |  // FCANIO: default CAN pins
    field(0, 30, 1) |  // FUSBIDIO: USBID (port F 3) is a port pin
    field(0, 31, 1);   // FVBUSONIO: VBUSON (port B 5, a change-notification input) is
                       // a port pin

// The clock these words select, checked here against the board's figures.
constexpr uint32_t kFrcHz = 8000000u;
constexpr uint32_t kPllInputDivider[] = {1, 2, 3, 4, 5, 6, 10, 12};
constexpr uint32_t kPllMultiplier[] = {15, 16, 17, 18, 19, 20, 21, 24};
constexpr uint32_t kPllOutputDivider[] = {1, 2, 4, 8, 16, 32, 64, 256};
constexpr uint32_t kSysclkHz = kFrcHz / kPllInputDivider[kDevcfg2 & 7u] *
                               kPllMultiplier[(kDevcfg2 >> 4) & 7u] /
                               kPllOutputDivider[(kDevcfg2 >> 16) & 7u];
static_assert(kSysclkHz == 80000000u, "the system clock is 80 MHz");
static_assert(kFrcHz / kPllInputDivider[kDevcfg2 & 7u] >= 4000000u &&
                  kFrcHz / kPllInputDivider[kDevcfg2 & 7u] <= 5000000u,
              "the PLL input must lie between 4 and 5 MHz");
static_assert((kSysclkHz >> ((kDevcfg1 >> 12) & 3u)) == 10000000u,
              "the peripheral bus clock is 10 MHz");

}  // namespace

// In address order: DEVCFG3, DEVCFG2, DEVCFG1, DEVCFG0.
extern "C" __attribute__((section(".devcfg"), used))
const uint32_t kestova_configuration_words[4] = {kDevcfg3, kDevcfg2, kDevcfg1, kDevcfg0};
