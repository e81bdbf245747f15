// SPDX-License-Identifier: MIT
// The Initialization timer's interrupt (vector 12, priority 6): releases the radio module from
// reset once, 256 ms after the timers are configured.
#pragma once

extern volatile bool did_init;

void configure_Initialization_Timer_interrupts(void);
void Initialization_Timer_Overflow_Event(void);
