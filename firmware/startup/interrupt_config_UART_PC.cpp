// SPDX-License-Identifier: MIT
#include "startup/interrupt_config_UART_PC.h"

#include <cstdio>

#include "platform/platform.h"
#include "startup/interrupt_config_UART.h"
#include "startup/uart_config.h"

volatile uint32_t pc_uart_overruns = 0;

void configure_PC_UART_interrupts(void) {
  printf("\n\r\tconfigure_PC_UART_interrupts()");
  printf("\n\r\t\tPC_UART_Interrupt_Priority = 4");
  printf("\n\r\t\tPC_UART_Interrupt_Subpriority = 1");
  IPC7bits.U3IP = 4;
  IPC7bits.U3IS = 1;
  printf("\n\r\t\tPC_UART_Transmit_Interrupt_Enable = 0");
  printf("\n\r\t\tPC_UART_Receive_Interrupt_Enable = 1");
  printf("\n\r\t\tPC_UART_Error_Interrupt_Enable = 0");
  printf(
      "\n\r\t\tPC_UART_Transmit_Interrupt_Mode_Select = "
      "UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied");
  printf(
      "\n\r\t\tPC_UART_Receive_Interrupt_Mode_Select = "
      "UART_Receive_Interrupt_Mode.Buffer_Not_Empty");
  IPC7bits.U3IP = 4;
  IPC7bits.U3IS = 1;
  IFS1bits.U3TXIF = 0;
  U3STAbits.UTXISEL = UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied;
  IFS1bits.U3RXIF = 0;
  U3STAbits.URXISEL = UART_Receive_Interrupt_Mode.Buffer_Not_Empty;
  IFS1bits.U3EIF = 0;
  IEC1bits.U3TXIE = 0;
  IEC1bits.U3RXIE = 1;
  IEC1bits.U3EIE = 0;
}

PLATFORM_ISR(kVectorUart3, 4, PC_UART_Interrupt_Event) {
  // The handler may interrupt a main-loop transmission to another port (the radio module):
  // it restores the selection it found, so the rest of that transmission stays on its port.
  const int32_t selection = __XC_UART;
  if (IEC1bits.U3TXIE && IFS1bits.U3TXIF) {
    printf("\n\r\tUART Transmit Interrupt");
    IFS1bits.U3TXIF = 0;
  }
  if (IEC1bits.U3RXIE && IFS1bits.U3RXIF) {
    __XC_UART = 3;
    const char c = static_cast<char>(_mon_getc(0));
    _mon_putc(c);
    if (U3STAbits.OERR && !U3STAbits.URXDA) {
      // A burst filled the receive buffer and reception stopped. Clearing the overrun empties
      // the buffer, so it is cleared once the last character waiting has been taken: the port
      // receives again and nothing that did arrive is thrown away.
      U3STAbits.OERR = 0;
      pc_uart_overruns = pc_uart_overruns + 1;
    }
    IFS1bits.U3RXIF = 0;
  }
  if (IEC1bits.U3EIE && IFS1bits.U3EIF) {
    printf("\n\r\tUART-error interrupt");
    if (U3STAbits.PERR) printf("\n\r\t\tParity Error");
    if (U3STAbits.FERR) printf("\n\r\t\tFraming Error");
    if (U3STAbits.OERR) printf("\n\r\t\tRX Buffer Overflow");
    IFS1bits.U3EIF = 0;
  }
  __XC_UART = selection;
}
