// SPDX-License-Identifier: MIT
// What the radio section puts on the board, for tests and other models to reach.
#pragma once

#include "devices/ground_station.h"
#include "devices/lora_air.h"
#include "devices/radio_module.h"

namespace vb {

struct RadioLink {
  AirLink* air = nullptr;
  RadioModule* module = nullptr;
  GroundStation* ground = nullptr;  // null without a ground section
};

}  // namespace vb
