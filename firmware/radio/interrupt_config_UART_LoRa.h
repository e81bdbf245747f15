// SPDX-License-Identifier: MIT
// The radio module's receive interrupt (UART2, vector 32, priority 6): collects each line the
// module sends into lora_received_string and hands it to the link through lora_uart_state.
#pragma once

#include <cstdint>

#include "startup/config.h"

// Room of the line buffer: 518 characters and the terminating zero.
inline constexpr ind kLoraLineSize = 519;

// The current or last line from the module, zero-terminated, carriage return and line feed
// included. Written by the handler; the link reads it once lora_uart_state says a line is
// complete (and the reception hook writes one zero into it). The last position is only ever
// written with a zero, so the text always ends inside the array.
extern sym lora_received_string[kLoraLineSize];
// Where the handler puts the next character.
extern volatile ind lora_received_string_index;

void configure_LoRa_UART_interrupts(void);
void LoRa_UART_Interrupt_Event(void);

// Receive overruns on the radio port seen and recovered by the handler.
extern volatile uint32_t lora_uart_overruns;
// Lines longer than the buffer: their excess characters were dropped.
extern volatile uint32_t lora_uart_truncated_lines;
