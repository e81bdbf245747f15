// SPDX-License-Identifier: MIT
#include "gps/interrupt_config_UART_GPS.h"

#include <cstdio>

#include "platform/platform.h"
#include "startup/interrupt_config_UART.h"

void configure_GPS_UART_interrupts(void) {
  printf("\n\r\tconfigure_GPS_UART_interrupts()");
  printf("\n\r\t\tGPS_UART_Interrupt_Priority = 6");
  printf("\n\r\t\tGPS_UART_Interrupt_Subpriority = 1");
  IPC12bits.U5IP = 6;
  IPC12bits.U5IS = 1;
  printf("\n\r\t\tGPS_UART_Transmit_Interrupt_Enable = 0");
  printf("\n\r\t\tGPS_UART_Receive_Interrupt_Enable = 1");
  printf("\n\r\t\tGPS_UART_Error_Interrupt_Enable = 0");
  printf(
      "\n\r\t\tGPS_UART_Transmit_Interrupt_Mode_Select = "
      "UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied");
  printf(
      "\n\r\t\tGPS_UART_Receive_Interrupt_Mode_Select = "
      "UART_Receive_Interrupt_Mode.Buffer_Not_Empty");
  IFS2bits.U5TXIF = 0;
  U5STAbits.UTXISEL = UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied;
  IFS2bits.U5RXIF = 0;
  U5STAbits.URXISEL = UART_Receive_Interrupt_Mode.Buffer_Not_Empty;
  IFS2bits.U5EIF = 0;
  IEC2bits.U5TXIE = 0;
  IEC2bits.U5RXIE = 1;
  IEC2bits.U5EIE = 0;
}
