// SPDX-License-Identifier: MIT
#include "drive/interrupt_config_Timer_RoverMeasure.h"

#include <cstdio>

#include "platform/platform.h"

void configure_RoverMeasure_Timer_interrupts(void) {
  printf("\n\r\tconfigure_RoverMeasure_Timer_interrupts()");
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Priority = 6");
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Subpriority = 1");
  IPC4bits.T4IP = 6;
  IPC4bits.T4IS = 1;
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Enable = enabled");
  IFS0bits.T4IF = 0;
  IEC0bits.T4IE = 1;
}
