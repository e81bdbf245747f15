// SPDX-License-Identifier: MIT
// Sets up the Initialization, PWM and RoverMeasure timers.
#pragma once

void configure_timers(void);
