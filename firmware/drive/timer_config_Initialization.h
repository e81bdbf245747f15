// SPDX-License-Identifier: MIT
// The Initialization timer (Timer3): one 256.0256 ms period that times the radio module's
// release from reset.
#pragma once

void configure_initialization_timer(void);
