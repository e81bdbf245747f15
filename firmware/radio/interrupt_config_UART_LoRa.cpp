// SPDX-License-Identifier: MIT
#include "radio/interrupt_config_UART_LoRa.h"

#include <cstdio>

#include "platform/platform.h"
#include "startup/interrupt_config_UART.h"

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
