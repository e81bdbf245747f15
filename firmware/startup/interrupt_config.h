// SPDX-License-Identifier: MIT
// Switches interrupts on and runs the set-up of each interrupt group.
#pragma once

void configure_interrupts(void);
