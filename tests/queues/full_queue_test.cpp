// SPDX-License-Identifier: MIT
// A queue at its limits: 254 counted symbols, 508 counted characters, 127 chunk slots. An append
// that does not fit writes nothing, says so in one line, and leaves the record consistent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "queues/queue_fixture.h"

using kt::nybble_text;
using kt::queue_fault;
using kt::record_of;

namespace {

class FullQueue : public kt::QueueTest {};

// One chunk of n microcontroller text bytes.
void pic_chunk(buffer& b, int n) {
  std::vector<sym> text(static_cast<size_t>(n), 'x');
  text.push_back(0);
  b.enqueue(from_PIC, text.data());
}

void nybbles(buffer& b, const char* text) {
  for (const char* c = text; *c != 0; ++c) b.add_nybble(static_cast<nyb>(*c));
}

void read(buffer& b, const char* text) {
  std::vector<nyb> n(text, text + std::string(text).size() + 1);
  b.enqueue_lora_nybbles(n.data());
}

const char* const kEnqueueFullPic =
    "[!] Error - The buffer is full! Nothing was enqueued from source: PIC32\t(9)\n\r";
const char* const kEnqueueFullAlt =
    "[!] Error - The buffer is full! Nothing was enqueued from source: ALT\t(7)\n\r";
const char* const kSymbolFullPic =
    "[!] Error - The buffer is full! A symbol was dropped from source: PIC32\t(9)\n\r";
const char* const kSymbolFullCom =
    "[!] Error - The buffer is full! A symbol was dropped from source: COMMAND\t(1)\n\r";
const char* const kNybbleFullF = "[!] Error - The buffer is full! A nybble was dropped:\t(46)\n\r";

TEST_F(FullQueue, AppendsAroundEachCapacity) {
  struct Case {
    const char* what;
    std::function<void(buffer&)> fill;
    std::function<void(buffer&)> append;
    bool taken;
    int32_t symbol_index;  // after the append
    int32_t nybble_index;
    int32_t last_chunk;
    const char* line;  // on the console for the append
    bool texts_agree;  // false once add_nybble has run mid-pair before other appends
  };
  const auto nothing = [](buffer&) {};
  const Case cases[] = {
      // --- 254 counted symbols
      {"first chunk filling every symbol", nothing, [](buffer& b) { pic_chunk(b, 253); }, true, 254,
       508, 0, "", true},
      {"first chunk one symbol too long", nothing, [](buffer& b) { pic_chunk(b, 254); }, false, 0,
       0, -1, kEnqueueFullPic, true},
      {"fixed-length chunk filling every symbol", [](buffer& b) { pic_chunk(b, 246); },
       [](buffer& b) {
         sym alt[] = {0, 0, 0, 0, 0, 0};
         b.enqueue(from_ALT, alt);
       },
       true, 254, 508, 1, "", true},
      {"fixed-length chunk one symbol too long", [](buffer& b) { pic_chunk(b, 247); },
       [](buffer& b) {
         sym alt[] = {0, 0, 0, 0, 0, 0};
         b.enqueue(from_ALT, alt);
       },
       false, 248, 496, 0, kEnqueueFullAlt, true},
      {"byte extending into the last symbol", [](buffer& b) { pic_chunk(b, 252); },
       [](buffer& b) { b.add_symbol(from_PIC, 'y', false); }, true, 254, 508, 0, "", true},
      {"byte extending past the last symbol", [](buffer& b) { pic_chunk(b, 253); },
       [](buffer& b) { b.add_symbol(from_PIC, 'y', false); }, false, 254, 508, 0, kSymbolFullPic,
       true},
      {"new chunk and its byte in the last three symbols", [](buffer& b) { pic_chunk(b, 250); },
       [](buffer& b) { b.add_symbol(for_COM, 0x09, true); }, true, 254, 508, 1, "", true},
      {"new chunk with two symbols left: no separator or source alone",
       [](buffer& b) { pic_chunk(b, 251); }, [](buffer& b) { b.add_symbol(for_COM, 0x09, true); },
       false, 252, 504, 0, kSymbolFullCom, true},
      {"85 one-byte command chunks fill the symbols",
       [](buffer& b) {
         for (int k = 0; k < 84; ++k) b.add_symbol(for_COM, 0x11, true);
       },
       [](buffer& b) { b.add_symbol(for_COM, 0x11, true); }, true, 254, 508, 84, "", true},
      {"the 86th command chunk",
       [](buffer& b) {
         for (int k = 0; k < 85; ++k) b.add_symbol(for_COM, 0x11, true);
       },
       [](buffer& b) { b.add_symbol(for_COM, 0x11, true); }, false, 254, 508, 84, kSymbolFullCom,
       true},
      // --- 508 counted characters: half a pair from add_nybble takes one character of room
      {"chunk behind half a pair, filling every character", [](buffer& b) { nybbles(b, "1"); },
       [](buffer& b) { pic_chunk(b, 252); }, true, 253, 507, 0, "", false},
      {"chunk behind half a pair, one character too long", [](buffer& b) { nybbles(b, "1"); },
       [](buffer& b) { pic_chunk(b, 253); }, false, 0, 1, -1, kEnqueueFullPic, false},
      {"byte behind half a pair with one character left",
       [](buffer& b) {
         nybbles(b, "1");
         pic_chunk(b, 252);
       },
       [](buffer& b) { b.add_symbol(from_PIC, 'y', false); }, false, 253, 507, 0, kSymbolFullPic,
       false},
      {"character into the last position",
       [](buffer& b) {
         nybbles(b, "1");
         pic_chunk(b, 252);
       },
       [](buffer& b) { nybbles(b, "F"); }, true, 254, 508, 0, "", false},
      {"508 characters",
       [](buffer& b) {
         for (int i = 0; i < 507; ++i) nybbles(b, "A");
       },
       [](buffer& b) { nybbles(b, "F"); }, true, 254, 508, -1, "", true},
      {"509th character",
       [](buffer& b) {
         for (int i = 0; i < 508; ++i) nybbles(b, "A");
       },
       [](buffer& b) { nybbles(b, "F"); }, false, 254, 508, -1, kNybbleFullF, true},
      // --- the reader on a nearly full queue stops at the first byte that does not fit
      {"reader: second chunk does not fit", [](buffer& b) { pic_chunk(b, 249); },
       [](buffer& b) { read(b, "0109000111"); }, true, 253, 506, 1, kSymbolFullCom, true},
      {"reader: later bytes never land in the previous chunk", [](buffer& b) { pic_chunk(b, 251); },
       [](buffer& b) { read(b, "01090A0B0C"); }, false, 252, 504, 0, kSymbolFullCom, true},
      {"reader: full chunk of text exactly fits", [](buffer& b) { pic_chunk(b, 246); },
       [](buffer& b) { read(b, "070102030405"); }, true, 254, 508, 1, "", true},
      {"reader: a byte past it is dropped, the chunk keeps what fits",
       [](buffer& b) { pic_chunk(b, 246); }, [](buffer& b) { read(b, "0701020304050607"); }, true,
       254, 508, 1,
       "[!] Error - The buffer is full! A symbol was dropped from source: ALT\t(7)\n\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data_queue.set_empty();
    c.fill(data_queue);
    ASSERT_EQ(queue_fault(data_queue, c.texts_agree), nullptr);
    ASSERT_EQ(console(), "") << "the fill itself must fit";
    const std::vector<unsigned char> before = record_of(data_queue);
    c.append(data_queue);
    EXPECT_EQ(record_of(data_queue) != before, c.taken);
    EXPECT_EQ(data_queue.symbol_index, c.symbol_index);
    EXPECT_EQ(data_queue.nybble_index, c.nybble_index);
    EXPECT_EQ(data_queue.last_chunk_pointer_index, c.last_chunk);
    EXPECT_EQ(console(), c.line);
    EXPECT_EQ(queue_fault(data_queue, c.texts_agree), nullptr);
    EXPECT_EQ(nybble_text(data_queue).size(), static_cast<size_t>(data_queue.nybble_index));
    clear_console();
  }
}

// The last chunk slot: the appends alone never get there (85 chunks fill every symbol), so the
// record is put there by hand to show that slot 126 is the last one written.
TEST_F(FullQueue, NoChunkStartsPastTheLastSlot) {
  data_queue.last_chunk_pointer_index = kBufferMaxChunkIndex;
  const std::vector<unsigned char> before = record_of(data_queue);
  sym one[] = {0x09, 0};
  data_queue.enqueue(for_COM, one);
  data_queue.add_symbol(for_COM, 0x09, true);
  EXPECT_EQ(record_of(data_queue), before);
  EXPECT_EQ(console(),
            std::string("[!] Error - The buffer is full! Nothing was enqueued from source: "
                        "COMMAND\t(1)\n\r") +
                kSymbolFullCom);
  data_queue.last_chunk_pointer_index = kBufferMaxChunkIndex - 1;
  data_queue.add_symbol(for_COM, 0x09, true);
  EXPECT_EQ(data_queue.last_chunk_pointer_index, kBufferMaxChunkIndex);
  EXPECT_EQ(data_queue.chunk_pointer[kBufferMaxChunkIndex], &data_queue.symbol[2]);
}

}  // namespace
