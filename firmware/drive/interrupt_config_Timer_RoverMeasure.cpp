// SPDX-License-Identifier: MIT
#include "drive/interrupt_config_Timer_RoverMeasure.h"

#include <cstdio>

#include "drive/motor_config.h"
#include "platform/platform.h"
#include "queues/buffer_config.h"
#include "sensors/gam_config.h"
#include "sensors/lidar_config.h"

volatile bool rover_measure_tick_due = false;

void configure_RoverMeasure_Timer_interrupts(void) {
  printf("\n\r\tconfigure_RoverMeasure_Timer_interrupts()");
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Priority = 6");
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Subpriority = 1");
  IPC4bits.T4IP = 6;
  IPC4bits.T4IS = 1;
  printf("\n\r\t\tRoverMeasure_Timer_Interrupt_Enable = enabled");
  IFS0bits.T4IF = 0;
  IEC0bits.T4IE = 1;
}

PLATFORM_ISR(kVectorTimer4, 6, RoverMeasure_Timer_Overflow_Event) {
  // Only the pacing lives here: the work would hold off the other priority-6 handlers for the
  // length of three sensor readings and three console lines, and would cut into whatever the
  // main loop was doing on the bus, on the radio port or on the motor latches.
  rover_measure_tick_due = true;
  IFS0bits.T4IF = 0;  // one store to IFS0CLR
}

void RoverMeasure(void) {
  if (!rover_measure_tick_due) return;
  rover_measure_tick_due = false;

  sym* gam_bytes = read_gam();
  const gam_data_struct gam = convert_gam_data(gam_bytes);
  // Which side is up: a value that compares neither way (zero, negative zero) changes nothing.
  if (gam.accel.z_g < 0.0f) {
    orientation = true;
  } else if (gam.accel.z_g > 0.0f) {
    orientation = false;
  }

  read_lidar();  // printed, and discarded: the tick steers by the second reading
  sym* ldr_bytes = read_lidar();
  if (!lidar_reading_fresh) {
    // read_lidar has printed why; lidar_data still holds an older range.
    stopRover();
    return;
  }
  const ldr_data_struct ldr = convert_ldr_data(ldr_bytes);
  print.ldr(ldr_bytes);

  if (ldr.distance_cm < kRoverStopBelow_cm) {
    stopRover();
    // One store to T4CONCLR: nothing else of T4CON changes. The timer stops for good, and a
    // period that ended while this tick ran brings no tick after the stop.
    T4CONCLR = 0x8000;
    rover_measure_tick_due = false;
  } else if (ldr.distance_cm < kRoverTurnBelow_cm) {
    turnLeft();
  } else {
    driveForward();
  }
}
