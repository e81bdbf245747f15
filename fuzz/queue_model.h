// SPDX-License-Identifier: MIT
// What the fuzz harnesses hold a queue against: a plain model of the queue's behaviour, an
// interpreter that turns fuzz bytes into queue operations applied to both, and the comparison
// made after every step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "queues/buffer_config.h"
#include "support/queue_invariants.h"

namespace fz {

// Console lines the firmware printed (counted by the console stub).
extern long console_lines;

[[noreturn]] inline void fail(const char* what, long step) {
  std::fprintf(stderr, "queue fault at step %ld: %s\n", step, what);
  std::abort();
}

inline bool same_bytes(const void* a, const void* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

inline bool hex_character(nyb c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

inline int source_count(int source) {
  static const int counts[] = {-1, 0, 0, 0, 2, 0, 0, 5, 6, 0};
  return source >= 1 && source <= 9 ? counts[source] : -1;
}

// The queue as it should be: the counted symbols, the characters, where each chunk's data
// starts, and the half symbol that an odd add_nybble leaves at the end of the symbol text.
struct Model {
  std::vector<sym> symbols;
  std::string nybbles;
  std::vector<int> starts;  // one per chunk since the reset
  int first = 0;
  sym half = 0;
  long lines = 0;  // console lines expected so far

  int last() const { return static_cast<int>(starts.size()) - 1; }
  bool empty() const { return last() < first; }
  void reset() {
    symbols.clear();
    nybbles.clear();
    starts.clear();
    first = 0;
    half = 0;
  }
  // Whether `count` more symbols (each two characters) fit, and a new chunk's slot if asked.
  bool fits(int count, bool new_chunk) const {
    if (static_cast<int>(symbols.size()) + count > 254) return false;
    if (static_cast<int>(nybbles.size()) + 2 * count > 508) return false;
    return !new_chunk || last() + 1 <= 126;
  }
  void put(sym s) {
    symbols.push_back(s);
    nybbles.push_back(static_cast<char>(nybble_lookup[s >> 4]));
    nybbles.push_back(static_cast<char>(nybble_lookup[s & 15]));
  }
  void start(int source) {
    if (last() != -1) put(0);
    put(static_cast<sym>(source));
    starts.push_back(static_cast<int>(symbols.size()));
  }

  void enqueue(int source, const sym* data) {
    const int count = source_count(source);
    if (count < 0 || (data[0] == 0 && count == 0)) {
      ++lines;
      return;
    }
    int length = 0;
    while (length < count || data[length] != 0) ++length;
    if (!fits((last() != -1 ? 1 : 0) + 1 + length, true)) {
      ++lines;
      return;
    }
    start(source);
    for (int i = 0; i < length; ++i) put(data[i]);
    half = 0;
  }
  bool add_symbol(int source, sym s, bool new_chunk) {
    if (source_count(source) < 0 || !fits(new_chunk ? (last() != -1 ? 3 : 2) : 1, new_chunk)) {
      ++lines;
      return false;
    }
    if (new_chunk) start(source);
    put(s);
    half = 0;
    return true;
  }
  void add_nybble(nyb c) {
    if (!hex_character(c) || nybbles.size() >= 508) {
      ++lines;
      return;
    }
    const sym x = static_cast<sym>(c <= '9' ? c - '0' : c - 'A' + 10);
    if (nybbles.size() % 2 == 0) {
      half = static_cast<sym>(x << 4);
    } else {
      symbols.push_back(static_cast<sym>(half + x));
      half = 0;
    }
    nybbles.push_back(static_cast<char>(c));
  }
  // The chunk data at slot k.
  std::vector<sym> data_of(int k) const {
    const int end = k < last() ? starts[k + 1] - 2 : static_cast<int>(symbols.size());
    return std::vector<sym>(symbols.begin() + starts[k], symbols.begin() + end);
  }
  // Returns the slot taken out, or -1 when empty.
  int dequeue() {
    if (empty()) return -1;
    const int k = first++;
    if (last() < first) reset();
    return k;
  }
  // The payload reader, written from its description.
  void read(const nyb* n) {
    bool want_source = true;
    int remaining = 0;
    int source = 0;
    size_t i = 0;
    auto pair = [&](size_t at) {
      auto v = [](nyb c) { return static_cast<sym>(c < 58 ? c - 48 : c - 55); };
      return static_cast<sym>(static_cast<sym>(v(n[at]) << 4) + v(n[at + 1]));
    };
    while (n[i] != 0 && n[i + 1] != 0) {
      sym s = pair(i);
      if (want_source) {
        source = s;
        if (source_count(source) < 0) return;
        remaining = source_count(source);
        want_source = false;
        i += 2;
        if (n[i] == 0 || n[i + 1] == 0) return;
        if (!add_symbol(source, pair(i), true)) return;
      } else if (remaining == 0 && s == 0) {
        want_source = true;
      } else if (!add_symbol(source, s, false)) {
        return;
      }
      if (remaining > 0) --remaining;
      i += 2;
    }
  }
};

// The record against the model, and the invariants of the record itself.
inline void compare(const buffer& q, const Model& m, long step) {
  const int si = static_cast<int>(m.symbols.size());
  const int ni = static_cast<int>(m.nybbles.size());
  if (q.symbol_index != si) fail("symbol_index differs from the model", step);
  if (q.nybble_index != ni) fail("nybble_index differs from the model", step);
  if (!same_bytes(q.symbol, m.symbols.data(), static_cast<size_t>(si)))
    fail("symbol text differs from the model", step);
  if (!same_bytes(q.nybble, m.nybbles.data(), static_cast<size_t>(ni)))
    fail("nybble text differs from the model", step);
  if (ni % 2 == 1 && q.symbol[si] != m.half) fail("half symbol differs from the model", step);
  if (q.first_chunk_pointer_index != m.first) fail("first chunk index differs", step);
  if (q.last_chunk_pointer_index != m.last()) fail("last chunk index differs", step);
  for (int k = m.first; k <= m.last(); ++k)
    if (q.chunk_pointer[k] != q.symbol + m.starts[static_cast<size_t>(k)])
      fail("chunk pointer differs from the model", step);
  if (m.empty() != (q.last_chunk_pointer_index < q.first_chunk_pointer_index))
    fail("emptiness differs", step);
  if (console_lines != m.lines) fail("console lines differ from the model", step);
  bool agree = true;
  for (int k = 0; k < si && agree; ++k)
    agree = m.nybbles[2 * static_cast<size_t>(k)] ==
                static_cast<char>(nybble_lookup[m.symbols[k] >> 4]) &&
            m.nybbles[2 * static_cast<size_t>(k) + 1] ==
                static_cast<char>(nybble_lookup[m.symbols[k] & 15]);
  if (const char* fault = kt::queue_fault(q, agree)) fail(fault, step);
}

// Reads fuzz bytes one at a time; past the end every byte reads 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

// A source value from one byte: mostly 0 to 10, sometimes far outside.
inline int source_from(uint8_t b) {
  if (b < 0xF0) return b % 11;
  return (b & 1) ? -static_cast<int>(b - 0xEF) : 1000 + b;
}

// Applies one operation, chosen and parameterised by the input, to the queue and the model.
inline void step(Input& in, buffer& q, Model& m, long step_number) {
  const uint8_t op = in.next();
  switch (op & 7) {
    case 0:
      if (q.is_empty() != m.empty()) fail("is_empty differs from the model", step_number);
      break;
    case 1:
      q.set_empty();
      m.reset();
      break;
    case 2: {
      const int source = source_from(in.next());
      const size_t length = in.next();
      const int count = source_count(source);
      // Exactly as much memory as the caller's chunk has: its bytes, then a zero.
      const size_t size =
          (count > static_cast<int>(length) ? static_cast<size_t>(count) : length) + 1;
      std::vector<sym> data(size, 0);
      for (size_t i = 0; i < length; ++i) data[i] = in.next();
      sym* heap = new sym[size];
      std::memcpy(heap, data.data(), size);
      q.enqueue(static_cast<src>(source), heap);
      m.enqueue(source, data.data());
      delete[] heap;
      break;
    }
    case 3: {
      std::vector<sym> expected;
      const int k = m.empty() ? -1 : m.first;
      if (k >= 0) expected = m.data_of(k);
      sym* p = q.dequeue();
      const int taken = m.dequeue();
      if (taken < 0) {
        if (p != buffer_empty_error_message) fail("empty dequeue gave no error text", step_number);
      } else {
        if (p < q.symbol + 1 || p + expected.size() > q.symbol + kBufferSymbols)
          fail("dequeue pointer outside the symbol text", step_number);
        if (!same_bytes(p, expected.data(), expected.size()))
          fail("dequeued data differs from the model", step_number);
      }
      break;
    }
    case 4: {
      // Mostly characters of the alphabet; with the top bit set, any byte from the next one.
      uint8_t c = in.next();
      c = c < 0x80 ? nybble_lookup[c & 15] : in.next();
      q.add_nybble(c);
      m.add_nybble(c);
      break;
    }
    case 5:
    case 7: {
      const int source = source_from(in.next());
      const sym s = in.next();
      q.add_symbol(static_cast<src>(source), s, (op & 7) == 7);
      m.add_symbol(source, s, (op & 7) == 7);
      break;
    }
    case 6: {
      const size_t length = in.next();
      std::vector<nyb> text(length + 1, 0);
      for (size_t i = 0; i < length; ++i) text[i] = in.next();
      nyb* heap = new nyb[length + 1];
      std::memcpy(heap, text.data(), length + 1);
      q.enqueue_lora_nybbles(heap);
      m.read(text.data());
      delete[] heap;
      break;
    }
  }
  compare(q, m, step_number);
}

// A fresh queue, bound, reset, with junk behind the terminators as a reset leaves it.
inline void fresh(buffer& q, void (*configure)(void), uint8_t junk) {
  q = buffer{};
  configure();
  std::memset(q.symbol + 1, junk, sizeof q.symbol - 1);
  std::memset(q.nybble + 1, junk, sizeof q.nybble - 1);
}

}  // namespace fz
