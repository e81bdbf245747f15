// SPDX-License-Identifier: MIT
#include "drive/interrupt_config_Timer_Initialization.h"

#include <cstdio>

#include "platform/platform.h"
#include "startup/config_pins.h"

volatile bool did_init = false;

void configure_Initialization_Timer_interrupts(void) {
  printf("\n\r\tconfigure_Initialization_Timer_interrupts()");
  printf("\n\r\t\tInitialization_Timer_Interrupt_Priority = 6");
  printf("\n\r\t\tInitialization_Timer_Interrupt_Subpriority = 1");
  IPC3bits.T3IP = 6;
  IPC3bits.T3IS = 1;
  printf("\n\r\t\tInitialization_Timer_Interrupt_Enable = enabled");
  IFS0bits.T3IF = 0;
  IEC0bits.T3IE = 1;
}

PLATFORM_ISR(kVectorTimer3, 6, Initialization_Timer_Overflow_Event) {
  T3CONbits.ON = 0;
  if (!did_init) {
    // One store to LATESET: start-up may be updating other LATE bits at this moment, and a
    // lost release would leave the radio module in reset for good.
    E.LORA_nRESET = 1;
    did_init = true;
  }
  IFS0bits.T3IF = 0;
}
