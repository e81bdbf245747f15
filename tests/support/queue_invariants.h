// SPDX-License-Identifier: MIT
// Consistency of a queue record, and its chunks read from the record itself. Shared by the
// queue tests and the fuzz harnesses (no test framework here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "queues/buffer_config.h"

namespace kt {

struct Chunk {
  int source;
  std::vector<sym> data;
  bool operator==(const Chunk&) const = default;
};

// The chunks not yet taken out, in order, with the source byte in front of each pointer and the
// data up to the next chunk's separator (or to the end of the symbol text).
inline std::vector<Chunk> chunks_of(const buffer& b) {
  std::vector<Chunk> out;
  for (int32_t k = b.first_chunk_pointer_index; k <= b.last_chunk_pointer_index; ++k) {
    const sym* p = b.chunk_pointer[k];
    const long start = p - b.symbol;
    const long end = k < b.last_chunk_pointer_index ? (b.chunk_pointer[k + 1] - b.symbol) - 2
                                                    : static_cast<long>(b.symbol_index);
    Chunk c{p[-1], {}};
    for (long i = start; i < end; ++i) c.data.push_back(b.symbol[i]);
    out.push_back(c);
  }
  return out;
}

inline std::string nybble_text(const buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.nybble));
}

inline std::string hex_of(const std::vector<sym>& bytes) {
  std::string s;
  for (sym v : bytes) {
    s.push_back(static_cast<char>(nybble_lookup[v >> 4]));
    s.push_back(static_cast<char>(nybble_lookup[v & 15]));
  }
  return s;
}

// The payload text a writer gives for these chunks: source byte and data, joined by 00.
inline std::string payload_of(const std::vector<Chunk>& chunks) {
  std::string s;
  for (size_t k = 0; k < chunks.size(); ++k) {
    if (k > 0) s += "00";
    std::vector<sym> bytes{static_cast<sym>(chunks[k].source)};
    bytes.insert(bytes.end(), chunks[k].data.begin(), chunks[k].data.end());
    s += hex_of(bytes);
  }
  return s;
}

// nullptr when the record is consistent, otherwise what is wrong. `texts_agree`: no add_nybble
// has mixed with the other appends since the last reset, so the hexadecimal text must be the
// symbol text written out.
inline const char* queue_fault(const buffer& b, bool texts_agree = true) {
  const int32_t si = b.symbol_index, ni = b.nybble_index;
  const int32_t first = b.first_chunk_pointer_index, last = b.last_chunk_pointer_index;
  if (si < 0 || si > kBufferMaxSymbolIndex) return "symbol_index outside the symbol text";
  if (ni < 0 || ni > kBufferMaxNybbleIndex) return "nybble_index outside the nybble text";
  // Half a pair from add_nybble puts the nybble text one character ahead, never more.
  if (ni != 2 * si + (ni & 1)) return "nybble_index is not twice symbol_index";
  if (b.nybble[ni] != 0) return "nybble text not terminated";
  if ((ni & 1) == 0 && b.symbol[si] != 0) return "symbol text not terminated";
  for (int32_t i = 0; i < ni; ++i) {
    const nyb c = b.nybble[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "character outside alphabet";
  }
  if (texts_agree) {
    for (int32_t k = 0; k < si; ++k) {
      if (b.nybble[2 * k] != nybble_lookup[b.symbol[k] >> 4] ||
          b.nybble[2 * k + 1] != nybble_lookup[b.symbol[k] & 15])
        return "nybble text differs from the symbol text";
    }
  }
  if (last < -1 || last > kBufferMaxChunkIndex) return "last_chunk_pointer_index out of range";
  if (first < 0 || first > last + 1) return "first_chunk_pointer_index out of range";
  // A drained queue is always reset: emptiness means the reset state.
  if ((last < first) != (first == 0 && last == -1)) return "empty but not reset";
  const sym* previous = nullptr;
  for (int32_t k = 0; k < kBufferChunks; ++k) {
    const sym* p = b.chunk_pointer[k];
    if (k < first || k > last) {
      if (p != nullptr) return "chunk pointer left in a free or taken slot";
      continue;
    }
    if (p == nullptr) return "live chunk pointer is null";
    // Every chunk holds at least one data byte, after its source byte.
    if (p < b.symbol + 1 || p >= b.symbol + si) return "live chunk pointer outside the symbol text";
    if (!is_known_source(static_cast<src>(p[-1]))) return "no source byte before a chunk";
    if (k > 0 && (p < b.symbol + 3 || p[-2] != 0)) return "no separator before a chunk";
    if (previous != nullptr && p < previous + 3) return "chunks overlap";
    previous = p;
  }
  return nullptr;
}

}  // namespace kt
