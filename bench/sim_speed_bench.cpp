// SPDX-License-Identifier: MIT
// How fast the virtual board runs the firmware: simulated seconds per wall second for the
// default mission. Reported as counters; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include "core/board.h"
#include "core/native_cpu.h"
#include "devices/console.h"
#include "scenario/scenario.h"

int kestova_firmware_main(int argc, char** argv);

namespace {

// The firmware's globals exist once per process, so one run is measured, in slices of
// simulated time.
void BM_DefaultMission(benchmark::State& state) {
  static vb::Board* board = new vb::Board;
  static vb::NativeCpu* cpu = new vb::NativeCpu(*board);
  static vb::RunContext* ctx = [] {
    auto* c = new vb::RunContext;
    c->cpu = cpu;
    vb::Scenario s = vb::default_scenario();
    vb::apply_scenario(s, *board, *c);
    return c;
  }();
  (void)ctx;
  const vb::SimTime slice = vb::sec(1);
  double simulated = 0;
  for (auto _ : state) {
    cpu->run_until(board->now() + slice, [] { kestova_firmware_main(0, nullptr); });
    simulated += 1.0;
  }
  state.counters["sim_seconds_per_wall_second"] =
      benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
// The firmware runs on its own thread: measure wall time, not this thread's CPU time.
BENCHMARK(BM_DefaultMission)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
