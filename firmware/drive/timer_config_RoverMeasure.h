// SPDX-License-Identifier: MIT
// The RoverMeasure timer (Timer4): paces autonomous movement, one tick every 128.0256 ms.
#pragma once

void configure_RoverMeasure_timer(void);
