// SPDX-License-Identifier: MIT
// Forced into every firmware unit of the host build: the firmware's printf and puts reach
// _mon_putc character by character, as the C library's write hook makes them do on the chip,
// instead of the host's buffered standard output.
#pragma once

#include <stdio.h>

#include <cstdio>

extern "C" int platform_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern "C" int platform_puts(const char* text);

#define printf platform_printf
#define puts platform_puts
