// SPDX-License-Identifier: MIT
// Output-compare channels in PWM mode on the PWM timer: the servo pulse on OC5, and the four
// motor-speed channels, which nothing switches on.
#pragma once

void configure_oc(void);
void config_servo_oc(void);
void config_fmd_a_oc(void);
void config_fmd_b_oc(void);
void config_rmd_a_oc(void);
void config_rmd_b_oc(void);
