// SPDX-License-Identifier: MIT
// Source identifiers and the queue record: appends, removal, reset, character appends.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "queues/queue_fixture.h"

using kt::Chunk;
using kt::chunks_of;
using kt::nybble_text;
using kt::queue_fault;
using kt::record_of;
using kt::terminated;

namespace {

class Sources : public kt::QueueTest {};
class Buffer : public kt::QueueTest {};

TEST_F(Sources, RegisterCountKnownAndPrintedName) {
  struct Case {
    int value;
    int count;
    bool known;
    const char* name;
  };
  const Case cases[] = {
      {-1, -1, false, "UNKNOWN"},  {0, -1, false, "UNKNOWN"}, {1, 0, true, "COMMAND"},
      {2, 0, true, "LORA"},        {3, 0, true, "PC"},        {4, 2, true, "LIDAR"},
      {5, 0, true, "GPS"},         {6, 0, true, "BLE"},       {7, 5, true, "ALT"},
      {8, 6, true, "GAM"},         {9, 0, true, "PIC32"},     {10, -1, false, "UNKNOWN"},
      {255, -1, false, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const src s = static_cast<src>(c.value);
    EXPECT_EQ(get_register_count(s), c.count);
    EXPECT_EQ(is_known_source(s), c.known);
    clear_console();
    print_source(s);
    EXPECT_EQ(console(), c.name);
  }
}

TEST_F(Sources, AlphabetIsUpperCaseHex) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nybble_lookup), 16), "0123456789ABCDEF");
}

TEST_F(Buffer, EmptyErrorMessageIsWritableAndTerminated) {
  static_assert(std::is_same_v<decltype(buffer_empty_error_message), sym[33]>);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer_empty_error_message),
               "[!] Error - The buffer is empty!");
}

// Chunks written through enqueue into a reset queue, and the texts that result.
TEST_F(Buffer, EnqueueWritesSymbolAndNybbleTexts) {
  struct Append {
    src source;
    std::vector<sym> data;  // as the caller's memory holds it, zero-terminated where it ends
  };
  struct Case {
    const char* what;
    std::vector<Append> appends;
    std::string text;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      {"altimeter bytes", {{from_ALT, {1, 2, 3, 4, 5, 0}}}, "070102030405", {{7, {1, 2, 3, 4, 5}}}},
      {"second chunk behind a separator",
       {{from_ALT, {1, 2, 3, 4, 5, 0}}, {from_LDR, {0x00, 0x2C, 0}}},
       "07010203040500"
       "04002C",
       {{7, {1, 2, 3, 4, 5}}, {4, {0x00, 0x2C}}}},
      {"fixed length keeps its zero bytes",
       {{from_LDR, {0x00, 0x2C, 0}}},
       "04002C",
       {{4, {0, 0x2C}}}},
      {"fixed length, all zero",
       {{from_ALT, {0, 0, 0, 0, 0, 0}}},
       "070000000000",
       {{7, {0, 0, 0, 0, 0}}}},
      {"fixed length takes further non-zero bytes",
       {{from_LDR, {0x01, 0x2C, 0x05, 0, 0x07}}},
       "04012C05",
       {{4, {0x01, 0x2C, 0x05}}}},
      {"zero-terminated text stops at its zero",
       {{from_PIC, {'A', 'B', 0, 'C'}}},
       "094142",
       {{9, {'A', 'B'}}}},
      {"telemetry example",
       {{from_ALT, {0x12, 0x34, 0x50, 0x07, 0x80, 0}},
        {from_GAM, {0x00, 0x10, 0xFF, 0xEF, 0x40, 0x00, 0}},
        {from_LDR, {0x01, 0x2C, 0}}},
       "07123450078000080010FFEF40000004012C",
       {{7, {0x12, 0x34, 0x50, 0x07, 0x80}},
        {8, {0x00, 0x10, 0xFF, 0xEF, 0x40, 0x00}},
        {4, {0x01, 0x2C}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    incoming_queue.set_empty();
    for (Append a : c.appends) incoming_queue.enqueue(a.source, a.data.data());
    EXPECT_EQ(nybble_text(incoming_queue), c.text);
    EXPECT_EQ(chunks_of(incoming_queue), c.chunks);
    EXPECT_EQ(incoming_queue.last_chunk_pointer_index, static_cast<int32_t>(c.chunks.size()) - 1);
    EXPECT_EQ(incoming_queue.chunk_pointer[0], &incoming_queue.symbol[1]);
    EXPECT_EQ(queue_fault(incoming_queue), nullptr);
  }
  EXPECT_EQ(console(), "");
}

TEST_F(Buffer, EmptyZeroTerminatedChunkIsRefusedAndReported) {
  const std::vector<unsigned char> before = record_of(data_queue);
  sym nothing[] = {0, 0x09};
  data_queue.enqueue(for_COM, nothing);
  EXPECT_EQ(record_of(data_queue), before);
  EXPECT_EQ(console(), "[!] Error - Nothing was enqueued from source: COMMAND\t(1)\n\r");
}

TEST_F(Buffer, UnknownSourceWritesNothingAndIsReported) {
  struct Case {
    int value;
    bool is_new_chunk;
    const char* number;  // as the line prints it
  };
  const Case cases[] = {
      {0, true, "0"}, {10, false, "a"}, {255, true, "ff"}, {-1, true, "ffffffff"}};
  sym one[] = {0x05, 0};
  data_queue.enqueue(for_COM, one);  // something in the queue to extend
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<unsigned char> before = record_of(data_queue);
    clear_console();
    sym data[] = {0x11, 0x22, 0};
    data_queue.enqueue(static_cast<src>(c.value), data);
    EXPECT_EQ(record_of(data_queue), before);
    EXPECT_EQ(console(), std::string("[!] Error - Nothing was enqueued from source: UNKNOWN\t(") +
                             c.number + ")\n\r");
    clear_console();
    data_queue.add_symbol(static_cast<src>(c.value), 0x11, c.is_new_chunk);
    EXPECT_EQ(record_of(data_queue), before);
    EXPECT_EQ(console(), std::string("[!] Error - A symbol was dropped from source: UNKNOWN\t(") +
                             c.number + ")\n\r");
  }
}

TEST_F(Buffer, DequeueOfTheOnlyChunkResetsAndKeepsItsData) {
  sym alt[] = {1, 2, 3, 4, 5, 0};
  incoming_queue.enqueue(from_ALT, alt);
  sym* p = incoming_queue.dequeue();
  EXPECT_EQ(p, &incoming_queue.symbol[1]);
  EXPECT_TRUE(incoming_queue.is_empty());
  EXPECT_EQ(incoming_queue.last_chunk_pointer_index, -1);
  EXPECT_EQ(incoming_queue.first_chunk_pointer_index, 0);
  EXPECT_EQ(nybble_text(incoming_queue), "");
  EXPECT_EQ(incoming_queue.symbol[0], 0);  // the source byte in front of the data
  EXPECT_EQ(std::vector<sym>(p, p + 5), (std::vector<sym>{1, 2, 3, 4, 5}));
  EXPECT_EQ(queue_fault(incoming_queue), nullptr);
}

TEST_F(Buffer, DequeueOfOneOfTwoKeepsTheTextAndTheSeparator) {
  sym a[] = {0x09, 0};
  sym b[] = {0x11, 0};
  sym c[] = {0x0C, 0};
  command_queue.enqueue(for_COM, a);
  command_queue.enqueue(for_COM, b);
  EXPECT_EQ(command_queue.dequeue(), &command_queue.symbol[1]);
  EXPECT_FALSE(command_queue.is_empty());
  EXPECT_EQ(command_queue.first_chunk_pointer_index, 1);
  EXPECT_EQ(command_queue.chunk_pointer[0], nullptr);
  command_queue.enqueue(for_COM, c);
  EXPECT_EQ(nybble_text(command_queue), "010900011100010C");
  EXPECT_EQ(chunks_of(command_queue), (std::vector<Chunk>{{1, {0x11}}, {1, {0x0C}}}));
  EXPECT_EQ(queue_fault(command_queue), nullptr);
  EXPECT_EQ(command_queue.dequeue(), &command_queue.symbol[4]);
  EXPECT_EQ(command_queue.dequeue(), &command_queue.symbol[7]);
  EXPECT_TRUE(command_queue.is_empty());
  EXPECT_EQ(queue_fault(command_queue), nullptr);
}

TEST_F(Buffer, DequeueOnAResetQueueReturnsTheErrorTextAndChangesNothing) {
  const std::vector<unsigned char> before = record_of(command_queue);
  EXPECT_EQ(command_queue.dequeue(), buffer_empty_error_message);
  EXPECT_EQ(record_of(command_queue), before);
  EXPECT_EQ(console(), "");
}

TEST_F(Buffer, ResetThenShortChunkEndsBothTextsAfterIt) {
  std::vector<sym> long_text(200, 'x');
  long_text.push_back(0);
  for (bool through_add_symbol : {false, true}) {
    SCOPED_TRACE(through_add_symbol);
    outgoing_queue.enqueue(from_PIC, long_text.data());
    sym* taken = outgoing_queue.dequeue();  // the only chunk: the queue starts over
    EXPECT_EQ(taken[199], 'x');
    outgoing_queue.enqueue(from_PIC, long_text.data());
    outgoing_queue.set_empty();
    for (int32_t k = 0; k < kBufferChunks; ++k) EXPECT_EQ(outgoing_queue.chunk_pointer[k], nullptr);
    if (through_add_symbol) {
      outgoing_queue.add_symbol(for_COM, 0x12, true);
    } else {
      sym one[] = {0x12, 0};
      outgoing_queue.enqueue(for_COM, one);
    }
    EXPECT_EQ(nybble_text(outgoing_queue), "0112");
    EXPECT_EQ(outgoing_queue.symbol[2], 0);
    EXPECT_EQ(queue_fault(outgoing_queue), nullptr);
    outgoing_queue.set_empty();
  }
}

TEST_F(Buffer, AddSymbolStartsAndExtendsChunks) {
  data_queue.add_symbol(for_COM, 0x09, true);
  EXPECT_EQ(nybble_text(data_queue), "0109");
  data_queue.add_symbol(for_COM, 0x0A, false);
  EXPECT_EQ(nybble_text(data_queue), "01090A");
  data_queue.add_symbol(for_COM, 0x11, true);
  EXPECT_EQ(nybble_text(data_queue), "01090A000111");
  EXPECT_EQ(chunks_of(data_queue), (std::vector<Chunk>{{1, {0x09, 0x0A}}, {1, {0x11}}}));
  EXPECT_EQ(data_queue.symbol_index, 6);
  EXPECT_EQ(data_queue.nybble_index, 12);
  EXPECT_EQ(queue_fault(data_queue), nullptr);
}

TEST_F(Buffer, AddNybbleCompletesASymbolEverySecondCharacter) {
  struct Step {
    nyb n;
    int32_t symbol_index;
    sym symbol0;
    sym symbol1;
  };
  const Step steps[] = {
      {'1', 0, 0x10, 0}, {'F', 1, 0x1F, 0}, {'0', 1, 0x1F, 0x00}, {'A', 2, 0x1F, 0x0A}};
  int32_t nybble_index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<char>(s.n));
    data_queue.add_nybble(s.n);
    ++nybble_index;
    EXPECT_EQ(data_queue.nybble_index, nybble_index);
    EXPECT_EQ(data_queue.symbol_index, s.symbol_index);
    EXPECT_EQ(data_queue.symbol[0], s.symbol0);
    EXPECT_EQ(data_queue.symbol[1], s.symbol1);
    EXPECT_EQ(queue_fault(data_queue, false), nullptr);
  }
  EXPECT_EQ(nybble_text(data_queue), "1F0A");
  EXPECT_EQ(queue_fault(data_queue), nullptr);
  EXPECT_TRUE(data_queue.is_empty());  // no chunk is started
  EXPECT_EQ(console(), "");
}

TEST_F(Buffer, AddNybbleRefusesCharactersOutsideTheAlphabet) {
  data_queue.add_nybble('1');
  const std::vector<unsigned char> before = record_of(data_queue);
  for (nyb n : {nyb{0}, nyb{'a'}, nyb{'G'}, nyb{'\r'}}) {
    SCOPED_TRACE(static_cast<int>(n));
    clear_console();
    data_queue.add_nybble(n);
    EXPECT_EQ(record_of(data_queue), before);
    char line[80];
    std::snprintf(line, sizeof line,
                  "[!] Error - Not a hexadecimal character, a nybble was dropped:\t(%x)\n\r", n);
    EXPECT_EQ(console(), line);
  }
}

}  // namespace
