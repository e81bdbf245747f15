// SPDX-License-Identifier: MIT
// The lidar range finder (0x62): one measurement per reading (start, busy wait, distance
// read), its conversion to feet and its printout.
#pragma once

#include "sensors/i2c_config.h"
#include "startup/config.h"

// The latest raw reading: distance in cm, high byte first; byte 2 is never written and stays
// 0, which ends the chunk when a queue copies it.
extern sym lidar_data[3];
// Whether the last read_lidar measured (false: it failed, and lidar_data holds an older range).
extern bool lidar_reading_fresh;

struct ldr_data_struct {
  int distance_cm;
  float distance_ft;
};

// Busy reads of the measurement wait: a measurement takes at most 20 ms and one busy read 82
// bus half-clocks (0.41 ms), so 120 reads span about 49 ms, more than twice the longest
// measurement.
inline constexpr int kLidarBusyReads = 120;

// Starts one measurement: register 0x00 <- 0x04. Prints an error line if the lidar does not
// take it.
void configure_lidar(void);
// Measures, reads the distance into lidar_data and prints it; returns lidar_data. A reading
// that fails leaves lidar_data as it was and prints one error line instead.
sym* read_lidar(void);
// All bus traffic of one reading: the start, the busy wait and the distance read into
// out[0..1].
iic_result sample_lidar(sym* out);
ldr_data_struct convert_ldr_data(sym* data);
void print_ldr_data(sym* data);
