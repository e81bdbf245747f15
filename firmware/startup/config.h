// SPDX-License-Identifier: MIT
// Shared types and helpers of the rover firmware.
#pragma once

#include <cstdint>

typedef uint8_t sym;   // a byte of data
typedef uint8_t nyb;   // a character of hexadecimal text
typedef uint16_t ind;  // an index

// Gates the detailed console printouts; starts true and nothing changes it.
extern bool verbose_mode;

// The signed 16-bit value whose high byte is MSB and whose low part is LSB.
int16_t twos2sign2B(uint8_t MSB, uint8_t LSB);
// Its 16-bit argument read as a signed value.
int16_t twos2sign(uint16_t twos);
