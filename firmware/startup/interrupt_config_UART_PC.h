// SPDX-License-Identifier: MIT
// The PC console's receive interrupt (UART3, vector 31, priority 4): every character typed on
// the console is echoed back to it.
#pragma once

#include <cstdint>

void configure_PC_UART_interrupts(void);
void PC_UART_Interrupt_Event(void);

// Receive overruns on the console port seen and recovered by the handler.
extern volatile uint32_t pc_uart_overruns;
