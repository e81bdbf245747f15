// SPDX-License-Identifier: MIT
#include "startup/interrupt_config.h"

#include <cstdio>

#include "commands/interrupt_config_Change_Notification.h"
#include "drive/interrupt_config_Timer.h"
#include "platform/platform.h"
#include "sensors/interrupt_config_IIC.h"
#include "startup/interrupt_config_UART.h"

void configure_interrupts(void) {
  printf("\n\rConfiguring Interrupts...\n\r");
  // No enable bit is set yet, so no interrupt can be taken in single-vector mode.
  platform_enable_interrupts();
  printf("\n\r\tGlobal Interrupts Enabled");
  INTCONbits.MVEC = 1;
  printf("\n\r\tMultivector Interrupts Enabled");
  configure_Timer_interrupts();
  configure_UART_interrupts();
  configure_IIC_interrupts();
  configure_Change_Notification_interrupts();
  printf("\n\n\r...Interrupts Configuration Completed.\n\r");
}
