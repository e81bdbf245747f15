// SPDX-License-Identifier: MIT
#include "drive/timer_config_Initialization.h"

#include <cstdio>

#include "platform/platform.h"
#include "startup/config_pins.h"

void configure_initialization_timer(void) {
  printf("\r\n\t\tvoid configure_initialization_timer()");
  T3CONbits.TCKPS = 7;  // 1:256, 25.6 us per count
  TMR3 = 0;
  PR3 = 10000;        // (10000 + 1) counts: 256.0256 ms
  E.LORA_nRESET = 0;  // the radio module is held in reset
  T3CONbits.ON = 1;
}
