// SPDX-License-Identifier: MIT
#include "radio/interrupt_config_UART_LoRa.h"

#include <cstdio>

#include "platform/platform.h"
#include "radio/lora_config.h"
#include "startup/interrupt_config_UART.h"
#include "startup/uart_config.h"

sym lora_received_string[kLoraLineSize] = {};
volatile ind lora_received_string_index = 0;
volatile uint32_t lora_uart_overruns = 0;
volatile uint32_t lora_uart_truncated_lines = 0;

namespace {
// Ordinary characters go no further than the second-last position, so that the line feed that
// ends an over-long line still finds a place, and its terminator the last one.
constexpr ind kLastCharacterIndex = kLoraLineSize - 3;
constexpr ind kLastLineFeedIndex = kLoraLineSize - 2;
bool dropping_excess = false;  // the current line has outgrown the buffer
}  // namespace

void configure_LoRa_UART_interrupts(void) {
  printf("\n\r\tconfigure_LoRa_UART_interrupts()");
  printf("\n\r\t\tLoRa_UART_Interrupt_Priority = 6");
  printf("\n\r\t\tLoRa_UART_Interrupt_Subpriority = 1");
  IPC8bits.U2IP = 6;
  IPC8bits.U2IS = 1;
  printf("\n\r\t\tLoRa_UART_Transmit_Interrupt_Enable = 0");
  printf("\n\r\t\tLoRa_UART_Receive_Interrupt_Enable = 1");
  printf("\n\r\t\tLoRa_UART_Error_Interrupt_Enable = 0");
  printf(
      "\n\r\t\tLoRa_UART_Transmit_Interrupt_Mode_Select = "
      "UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied");
  printf(
      "\n\r\t\tLoRa_UART_Receive_Interrupt_Mode_Select = "
      "UART_Receive_Interrupt_Mode.Buffer_Not_Empty");
  IPC8bits.U2IP = 6;
  IPC8bits.U2IS = 1;
  IFS1bits.U2TXIF = 0;
  U2STAbits.UTXISEL = UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied;
  IFS1bits.U2RXIF = 0;
  U2STAbits.URXISEL = UART_Receive_Interrupt_Mode.Buffer_Not_Empty;
  IFS1bits.U2EIF = 0;
  IEC1bits.U2TXIE = 0;
  IEC1bits.U2RXIE = 1;
  IEC1bits.U2EIE = 0;
}

PLATFORM_ISR(kVectorUart2, 6, LoRa_UART_Interrupt_Event) {
  // The main loop may be in the middle of a module command on this very port, or of a console
  // line: whatever the error report below selects, the selection it found is put back.
  const int32_t selection = __XC_UART;
  if (IEC1bits.U2TXIE && IFS1bits.U2TXIF) IFS1bits.U2TXIF = 0;
  if (IEC1bits.U2RXIE && IFS1bits.U2RXIF) {
    const sym c = static_cast<sym>(U2RXREG);
    if (c == '\n') lora_uart_state = LORA_UART_STRING_RECEIVED;
    if (c != 0) {
      ind index = lora_received_string_index;
      const ind limit = c == '\n' ? kLastLineFeedIndex : kLastCharacterIndex;
      if (index <= limit) {
        lora_received_string[index] = c;
        index = static_cast<ind>(index + 1);
      } else if (!dropping_excess) {
        dropping_excess = true;  // the rest of this line up to its line feed is dropped
        lora_uart_truncated_lines = lora_uart_truncated_lines + 1;
      }
      if (lora_uart_state == LORA_UART_STRING_RECEIVED) {
        lora_received_string[index] = 0;
        index = 0;
        dropping_excess = false;
      }
      lora_received_string_index = index;
    }
    if (U2STAbits.OERR && !U2STAbits.URXDA) {
      // A burst filled the receive buffer and reception stopped. Clearing the overrun empties
      // the buffer, so it is cleared once the last character waiting has been taken: the port
      // receives again (the characters that did not fit are lost).
      U2STAbits.OERR = 0;
      lora_uart_overruns = lora_uart_overruns + 1;
    }
    IFS1bits.U2RXIF = 0;
  }
  if (IEC1bits.U2EIE && IFS1bits.U2EIF) {
    __XC_UART = 3;
    printf("\n\r\tUART-error interrupt");
    if (U2STAbits.PERR) printf("\n\r\t\tParity Error");
    if (U2STAbits.FERR) printf("\n\r\t\tFraming Error");
    if (U2STAbits.OERR) printf("\n\r\t\tRX Buffer Overflow");
    IFS1bits.U2EIF = 0;
  }
  __XC_UART = selection;
}
