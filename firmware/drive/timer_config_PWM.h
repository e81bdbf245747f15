// SPDX-License-Identifier: MIT
// The PWM timer (Timer2): time base of the servo pulse.
#pragma once

void configure_PWM_timer(void);
