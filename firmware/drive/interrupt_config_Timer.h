// SPDX-License-Identifier: MIT
// Interrupt set-up of the three timers.
#pragma once

void configure_Timer_interrupts(void);
