// SPDX-License-Identifier: MIT
// The PWM timer's interrupt (vector 8, priority 7): acknowledged every 20 ms.
#pragma once

void configure_PWM_Timer_interrupts(void);
void PWM_Timer_Overflow_Event(void);
