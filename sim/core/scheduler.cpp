// SPDX-License-Identifier: MIT
#include "scheduler.h"

#include <memory>

namespace vb {

void Scheduler::at(SimTime t, Action action) {
  if (t < now_) t = now_;
  queue_.push(Event{t, seq_++, std::move(action)});
}

void Scheduler::advance_to(SimTime t) {
  while (!queue_.empty() && queue_.top().time <= t) {
    Event ev = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    now_ = ev.time;
    ++events_run_;
    ev.action();
  }
  if (t > now_) now_ = t;
}

void EventSlot::schedule(Scheduler& s, SimTime t, std::function<void()> action) {
  const uint64_t gen = ++generation_;
  pending_ = true;
  time_ = t;
  s.at(t, [this, gen, action = std::move(action)] {
    if (gen != generation_) return;
    pending_ = false;
    action();
  });
}

}  // namespace vb
