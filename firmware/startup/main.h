// SPDX-License-Identifier: MIT
// The application module: start-up sequence and main loop.
#pragma once

// Brings every peripheral up in one fixed order between the two console banners.
void setup_devices(void);
