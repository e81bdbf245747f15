// SPDX-License-Identifier: MIT
// The GPS receiver's receive interrupt (UART5, vector 51, priority 6): NMEA sentences are
// classified by their address field and the RMC sentence's fields captured, one character per
// interrupt entry.
#pragma once

void configure_GPS_UART_interrupts(void);
void GPS_UART_Interrupt_Event(void);
