// SPDX-License-Identifier: MIT
// Simulated time: nanoseconds since power-up.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

using SimTime = uint64_t;
inline constexpr SimTime kNever = std::numeric_limits<SimTime>::max();

inline constexpr SimTime ns(uint64_t v) { return v; }
inline constexpr SimTime us(uint64_t v) { return v * 1000u; }
inline constexpr SimTime ms(uint64_t v) { return v * 1000000u; }
inline constexpr SimTime sec(uint64_t v) { return v * 1000000000u; }

// Parses "500ms", "10s", "2.5s", "150us", "1000ns", "3min"; a bare number is seconds.
std::optional<SimTime> parse_time(std::string_view text);

// "12.345678901" seconds, fixed nine decimals, for logs.
std::string format_time(SimTime t);

}  // namespace vb
