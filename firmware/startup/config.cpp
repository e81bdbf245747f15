// SPDX-License-Identifier: MIT
#include "startup/config.h"

bool verbose_mode = true;

int16_t twos2sign2B(uint8_t MSB, uint8_t LSB) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint16_t>(MSB) << 8) | LSB));
}

int16_t twos2sign(uint16_t twos) { return static_cast<int16_t>(twos); }
