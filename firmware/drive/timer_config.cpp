// SPDX-License-Identifier: MIT
#include "drive/timer_config.h"

#include <cstdio>

#include "drive/timer_config_Initialization.h"
#include "drive/timer_config_PWM.h"
#include "drive/timer_config_RoverMeasure.h"

void configure_timers(void) {
  printf("\n\rConfiguring Timers...\n\r");
  printf("\r\n\tvoid configure_timers()");
  configure_initialization_timer();
  configure_PWM_timer();
  configure_RoverMeasure_timer();
  printf("\n\n\r...Timers Configuration Completed.\n\r");
}
