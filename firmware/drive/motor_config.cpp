// SPDX-License-Identifier: MIT
#include "drive/motor_config.h"

#include <cstdint>

#include "startup/config_pins.h"

volatile bool orientation = true;

namespace {

// MD_DIR patterns, bit 0 front A to bit 3 rear B: in a straight run the A and B channels turn
// opposite ways, in a turn all four the same way.
constexpr uint32_t kDirAForward = 0x5;
constexpr uint32_t kDirBForward = 0xA;
constexpr uint32_t kDirAllHigh = 0xF;
constexpr uint32_t kDirAllLow = 0x0;
constexpr uint32_t kAllSpeedLines = 0xF;

void drive(uint32_t direction, uint32_t speed) {
  D.MD_DIR = direction;
  D.MD_SPD = speed;
  E.MD_BRKEN = 0;  // the brake-enable lines stay low in every motion
}

}  // namespace

void driveForward(void) { drive(orientation ? kDirAForward : kDirBForward, kAllSpeedLines); }

void driveBackward(void) { drive(orientation ? kDirBForward : kDirAForward, kAllSpeedLines); }

void turnLeft(void) { drive(orientation ? kDirAllHigh : kDirAllLow, kAllSpeedLines); }

void turnRight(void) { drive(orientation ? kDirAllLow : kDirAllHigh, kAllSpeedLines); }

void stopRover(void) { drive(kDirAllLow, 0); }
