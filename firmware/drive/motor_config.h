// SPDX-License-Identifier: MIT
// The drive motors: five whole-rover motions as patterns on the direction, speed and
// brake-enable lines of the four motor channels.
#pragma once

// Which side of the rover is up: true upright (from start-up, and while the inertial sensor
// reads a negative z acceleration), false upside down. Written by the autonomous-movement tick
// alone, read by every motion; forward and backward swap with it, and so do left and right.
extern volatile bool orientation;

// Each motion writes MD_DIR, then MD_SPD, then MD_BRKEN, and no other latch bit. The motions
// run in the main loop only (the executor and the autonomous-movement tick); handlers write
// other bits of the same latches (the radio reset release on LATE), so every field update holds
// interrupts off across its read and write and no handler write to LATD or LATE is lost.
void driveForward(void);
void driveBackward(void);
void turnLeft(void);
void turnRight(void);
void stopRover(void);
