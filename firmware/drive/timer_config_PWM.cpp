// SPDX-License-Identifier: MIT
#include "drive/timer_config_PWM.h"

#include <cstdio>

#include "platform/platform.h"

void configure_PWM_timer(void) {
  printf("\r\n\t\tvoid configure_PWM_timer()");
  T2CONbits.TCKPS = 7;
  TMR2 = 0;
  PR2 = 1000;
  T2CONbits.ON = 0;
}
