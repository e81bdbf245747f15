// SPDX-License-Identifier: MIT
// The I2C1 interrupt (vector 25, priority 6, subpriority 1), set up with every source disabled:
// the bus steps poll I2C1MIF. The handler serves one source per entry.
#pragma once

void configure_IIC_interrupts(void);
void IIC_Overflow_Event(void);
