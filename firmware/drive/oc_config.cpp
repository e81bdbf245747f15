// SPDX-License-Identifier: MIT
#include "drive/oc_config.h"

#include <cstdio>

#include "platform/platform.h"

namespace {
// With the PWM timer at 0.4 us per count and 50000 counts per period, 3800 counts give a
// 1.52 ms pulse every 20 ms.
constexpr uint32_t kPulseCounts = 3800;
constexpr uint32_t kPeriodCounts = 50000;
constexpr uint32_t kPwmNoFault = 6;  // OCM: PWM mode without fault input, Timer2, 16 bits

void set_up_channel(volatile sfr32& con, volatile sfr32& con_set, volatile sfr32& r,
                    volatile sfr32& rs) {
  con = 0;
  rs = kPulseCounts;
  r = kPeriodCounts - kPulseCounts;
  con = kPwmNoFault;
  con_set = 0x8000;
}
}  // namespace

void config_servo_oc(void) {
  OC5CON = 0;
  T2CONbits.TCKPS = 2;  // 1:4
  PR2 = 49999;
  OC5RS = kPulseCounts;
  OC5R = kPeriodCounts - OC5RS;
  OC5CON = kPwmNoFault;
  T2CONSET = 0x8000;  // the timer starts before the channel
  OC5CONSET = 0x8000;
}

void config_fmd_a_oc(void) { set_up_channel(OC1CON, OC1CONSET, OC1R, OC1RS); }
void config_fmd_b_oc(void) { set_up_channel(OC2CON, OC2CONSET, OC2R, OC2RS); }
void config_rmd_a_oc(void) { set_up_channel(OC3CON, OC3CONSET, OC3R, OC3RS); }
void config_rmd_b_oc(void) { set_up_channel(OC4CON, OC4CONSET, OC4R, OC4RS); }

void configure_oc(void) {
  printf("\n\rConfiguring OC...\n\r");
  config_servo_oc();
  printf("\n\n\r...OC Configuration Completed.\n\r");
}
