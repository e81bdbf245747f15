// SPDX-License-Identifier: MIT
#include "startup/interrupt_config_UART.h"

#include <cstdio>

#include "gps/interrupt_config_UART_GPS.h"
#include "radio/interrupt_config_UART_LoRa.h"
#include "startup/interrupt_config_UART_BLE.h"
#include "startup/interrupt_config_UART_PC.h"

const UART_Receive_Interrupt_Mode_tag UART_Receive_Interrupt_Mode = {2, 1, 0};
const UART_Transmit_Interrupt_Mode_tag UART_Transmit_Interrupt_Mode = {2, 1, 0};

void configure_UART_interrupts(void) {
  printf("\n\rConfiguring UART_Interrupts...\n\r");
  configure_PC_UART_interrupts();
  configure_LoRa_UART_interrupts();
  configure_BLE_UART_interrupts();
  configure_GPS_UART_interrupts();
  printf("\n\n\r...UART_Interrupts Configuration Completed.\n\r");
}
