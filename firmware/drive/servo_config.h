// SPDX-License-Identifier: MIT
// The solar-panel servo: the panel operations the ground station's commands invoke, and a
// polled read of analog input AN4.
#pragma once

// The panel positions are not fixed for this rover: these change nothing, and the servo stays
// at the 1.52 ms pulse that start-up sets.
void extendPV(void);
void retractPV(void);
void lockPV(void);
void unlockPV(void);

// Sets the converter up for AN4 (port B bit 4). Nothing calls it at start-up.
void configure_servo(void);
// One polling step of the AN4 read: prints a finished conversion on one console line and
// starts the next sample.
void Servo(void);
