// SPDX-License-Identifier: MIT
// Register state after start-up, as tables: interrupt priorities, enables, serial modes, timers,
// output compare, change notification, pin directions.
#include <gtest/gtest.h>

#include "commands/interrupt_config_Change_Notification.h"
#include "startup/config_pins.h"
#include "startup/interrupt_config.h"
#include "startup/interrupt_config_UART.h"
#include "startup/uart_config.h"
#include "support/rover.h"

using kt::Rover;

namespace {

struct RegCase {
  const char* what;
  uint32_t address;
  uint32_t mask;
  uint32_t expected;
};

constexpr uint32_t kIfs0 = 0xBF881030, kIfs1 = 0xBF881040, kIfs2 = 0xBF881050;
constexpr uint32_t kIec0 = 0xBF881060, kIec1 = 0xBF881070, kIec2 = 0xBF881080;
constexpr uint32_t ipc(int n) { return 0xBF881090u + 0x10u * static_cast<uint32_t>(n); }
constexpr uint32_t kSta2 = 0xBF806810, kSta3 = 0xBF806410, kSta5 = 0xBF806A10, kSta6 = 0xBF806610;

void check(Rover& r, const std::vector<RegCase>& cases) {
  for (const RegCase& c : cases) {
    EXPECT_EQ(r.reg(c.address) & c.mask, c.expected)
        << c.what << " (register 0x" << std::hex << c.address << ")";
  }
}

}  // namespace

TEST(StartupRegisters, InterruptPrioritiesEnablesAndSerialModes) {
  Rover r;
  r.run_until(vb::sec(1));
  check(
      r,
      {
          {"INTCON MVEC", 0xBF881000, 1u << 12, 1u << 12},
          {"Timer2 priority 7 sub 3", ipc(2), 0x1F, (7u << 2) | 3u},
          {"Timer3 priority 6 sub 1", ipc(3), 0x1F, (6u << 2) | 1u},
          {"Timer4 priority 6 sub 1", ipc(4), 0x1F, (6u << 2) | 1u},
          {"change notice priority 6 sub 1", ipc(6), 0x1Fu << 16, ((6u << 2) | 1u) << 16},
          {"UART3 priority 4 sub 1", ipc(7), 0x1Fu << 24, ((4u << 2) | 1u) << 24},
          {"UART2 priority 6 sub 1", ipc(8), 0x1F, (6u << 2) | 1u},
          {"UART6 priority 6 sub 1", ipc(12), 0x1Fu << 16, ((6u << 2) | 1u) << 16},
          {"UART5 priority 6 sub 1", ipc(12), 0x1Fu << 24, ((6u << 2) | 1u) << 24},
          {"timer enables 8, 12, 16", kIec0, (1u << 8) | (1u << 12) | (1u << 16),
           (1u << 8) | (1u << 12) | (1u << 16)},
          {"UART3 and UART2: receive only; CN on", kIec1, 0x7FF, (1u << 0) | (1u << 6) | (1u << 9)},
          {"UART6 and UART5: receive only", kIec2, 0x7u << 6 | 0x7u << 9, (1u << 7) | (1u << 10)},
          {"UART3 URXISEL 0, UTXISEL 1", kSta3, (3u << 6) | (3u << 14), 1u << 14},
          {"UART2 URXISEL 0, UTXISEL 1", kSta2, (3u << 6) | (3u << 14), 1u << 14},
          {"UART5 URXISEL 0, UTXISEL 1", kSta5, (3u << 6) | (3u << 14), 1u << 14},
          {"UART6 URXISEL 0, UTXISEL 1", kSta6, (3u << 6) | (3u << 14), 1u << 14},
          {"no receive or error flag pending (UART2, 3)", kIfs1, (1u << 5) | (3u << 8) | (1u << 6),
           0},
          {"no UART flag pending (UART5, 6)", kIfs2, 0x3Fu << 6, 0},
          {"timer 3 and 4 flags clear", kIfs0, (1u << 12) | (1u << 16), 0},
      });
}

TEST(StartupRegisters, SerialPortsTimersAndOutputCompare) {
  Rover r;
  r.run_until(vb::sec(1));
  check(r, {
               {"U3MODE on, BRGH, 8N1", 0xBF806400, 0xFFFF, 0x8008},
               {"U2MODE on, BRGH, 8N1", 0xBF806800, 0xFFFF, 0x8008},
               {"U5MODE on, BRGH, 8N1", 0xBF806A00, 0xFFFF, 0x8008},
               {"U6MODE on, BRGH, 8N1", 0xBF806600, 0xFFFF, 0x8008},
               {"U3BRG", 0xBF806440, 0xFFFF, 42},
               {"U2BRG", 0xBF806840, 0xFFFF, 42},
               {"U5BRG", 0xBF806A40, 0xFFFF, 259},
               {"U6BRG", 0xBF806640, 0xFFFF, 20},
               {"UART3 transmitter and receiver on", kSta3, (1u << 10) | (1u << 12),
                (1u << 10) | (1u << 12)},
               {"T2CON prescale 1:4, on", 0xBF800800, 0x8070, 0x8020},
               {"PR2", 0xBF800820, 0xFFFF, 49999},
               {"T3CON stopped by its handler, prescale 1:256", 0xBF800A00, 0x8070, 0x0070},
               {"PR3", 0xBF800A20, 0xFFFF, 10000},
               {"T4CON prescale 1:256, off", 0xBF800C00, 0x8070, 0x0070},
               {"PR4", 0xBF800C20, 0xFFFF, 5000},
               {"OC5CON PWM without fault, on", 0xBF803800, 0xFFFF, 0x8006},
               {"OC5RS", 0xBF803820, 0xFFFF, 3800},
               {"OC5R follows OC5RS", 0xBF803810, 0xFFFF, 3800},
               {"OC1CON off", 0xBF803000, 0xFFFF, 0},
               {"OC2CON off", 0xBF803200, 0xFFFF, 0},
               {"OC3CON off", 0xBF803400, 0xFFFF, 0},
               {"OC4CON off", 0xBF803600, 0xFFFF, 0},
               {"CNCON on", 0xBF8861C0, 0x8000, 0x8000},
               {"CNEN all inputs disabled", 0xBF8861D0, 0x7FFFF, 0},
               {"DDPCON JTAG released", 0xBF80F200, 1u << 3, 0},
               {"AD1PCFG all digital", 0xBF809060, 0xFFFF, 0xFFFF},
           });
}

TEST(StartupRegisters, PinDirectionsFollowThePinMap) {
  Rover r;
  r.run_until(vb::sec(1));
  // Direction bits of the named pins (1 = input), after start-up made BLE_nRESET an input.
  check(r, {
               {"TRISB", 0xBF886040, 0xF3FF, 0xA1FF & 0xF3FF},
               {"TRISC", 0xBF886080, 0xF000, 0x6000},
               {"TRISD", 0xBF8860C0, 0x0FFF, 0x0000},
               {"TRISE", 0xBF886100, 0x00FF, 0x0000},
               {"TRISF", 0xBF886140, 0x0038, 0x0008},
               {"TRISG", 0xBF886180, 0x03CC, 0x014C},
           });
}

TEST(StartupRegisters, ConfigurePinsWritesNoLatch) {
  Rover r;
  // Latches hold whatever they held before: set some, then configure the directions.
  LATDSET = 0x0155;
  LATESET = 0x0088;
  configure_pins();
  EXPECT_EQ(r.reg(0xBF8860E0) & 0xFFFF, 0x0155u);
  EXPECT_EQ(r.reg(0xBF886120) & 0xFFFF, 0x0088u);
  // An output shows its latch at once.
  EXPECT_EQ(r.board().ports().pin_levels('D') & 0x0FFF, 0x0155u);
}

TEST(StartupRegisters, MultiBitLatchFieldsChangeOnlyTheirBits) {
  struct Case {
    const char* what;
    void (*write)();
    uint32_t address;
    uint32_t before;
    uint32_t after;
  };
  const Case cases[] = {
      {"MD_SPD = 0xF sets port D bits 0..3", [] { D.MD_SPD = 0xF; }, 0xBF8860E0, 0x0FF0, 0x0FFF},
      {"MD_DIR = 0x5 writes bits 5..8", [] { D.MD_DIR = 0x5; }, 0xBF8860E0, 0x0FFF, 0x0EBF},
      {"MUX_S = 1 sets bit 0, clears bit 1", [] { E.MUX_S = 1; }, 0xBF886120, 0x00FE, 0x00FD},
      {"MD_BRKEN = 0 clears bits 4..7", [] { E.MD_BRKEN = 0; }, 0xBF886120, 0x00FF, 0x000F},
  };
  for (const Case& c : cases) {
    Rover r;
    r.board().bus().write(c.address, c.before);
    c.write();
    EXPECT_EQ(r.reg(c.address) & 0xFFFF, c.after) << c.what;
  }
}

TEST(StartupRegisters, UartInterruptSetUpLeavesPortFlagsClearAndReceiveOnly) {
  Rover r;
  __XC_UART = 6;  // print on a quiet port so the console's transmit flag stays out of it
  platform_enable_interrupts();
  INTCONbits.MVEC = 1;
  configure_UART_interrupts();
  // Let the last character leave, then look: UART2 and UART5 have seen no traffic at all.
  check(r, {
               {"UART2 flags clear", kIfs1, 7u << 8, 0},
               {"UART5 flags clear", kIfs2, 7u << 9, 0},
               {"UART3 receive and error flags clear", kIfs1, 3u << 5, 0},
               {"UART3 receive only", kIec1, 7u << 5, 1u << 6},
               {"UART2 receive only", kIec1, 7u << 8, 1u << 9},
               {"UART6 receive only", kIec2, 7u << 6, 1u << 7},
               {"UART5 receive only", kIec2, 7u << 9, 1u << 10},
           });
}
