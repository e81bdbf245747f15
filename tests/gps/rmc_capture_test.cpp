// SPDX-License-Identifier: MIT
// The GPS receive handler: sentence recognition, the RMC fields and text copy, the bounds of
// every field and of the copy, receive overruns, and the main loop's consumer step.
#include <gtest/gtest.h>

#include "gps/gps_config.h"
#include "gps/gps_support.h"

using kt::GpsHandlerTest;
using kt::nmea;
using kt::RmcFields;

namespace {

const std::string kWorkedBody =
    "GPRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,,,A";
const std::string kWorked = nmea(kWorkedBody);
const RmcFields kWorkedFields = {
    "123519.000", "A", "4807.0380", "N", "01131.0000", "E", "0.13", "309.62", "230394", "", ""};

struct CaptureCase {
  const char* name;
  std::string before;  // fed first, from a fresh start
  std::string input;
  RmcFields fields;
  GPS_DATA_TYPE type;
  GPS_UART_STATE state;
};

const RmcFields kNothing = {"", "", "", "", "", "", "", "", "", "", ""};

const CaptureCase kCaptureCases[] = {
    {"WorkedExample", "", kWorked, kWorkedFields, GPS_DATA_TYPE_RMC, GPS_UART_STRING_RECEIVED},
    {"CombinedTalkerIsTakenAsRmc", "",
     nmea("GNRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,,,A"), kWorkedFields,
     GPS_DATA_TYPE_RMC, GPS_UART_STRING_RECEIVED},
    {"GgaIsRecognisedButNotStored", kWorked,
     nmea("GPGGA,124000.000,5000.0000,S,02000.0000,W,1,08,0.9,545.4,M,46.9,M,,"), kWorkedFields,
     GPS_DATA_TYPE_GGA, GPS_UART_STRING_RECEIVED},
    {"GgaReachesTheDataStateAtItsFirstComma", kWorked, "$GPGGA,124000", kWorkedFields,
     GPS_DATA_TYPE_GGA, GPS_RECEIVING_STRING_DATA},
    {"GgaIsKnownAtItsThirdG", "", "$GPGG", kNothing, GPS_DATA_TYPE_GGA,
     GPS_UART_RECEIVING_STRING_TYPE_VERIFIED},
    {"NoTypeBeforeItsCharacter", "", "$GPG", kNothing, GPS_DATA_TYPE_NONE,
     GPS_UART_RECEIVING_STRING_TYPE},
    {"GsaIsRecognised", "", "$GPGSA,A,3", kNothing, GPS_DATA_TYPE_GSA, GPS_RECEIVING_STRING_DATA},
    {"GsvIsRecognised", "", "$GPGSV,2,1", kNothing, GPS_DATA_TYPE_GSV, GPS_RECEIVING_STRING_DATA},
    {"VtgIsRecognised", "", "$GPVTG,309", kNothing, GPS_DATA_TYPE_VTG, GPS_RECEIVING_STRING_DATA},
    {"GllIsNotRecognisedAndTheTypeStays", kWorked, nmea("GPGLL,4916.45,N,12311.12,W,225444,A,"),
     kWorkedFields, GPS_DATA_TYPE_RMC, GPS_UART_STRING_RECEIVED},
    {"GllStaysInRecognitionUntilItsLineEnd", kWorked, "$GPGLL,4916.45,N", kWorkedFields,
     GPS_DATA_TYPE_RMC, GPS_UART_RECEIVING_STRING_TYPE},
    {"EmptyFieldsAndAnEmptyTimeKeepingThePreviousTime",
     kWorked,
     nmea("GPRMC,,V,,,,,,,,,,N"),
     {"123519.000", "V", "", "", "", "", "", "", "", "", ""},
     GPS_DATA_TYPE_RMC,
     GPS_UART_STRING_RECEIVED},
    {"AnEmptyFieldInTheMiddle",
     "",
     nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,,309.62,230394,,,A"),
     {"123519.000", "A", "4807.0380", "N", "01131.0000", "E", "", "309.62", "230394", "", ""},
     GPS_DATA_TYPE_RMC,
     GPS_UART_STRING_RECEIVED},
    {"DollarInTheMiddleRestartsRecognition", "", "$GPRMC,999999.000,V,12" + kWorked, kWorkedFields,
     GPS_DATA_TYPE_RMC, GPS_UART_STRING_RECEIVED},
    {"SentenceCutByDollarKeepsTheRestFromTheEarlierOne",
     kWorked,
     "$GPRMC,111111.000,V,1111.1111,S,0" +
         nmea("GPGGA,124000.000,5000.0000,S,02000.0000,W,1,08,0.9,545.4,M,46.9,M,,"),
     {"111111.000", "V", "1111.1111", "S", "0", "E", "0.13", "309.62", "230394", "", ""},
     GPS_DATA_TYPE_GGA,
     GPS_UART_STRING_RECEIVED},
    {"CharactersBeforeTheFirstDollarCountFromTheFirstOne",
     "",
     "xyzR,42",
     {"42", "", "", "", "", "", "", "", "", "", ""},
     GPS_DATA_TYPE_RMC,
     GPS_RECEIVING_STRING_DATA},
    {"NoiseBeforeTheFirstDollarThatMatchesNothing", "", "hello\r\n" + kWorked, kWorkedFields,
     GPS_DATA_TYPE_RMC, GPS_UART_STRING_RECEIVED},
    {"ChecksumDoesNotOverwriteTheLastField",
     "",
     nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,3.1,W"),
     {"123519.000", "A", "4807.0380", "N", "01131.0000", "E", "0.13", "309.62", "230394", "3.1",
      "W"},
     GPS_DATA_TYPE_RMC,
     GPS_UART_STRING_RECEIVED},
    {"ModeIndicatorIsNotCaptured",
     "",
     nmea("GPRMC,123519.000,A,4807.0380,N,01131.0000,E,0.13,309.62,230394,3.1,W,D"),
     {"123519.000", "A", "4807.0380", "N", "01131.0000", "E", "0.13", "309.62", "230394", "3.1",
      "W"},
     GPS_DATA_TYPE_RMC,
     GPS_UART_STRING_RECEIVED},
    // One character at one position decides the type: RMB has its 'R' where RMC has it. Its
    // fields land in the RMC record, each kept to its room.
    {"RmbIsTakenForRmc",
     "",
     nmea("GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V"),
     {"A", "6", "L", "3", "004", "4", "N", "12309.57", "W", "001.", "5"},
     GPS_DATA_TYPE_RMC,
     GPS_UART_STRING_RECEIVED},
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class RmcCapture : public GpsHandlerTest, public ::testing::WithParamInterface<CaptureCase> {};

}  // namespace

TEST_P(RmcCapture, LeavesTheFieldsTypeAndState) {
  const CaptureCase& c = GetParam();
  feed(c.before);
  feed(c.input);
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(c.fields));
  EXPECT_EQ(gps_data_type, c.type);
  EXPECT_EQ(gps_uart_state, c.state);
}

INSTANTIATE_TEST_SUITE_P(Sentences, RmcCapture, ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpsHandlerTest, TextCopyHoldsTheDataPartWithItsCarriageReturnNotTheLineFeed) {
  feed(kWorked);
  EXPECT_EQ(RMC_string_data, &RMC_string[7]);
  const std::string data = kWorked.substr(7, kWorked.size() - 7 - 1);  // without the LF
  EXPECT_EQ(kt::rmc_text_from(RMC_string_data), data + " ");
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(RMC_string[i], 0) << "position " << i;
  // A longer address field moves the start of the data part with it.
  feed("$GPRMCX,1");
  EXPECT_EQ(RMC_string_data, &RMC_string[8]);
  EXPECT_EQ(kt::rmc_text_from(RMC_string_data), "1 ");
}

TEST_F(GpsHandlerTest, EveryTextFieldKeepsWhatFitsAtAndPastItsRoom) {
  // Field k of the worked example replaced by a run of digits of each length around its room
  // (room - 1 characters and the terminator fill it exactly).
  for (size_t k = 0; k < 11; ++k) {
    const size_t room = kt::kRmcRoom[k];
    if (room == 1) continue;
    for (size_t n : {room - 2, room - 1, room, room + 1, room + 40}) {
      RmcFields fields = kWorkedFields;
      fields[k] = std::string(n, static_cast<char>('1' + k % 9));
      std::string body = "GPRMC";
      for (const std::string& f : fields) body += "," + f;
      body += ",A";
      feed(nmea(body));
      RmcFields expected = fields;
      expected[k] = fields[k].substr(0, room - 1);
      EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(expected))
          << "field " << k + 1 << " with " << n << " characters";
    }
  }
}

TEST_F(GpsHandlerTest, OneCharacterFieldsKeepTheLastCharacterOfTheirField) {
  feed(nmea("GPRMC,123519.000,AV,4807.0380,NS,01131.0000,EWE,0.13,309.62,230394,3.1,WEW"));
  const RmcFields f = kt::captured_fields();
  EXPECT_EQ(f[1], "V");
  EXPECT_EQ(f[3], "S");
  EXPECT_EQ(f[5], "E");
  EXPECT_EQ(f[10], "W");
}

TEST_F(GpsHandlerTest, TextCopyStopsAtTheEndOfItsArrayWhateverTheLength) {
  // Extra fields after the mode indicator go to the copy only: the sentence grows while the
  // fields stay those of the worked example. Last data position 76 .. 300.
  for (size_t last : {76u, 77u, 78u, 79u, 80u, 120u, 254u, 255u, 300u}) {
    std::string body = kWorkedBody + ",";
    // '$' + body + '*' + 2 + CR puts the CR at position body.size() + 4.
    while (body.size() + 4 < last) body.push_back('7');
    const std::string sentence = nmea(body);
    feed(sentence);
    SCOPED_TRACE("carriage return at position " + std::to_string(sentence.size() - 2));
    EXPECT_EQ(RMC_string[kRmcStringSize - 1], 0);
    const std::string data = sentence.substr(7, sentence.size() - 7 - 1);
    const size_t kept = std::min(data.size(), static_cast<size_t>(kRmcStringSize - 2 - 7));
    // Past 255 characters the position counter wraps; what comes after the wrap would land at
    // the start of the copy again, and is not taken.
    EXPECT_EQ(kt::rmc_text_from(RMC_string_data), data.substr(0, kept) + " ");
    EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(kWorkedFields));
    EXPECT_EQ(gps_uart_state, GPS_UART_STRING_RECEIVED);
  }
}

TEST_F(GpsHandlerTest, DataPartStartingPastTheCopyPointsAtAnEmptyText) {
  // The first comma at positions 75 .. 90: the data part starts at 76 .. 91.
  for (size_t comma = 75; comma <= 90; ++comma) {
    const std::string sentence =
        "$GPRMC" + std::string(comma - 6, 'X') + ",123519.000,A,4807*00\r\n";
    feed(sentence);
    SCOPED_TRACE("first comma at position " + std::to_string(comma));
    EXPECT_GE(RMC_string_data, &RMC_string[0]);
    EXPECT_LE(RMC_string_data, &RMC_string[kRmcStringSize - 1]);
    const std::string data = sentence.substr(comma + 1, sentence.size() - comma - 2);
    const size_t fits = comma + 1 <= kRmcStringSize - 3 ? kRmcStringSize - 2 - (comma + 1) : 0;
    EXPECT_EQ(kt::rmc_text_from(RMC_string_data), fits ? data.substr(0, fits) + " " : "");
    // The fields do not depend on the copy.
    EXPECT_EQ(kt::field_text(RMC_data.UTC_Time, sizeof RMC_data.UTC_Time), "123519.000");
    EXPECT_EQ(kt::field_text(RMC_data.Latitude, sizeof RMC_data.Latitude), "4807");
  }
}

TEST_F(GpsHandlerTest, SentenceOf256CharactersOrMoreIsNotCapturedPastItsWrap) {
  feed(kWorked);
  // Field 3 of 300 characters: the latitude keeps what fits; after the 256th character the
  // position counter wraps and nothing more of this sentence is captured.
  feed("$GPRMC,222222.000,V," + std::string(300, '9') +
       ",S,00000.0000,W,1.00,1.00,010100,,,A*00\r\n");
  EXPECT_EQ(kt::describe(kt::captured_fields()),
            kt::describe({"222222.000", "V", "999999999", "N", "01131.0000", "E", "0.13", "309.62",
                          "230394", "", ""}));
  EXPECT_EQ(gps_uart_state, GPS_UART_STRING_RECEIVED);
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(RMC_string[i], 0) << "position " << i;
  feed(kWorked);
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(kWorkedFields));
}

TEST_F(GpsHandlerTest, LongNoiseBeforeTheFirstDollarIsNotClassifiedAfterItsPositionsWrap) {
  // 'R' at position 259 would be position 3 again after the wrap.
  feed(std::string(256, 'x') + "xxxR,42\r\n");
  EXPECT_EQ(gps_data_type, GPS_DATA_TYPE_NONE);
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(kNothing));
  feed(kWorked);
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(kWorkedFields));
}

TEST_F(GpsHandlerTest, OverrunIsRecoveredCountedAndTheBrokenSentenceNotCaptured) {
  feed(kWorked);
  const std::string second =
      nmea("GPRMC,222222.000,V,1111.1111,S,02222.2222,W,9.99,1.00,010100,,,A");
  vb::Uart& u = rover.board().uart(5);
  const vb::SimTime start = rover.now();
  for (unsigned char c : second) u.send_from_far_end(c, 9600);
  // The handler is held off for twelve characters: eight wait in the buffer, the ninth
  // overruns it, and three more are lost while the overrun stands.
  rover.board().sched().advance_to(start + 12 * 1041667 + vb::us(10));
  EXPECT_EQ(u.stats().overrun_events, 1u);
  serve_until(u.far_end_busy_until() + vb::ms(1));
  EXPECT_EQ(gps_uart_overruns, 1u);
  EXPECT_EQ(u.stats().lost_overrun, 4u);
  // What arrived before the loss was taken ("$GPRMC,2"); the rest of that sentence was not.
  RmcFields expected = kWorkedFields;
  expected[0] = "2";
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(expected));
  EXPECT_EQ(gps_uart_state, GPS_UART_STRING_RECEIVED);
  // The port receives again.
  feed(second);
  EXPECT_EQ(kt::describe(kt::captured_fields()), kt::describe(kt::rmc_fields_of(second)));
  EXPECT_EQ(u.stats().overrun_events, 1u);
}

TEST_F(GpsHandlerTest, ConsumerStepMovesOnlyAFinishedSentenceToRead) {
  struct StepCase {
    GPS_UART_STATE from, to;
  };
  const StepCase cases[] = {
      {GPS_UART_RECEIVING_STRING_TYPE, GPS_UART_RECEIVING_STRING_TYPE},
      {GPS_UART_RECEIVING_STRING_TYPE_VERIFIED, GPS_UART_RECEIVING_STRING_TYPE_VERIFIED},
      {GPS_RECEIVING_STRING_DATA, GPS_RECEIVING_STRING_DATA},
      {GPS_UART_STRING_RECEIVED, GPS_UART_STRING_READ},
      {GPS_UART_STRING_READ, GPS_UART_STRING_READ},
  };
  for (const StepCase& c : cases) {
    gps_uart_state = c.from;
    const uint64_t accesses = rover.cpu().accesses();
    GPS();
    EXPECT_EQ(gps_uart_state, c.to) << "from state " << c.from;
    // The main loop runs this on every pass: it reaches a register only for a finished
    // sentence (the virtual board can then skip idle passes).
    if (c.from != GPS_UART_STRING_RECEIVED) {
      EXPECT_EQ(rover.cpu().accesses(), accesses);
    }
    EXPECT_TRUE(IEC2bits.U5RXIE) << "receive interrupt left enabled, from state " << c.from;
  }
  // An interrupt that was off stays off.
  IEC2bits.U5RXIE = 0;
  gps_uart_state = GPS_UART_STRING_RECEIVED;
  GPS();
  EXPECT_EQ(gps_uart_state, GPS_UART_STRING_READ);
  EXPECT_FALSE(IEC2bits.U5RXIE);
}

TEST_F(GpsHandlerTest, DollarArrivingDuringTheConsumerStepIsNeverLost) {
  // A '$' waits in the receive buffer; global interrupts come on at one chosen register access
  // of GPS(), so the handler runs exactly there. Whichever access it is, the '$' must win.
  INTCONbits.MVEC = 1;
  vb::NativeCpu& cpu = rover.cpu();
  vb::Uart& u = rover.board().uart(5);
  // The register accesses of one step for a finished sentence.
  feed(kWorked);
  uint64_t base = cpu.accesses();
  GPS();
  const uint64_t steps = cpu.accesses() - base;
  for (uint64_t at = 1; at <= steps + 1; ++at) {
    SCOPED_TRACE("handler taken before access " + std::to_string(at) + " of GPS()");
    feed(kWorked);
    ASSERT_EQ(gps_uart_state, GPS_UART_STRING_RECEIVED);
    u.send_from_far_end('$', 9600);
    rover.board().sched().advance_to(u.far_end_busy_until());
    ASSERT_TRUE(IFS2bits.U5RXIF);
    base = cpu.accesses();
    bool fired = false;
    cpu.on_access([&](uint64_t index) {
      if (!fired && index == base + at) {
        fired = true;
        cpu.enable_interrupts();
      }
    });
    GPS();
    cpu.on_access(nullptr);
    cpu.enable_interrupts();  // a request held off meanwhile is taken now
    static_cast<void>(cpu.interrupts_save_disable());
    EXPECT_EQ(gps_uart_state, GPS_UART_RECEIVING_STRING_TYPE);
    EXPECT_EQ(gps_incoming_string_index, 1);
    EXPECT_FALSE(IFS2bits.U5RXIF);
  }
  EXPECT_GE(steps, 3u);  // the step holds the receive interrupt off around its test and store
}
