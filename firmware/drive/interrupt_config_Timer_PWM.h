// SPDX-License-Identifier: MIT
// The PWM timer's interrupt (vector 8, priority 7): acknowledged every 20 ms.
#pragma once

#include <cstdint>

void configure_PWM_Timer_interrupts(void);

// PWM periods since the servo pulse started: the firmware's 20 ms time base, counted by the
// handler. Written by the handler only; one aligned word, read without a lock.
extern volatile uint32_t pwm_periods;
inline constexpr uint32_t kPwmPeriodMs = 20;
void PWM_Timer_Overflow_Event(void);
