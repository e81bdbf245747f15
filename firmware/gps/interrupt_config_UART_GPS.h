// SPDX-License-Identifier: MIT
// The GPS receiver's receive interrupt (UART5, vector 51, priority 6).
#pragma once

void configure_GPS_UART_interrupts(void);
