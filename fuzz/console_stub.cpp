// SPDX-License-Identifier: MIT
// The console for the fuzz harnesses: no board behind it. Characters are dropped; the lines
// that end in "\n\r" are counted, so that a harness can check how many the firmware printed.
#include "queue_model.h"

namespace fz {
long console_lines = 0;
}

void _mon_putc(char c) {
  static char previous = 0;
  if (previous == '\n' && c == '\r') ++fz::console_lines;
  previous = c;
}
