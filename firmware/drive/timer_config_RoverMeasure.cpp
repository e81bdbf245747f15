// SPDX-License-Identifier: MIT
#include "drive/timer_config_RoverMeasure.h"

#include <cstdio>

#include "platform/platform.h"

void configure_RoverMeasure_timer(void) {
  printf("\r\n\t\tvoid configure_RoverMeasure_timer()");
  T4CONbits.TCKPS = 7;
  TMR4 = 0;
  PR4 = 5000;  // (5000 + 1) counts of 25.6 us: 128.0256 ms
  T4CONbits.ON = 0;
}
