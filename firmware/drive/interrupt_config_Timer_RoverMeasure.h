// SPDX-License-Identifier: MIT
// The RoverMeasure timer's interrupt (vector 16, priority 6).
#pragma once

void configure_RoverMeasure_Timer_interrupts(void);
