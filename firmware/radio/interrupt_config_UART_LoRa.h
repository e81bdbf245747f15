// SPDX-License-Identifier: MIT
// The radio module's receive interrupt (UART2, vector 32, priority 6).
#pragma once

void configure_LoRa_UART_interrupts(void);
