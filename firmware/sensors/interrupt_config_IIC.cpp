// SPDX-License-Identifier: MIT
#include "sensors/interrupt_config_IIC.h"

#include <cstdio>

#include "platform/platform.h"

void configure_IIC_interrupts(void) {
  printf("\n\r\tconfigure_IIC_interrupts()");
  printf("\n\r\t\tIIC_Interrupt_Priority = 6");
  printf("\n\r\t\tIIC_Interrupt_Subpriority = 1");
  IPC6bits.I2C1IP = 6;
  IPC6bits.I2C1IS = 1;
  printf("\n\r\t\tIIC_Master_Interrupt_Enable = 0");
  printf("\n\r\t\tIIC_Slave_Interrupt_Enable = 0");
  printf("\n\r\t\tIIC_Bus_Collision_Interrupt_Enable = 0");
  IEC0bits.I2C1MIE = 0;
  IEC0bits.I2C1SIE = 0;
  IEC0bits.I2C1BIE = 0;
  // The flags stay as they are: the bus steps clear I2C1MIF themselves.
}

// No flag is cleared here: disabling the source is what keeps the handler from being entered
// again.
PLATFORM_ISR(kVectorI2C1, 6, IIC_Overflow_Event) {
  if (IFS0bits.I2C1MIF && IEC0bits.I2C1MIE) {
    printf("\tIIC_Master_Interrupt Event\n\r");
    IEC0bits.I2C1MIE = 0;
  } else if (IFS0bits.I2C1SIF && IEC0bits.I2C1SIE) {
    printf("\tIIC_Slave_Interrupt Event\n\r");
    IEC0bits.I2C1SIE = 0;
  } else if (IFS0bits.I2C1BIF && IEC0bits.I2C1BIE) {
    printf("\tIIC_Bus_Collision_Interrupt Event\n\r");
    IEC0bits.I2C1BIE = 0;
  }
}
