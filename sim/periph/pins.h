// SPDX-License-Identifier: MIT
// The board's wiring as the virtual board sees it: every named signal with its port and bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vb {

struct NamedPin {
  const char* name;
  char port;    // 'B' .. 'G'
  uint8_t bit;  // lowest bit
  uint8_t width;
};

const std::vector<NamedPin>& named_pins();
std::optional<NamedPin> find_pin(std::string_view name);

// Change-notification input k sits on this port bit.
struct CnLine {
  char port;
  uint8_t bit;
};
std::optional<CnLine> cn_line(int k);

}  // namespace vb
