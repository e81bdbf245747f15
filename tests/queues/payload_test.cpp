// SPDX-License-Identifier: MIT
// The radio payload text: character values, the reader, and writer against reader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "queues/queue_fixture.h"

using kt::Chunk;
using kt::chunks_of;
using kt::nybble_text;
using kt::payload_of;
using kt::queue_fault;

namespace {

class Payload : public kt::QueueTest {
 protected:
  // Reads `text` into the queue through its member, as the radio hooks do.
  static void read(buffer& q, const std::string& text) {
    std::vector<nyb> n(text.begin(), text.end());
    n.push_back(0);
    q.enqueue_lora_nybbles(n.data());
  }
};

TEST_F(Payload, CharacterValues) {
  struct Case {
    char c;
    sym lsb;
    sym msb;
  };
  const Case cases[] = {
      {'0', 0x00, 0x00},  {'9', 0x09, 0x90},  {'A', 0x0A, 0xA0},
      {'F', 0x0F, 0xF0},  {'a', 0x2A, 0xA0},  // lower case reads 32 higher
      {'\r', 0xDD, 0xD0}, {'\n', 0xDA, 0xA0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(nyb2symLSB(static_cast<nyb>(c.c)), c.lsb);
    EXPECT_EQ(nyb2symMSB(static_cast<nyb>(c.c)), c.msb);
  }
  // A line's carriage return and line feed read as one byte.
  EXPECT_EQ(static_cast<sym>(nyb2symMSB('\r') + nyb2symLSB('\n')), 0xAA);
}

// Texts read into an empty queue: the chunks they give and the queue's text afterwards.
TEST_F(Payload, ReaderOnTexts) {
  struct Case {
    const char* text;
    std::vector<Chunk> chunks;
    const char* queue_text;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"00", {}, ""},
      {"0A", {}, ""},
      {"0109", {{1, {0x09}}}, "0109"},
      {"0109000111", {{1, {0x09}}, {1, {0x11}}}, "0109000111"},
      {"01090A", {{1, {0x09, 0x0A}}}, "01090A"},
      {"0700000000000004012C", {{7, {0, 0, 0, 0, 0}}, {4, {0x01, 0x2C}}}, "0700000000000004012C"},
      {"0100", {{1, {0x00}}}, "0100"},
      {"0109000011", {{1, {0x09}}}, "0109"},
      {"07123450078000080010FFEF40000004012C",
       {{7, {0x12, 0x34, 0x50, 0x07, 0x80}},
        {8, {0x00, 0x10, 0xFF, 0xEF, 0x40, 0x00}},
        {4, {0x01, 0x2C}}},
       "07123450078000080010FFEF40000004012C"},
      {"010a", {{1, {0x2A}}}, "012A"},
      {"0109\r\n", {{1, {0x09, 0xAA}}}, "0109AA"},
      {"0409", {{4, {0x09}}}, "0409"},              // a short fixed-length chunk is taken as it is
      {"04000000", {{4, {0x00, 0x00}}}, "040000"},  // after two lidar bytes, 00 separates
      {"040000000105", {{4, {0, 0}}, {1, {0x05}}}, "040000000105"},
      // Ends right after a source pair: no chunk is started, not even a separator written.
      {"01", {}, ""},
      {"01090001", {{1, {0x09}}}, "0109"},
      // A single character at the end is ignored.
      {"010", {}, ""},
      {"01090", {{1, {0x09}}}, "0109"},
      {"0109000", {{1, {0x09}}}, "0109"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    incoming_queue.set_empty();
    read(incoming_queue, c.text);
    EXPECT_EQ(chunks_of(incoming_queue), c.chunks);
    EXPECT_EQ(nybble_text(incoming_queue), c.queue_text);
    EXPECT_EQ(queue_fault(incoming_queue), nullptr);
  }
  EXPECT_EQ(console(), "");  // malformed text is never reported
}

TEST_F(Payload, ReaderDoesNotLookPastTheTerminator) {
  // The text ends right after a source pair; what follows the terminator must not be read.
  std::vector<nyb> n = {'0', '1', 0, '0', '9'};
  incoming_queue.enqueue_lora_nybbles(n.data());
  EXPECT_TRUE(incoming_queue.is_empty());
  std::vector<nyb> odd = {'0', '1', '0', 0, '9'};
  incoming_queue.enqueue_lora_nybbles(odd.data());
  EXPECT_TRUE(incoming_queue.is_empty());
  EXPECT_EQ(queue_fault(incoming_queue), nullptr);
}

TEST_F(Payload, ReaderAppendsBehindWhatTheQueueHolds) {
  sym alt[] = {1, 2, 3, 4, 5, 0};
  outgoing_queue.enqueue(from_ALT, alt);
  read(outgoing_queue, "0109000111");
  EXPECT_EQ(nybble_text(outgoing_queue),
            "070102030405"
            "000109"
            "000111");
  EXPECT_EQ(chunks_of(outgoing_queue),
            (std::vector<Chunk>{{7, {1, 2, 3, 4, 5}}, {1, {0x09}}, {1, {0x11}}}));
  EXPECT_EQ(queue_fault(outgoing_queue), nullptr);
}

TEST_F(Payload, DataQueueTextReadsIntoOutgoingQueueUnchanged) {
  sym alt[] = {0x12, 0x34, 0x50, 0x07, 0x80, 0};
  sym gam[] = {0x00, 0x10, 0xFF, 0xEF, 0x40, 0x00, 0};
  sym ldr[] = {0x01, 0x2C, 0};
  data_queue.enqueue(from_ALT, alt);
  data_queue.enqueue(from_GAM, gam);
  data_queue.enqueue(from_LDR, ldr);
  outgoing_queue.enqueue_lora_nybbles(data_queue.nybble);
  EXPECT_EQ(nybble_text(outgoing_queue), "07123450078000080010FFEF40000004012C");
  EXPECT_EQ(chunks_of(outgoing_queue), chunks_of(data_queue));
}

// A chunk the writer takes: a source with data of its kind, ending in a zero in memory.
struct Generated {
  Chunk chunk;
  std::vector<sym> memory;  // what the writer reads: data then zero
};

Generated generate_chunk(std::mt19937& rng, int max_data) {
  std::uniform_int_distribution<int> source_of(1, 9);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> nonzero_byte(1, 255);
  Generated g;
  g.chunk.source = source_of(rng);
  const int count = get_register_count(static_cast<src>(g.chunk.source));
  if (count > max_data) return g;  // does not fit; the caller tries again
  for (int i = 0; i < count; ++i) g.chunk.data.push_back(static_cast<sym>(any_byte(rng)));
  // Further bytes past the register count, none of them zero: mostly few, sometimes many.
  const int room = max_data - count;
  const int most = (rng() % 4 == 0) ? room : std::min(room, 8);
  const int min_extra = count == 0 ? 1 : 0;
  if (most < min_extra) return g;
  const int extra = std::uniform_int_distribution<int>(min_extra, most)(rng);
  for (int i = 0; i < extra; ++i) g.chunk.data.push_back(static_cast<sym>(nonzero_byte(rng)));
  g.memory = g.chunk.data;
  g.memory.push_back(0);
  return g;
}

TEST_F(Payload, WrittenChunksReadBackTheSame) {
  std::mt19937 rng(20240501);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    data_queue.set_empty();
    incoming_queue.set_empty();
    std::vector<Chunk> written;
    int used = 0;  // symbols
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int cost = written.empty() ? 1 : 2;  // source byte, and the separator after the first
      const int max_data = kBufferMaxSymbolIndex - used - cost;
      if (max_data < 1) break;
      Generated g = generate_chunk(rng, max_data);
      if (g.memory.empty()) continue;
      // Half the chunks go in whole, half byte by byte as the radio hooks append commands.
      if (rng() % 2 == 0) {
        data_queue.enqueue(static_cast<src>(g.chunk.source), g.memory.data());
      } else {
        for (size_t i = 0; i < g.chunk.data.size(); ++i)
          data_queue.add_symbol(static_cast<src>(g.chunk.source), g.chunk.data[i], i == 0);
      }
      written.push_back(g.chunk);
      used += cost + static_cast<int>(g.chunk.data.size());
      ASSERT_EQ(data_queue.symbol_index, used);
      if (rng() % 8 == 0) break;
    }
    ASSERT_EQ(queue_fault(data_queue), nullptr);
    ASSERT_EQ(nybble_text(data_queue), payload_of(written));
    ASSERT_EQ(chunks_of(data_queue), written);
    // Taking chunks out (never the last) leaves the text whole.
    if (written.size() > 1 && rng() % 3 == 0) data_queue.dequeue();
    incoming_queue.enqueue_lora_nybbles(data_queue.nybble);
    ASSERT_EQ(queue_fault(incoming_queue), nullptr);
    ASSERT_EQ(chunks_of(incoming_queue), written);
    ASSERT_EQ(nybble_text(incoming_queue), nybble_text(data_queue));
  }
  EXPECT_EQ(console(), "");
}

}  // namespace
