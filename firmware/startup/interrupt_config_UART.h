// SPDX-License-Identifier: MIT
// What the four serial receive set-ups share: the hardware codes of the interrupt-mode fields.
#pragma once

#include <cstdint>

struct UART_Receive_Interrupt_Mode_tag {
  uint32_t Buffer_Three_Quarters_Full : 2;  // URXISEL: flag while the buffer is >= 3/4 full
  uint32_t Buffer_Half_Full : 2;            // URXISEL: flag while the buffer is >= half full
  uint32_t Buffer_Not_Empty : 2;            // URXISEL: flag while the buffer holds a character
};

struct UART_Transmit_Interrupt_Mode_tag {
  uint32_t Buffer_Empty : 2;         // UTXISEL: flag while the transmit buffer is empty
  uint32_t Buffer_Just_Emptied : 2;  // UTXISEL: flag when all characters have been sent
  uint32_t Buffer_Not_Full : 2;      // UTXISEL: flag while the transmit buffer has room
};

extern const UART_Receive_Interrupt_Mode_tag UART_Receive_Interrupt_Mode;
extern const UART_Transmit_Interrupt_Mode_tag UART_Transmit_Interrupt_Mode;

// Runs the PC, radio, Bluetooth and GPS receive-interrupt set-ups, in that order.
void configure_UART_interrupts(void);
