// SPDX-License-Identifier: MIT
#include "drive/interrupt_config_Timer.h"

#include <cstdio>

#include "drive/interrupt_config_Timer_Initialization.h"
#include "drive/interrupt_config_Timer_PWM.h"
#include "drive/interrupt_config_Timer_RoverMeasure.h"

void configure_Timer_interrupts(void) {
  printf("\n\rConfiguring Timer_Interrupts...\n\r");
  configure_Initialization_Timer_interrupts();
  configure_PWM_Timer_interrupts();
  configure_RoverMeasure_Timer_interrupts();
  printf("\n\n\r...Timer_Interrupts Configuration Completed.\n\r");
}
