// SPDX-License-Identifier: MIT
// Console output and the serial-port set-up. Every character the firmware sends, console text
// and radio-module commands alike, leaves through _mon_putc on the port __XC_UART names.
#pragma once

#include <cstdint>

// The UART that all serial output and input goes to: 3 PC console, 2 radio module,
// 6 Bluetooth module.
extern volatile int32_t __XC_UART;

// Sends one character on the selected port; returns when it is in the transmit register.
void _mon_putc(char c);
// Returns one received character of the selected port after a bounded poll.
int _mon_getc(int canblock);

// Selects the console, sets up UART3, UART2, UART5 and UART6, prints the opening banner and the
// clock and baud-rate report.
void configure_uart(void);
