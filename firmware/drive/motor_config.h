// SPDX-License-Identifier: MIT
// The drive motors: five whole-rover motions as patterns on the direction, speed and
// brake-enable lines of the four motor channels.
#pragma once

// Which side of the rover is up: true upright (from start-up, and while the inertial sensor
// reads a negative z acceleration), false upside down. Written by the autonomous-movement
// handler, read by every motion; forward and backward swap with it, and so do left and right.
extern volatile bool orientation;

// Each motion writes MD_DIR, then MD_SPD, then MD_BRKEN, and no other latch bit. The motions
// run in the main loop and in the autonomous-movement handler: every field update holds
// interrupts off across its read and write, so no handler write to LATD or LATE is lost.
void driveForward(void);
void driveBackward(void);
void turnLeft(void);
void turnRight(void);
void stopRover(void);
