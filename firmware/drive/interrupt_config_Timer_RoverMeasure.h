// SPDX-License-Identifier: MIT
// The RoverMeasure timer's interrupt (vector 16, priority 6) and the autonomous-movement tick it
// paces.
//
// The handler only notes that a tick is due and acknowledges its flag; the tick's work (an
// inertial reading, two lidar readings, three range lines on the console, the motion) runs in
// the main loop through RoverMeasure(), between Command() and the other main-loop steps. So a
// tick never lands in the middle of a main-loop bus transaction, a command line to the radio
// module or a motor or timer field update, and for the tens of milliseconds its bus transfers
// and console lines take the priority-6 serial receive handlers run as usual.
#pragma once

#include <cstdint>

void configure_RoverMeasure_Timer_interrupts(void);

// Set by the handler at the end of every RoverMeasure period; cleared by the main loop when it
// takes the tick, and by a tick that stops the timer. A period that ends while the tick before
// it is still waiting for the main loop is taken once: a second flag on a set flag is one tick.
extern volatile bool rover_measure_tick_due;

// Handler of vector 16: notes the tick and clears IFS0 bit 16.
void RoverMeasure_Timer_Overflow_Event(void);

// One main-loop step of autonomous movement: nothing unless a tick is due. A due tick reads
// which side is up (z acceleration below 0: upright, above 0: upside down, otherwise as
// before), reads the lidar twice and steers by the second reading, which it prints once more:
// below 20 cm the rover stops and the timer is switched off, which ends autonomous movement;
// below 150 cm it turns left; otherwise it drives forward. A second reading that fails (the
// lidar does not answer in time) stops the motors for this tick, with the timer left running:
// the rover never drives on a range it did not measure.
void RoverMeasure(void);

// Distances of the tick's choice, in centimetres.
inline constexpr int kRoverStopBelow_cm = 20;
inline constexpr int kRoverTurnBelow_cm = 150;
