// SPDX-License-Identifier: MIT
// kestova-sim: runs the rover firmware on the virtual board.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/board.h"
#include "core/native_cpu.h"
#include "devices/console.h"

int kestova_firmware_main(int argc, char** argv);

int main(int argc, char** argv) {
  vb::SimTime until = vb::sec(10);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
      auto t = vb::parse_time(argv[++i]);
      if (!t) {
        std::fprintf(stderr, "kestova-sim: bad time '%s'\n", argv[i]);
        return 2;
      }
      until = *t;
    }
  }
  vb::Board board;
  board.set_report_sink([](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
  vb::StreamSink console(stdout);
  board.uart(3).attach(&console);
  vb::NativeCpu cpu(board);
  cpu.run_until(until, [] { kestova_firmware_main(0, nullptr); });
  std::fflush(stdout);
  std::_Exit(0);
}
