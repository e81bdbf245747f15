// SPDX-License-Identifier: MIT
// Satellite positioning: the NMEA receiver's states, counters and RMC capture, the main-loop
// consumer step, and the conversion of a position fix into numbers with its console printout.
#pragma once

#include <cstdint>

#include "startup/config.h"

// Where the receive handler stands in the current sentence.
typedef enum {
  GPS_UART_RECEIVING_STRING_TYPE = 0,  // a sentence has begun; its type is being recognised
  GPS_UART_RECEIVING_STRING_TYPE_VERIFIED = 1,  // the type is known; waiting for the first comma
  GPS_RECEIVING_STRING_DATA = 2,                // inside the data fields
  GPS_UART_STRING_RECEIVED = 3,                 // line end received; ignoring until the next '$'
  GPS_UART_STRING_READ = 4,                     // the main loop has taken note of the sentence
} GPS_UART_STATE;

// The last recognised sentence type; never reset.
typedef enum {
  GPS_DATA_TYPE_NONE = 0,
  GPS_DATA_TYPE_GGA = 1,  // 'G' at position 4
  GPS_DATA_TYPE_GSA = 2,  // 'A' at position 5
  GPS_DATA_TYPE_GSV = 3,  // 'V' at position 5
  GPS_DATA_TYPE_RMC = 4,  // 'R' at position 3
  GPS_DATA_TYPE_VTG = 5,  // 'V' at position 3
} GPS_DATA_TYPE;

// The eleven fields of the recommended-minimum sentence, as text. A text field always holds its
// terminator: characters that would not fit are dropped.
struct RMC_data_tag {
  sym UTC_Time[11];                  // hhmmss.sss
  sym Status;                        // 'A' valid, 'V' invalid
  sym Latitude[10];                  // ddmm.mmmm
  sym NS_Indicator;                  // 'N' or 'S'
  sym Longitude[11];                 // dddmm.mmmm
  sym EW_Indicator;                  // 'E' or 'W'
  sym Speed_over_Ground[5];          // knots
  sym Course_over_Ground[10];        // degrees
  sym Date[7];                       // ddmmyy
  sym Magnetic_Variation_Deg[5];     // degrees
  sym Magnetic_Variation_Indicator;  // 'E' or 'W'
};

inline constexpr unsigned kRmcStringSize = 80;

// Written only by the receive handler (UART5, priority 6), read by the main loop: volatile, so
// that a main-loop reader takes every value from memory.
extern volatile GPS_UART_STATE gps_uart_state;
extern volatile GPS_DATA_TYPE gps_data_type;
extern volatile sym gps_incoming_string_index;
extern volatile sym gps_comma_count;
extern volatile sym gps_incoming_string_current_data_section_index;
extern volatile RMC_data_tag RMC_data;
// Text copy of the current RMC sentence, each character at its sentence position.
extern volatile sym RMC_string[kRmcStringSize];
// Start of the data part in RMC_string: set at the first comma of every recognised sentence.
// Always points inside RMC_string (at its last byte, which stays 0, when the data part would
// start past the end).
extern volatile sym* volatile RMC_string_data;
// Receive overruns of UART5 recovered by the handler.
extern volatile uint32_t gps_uart_overruns;

// Time of day, and an angle in degrees, whole minutes and seconds.
struct time {
  sym h;
  sym m;
  float s;
};
struct angle {
  sym d;
  sym m;
  float s;
};

struct gps_data_struct {
  struct time utc_time;
  struct angle latitude;
  sym ns_indicator;  // 'N', 'S', or ' ' when the text names no hemisphere
  struct angle longitude;
  sym ew_indicator;  // 'E', 'W', or ' '
  float s_kn;        // speed over ground in knots
  float s_ms;        // the same in metres per second
};

// The fix text that convert_gps_data and print_gps_data read: fixed positions, digits only
// apart from the two hemisphere letters, ending at a zero byte (so it is also the data of a
// from_GPS chunk):
//
//   position  0..8    hhmmssSSS   UTC time: hours, minutes, seconds, thousandths
//             9..16   ddmmffff    latitude: degrees, whole minutes, four decimals of the minute
//             17      N or S      (a space when unknown)
//             18..26  dddmmffff   longitude
//             27      E or W      (a space when unknown)
//             28..34  kkkkkkk     speed over ground in thousandths of a knot
//             35      0
//
// A shorter text converts as if its missing positions held '0' (and the hemispheres a space):
// nothing past the terminator is read.
inline constexpr unsigned kGpsFixTextLength = 35;
inline constexpr unsigned kGpsFixTextSize = kGpsFixTextLength + 1;

// Consumer step of the main loop: acknowledges a finished sentence (GPS_UART_STRING_RECEIVED
// becomes GPS_UART_STRING_READ). Touches no register unless a sentence has just ended.
void GPS(void);

// Writes the fix text of the captured RMC fields into `text` (kGpsFixTextSize bytes), copied
// with the UART5 receive interrupt held off so that no field changes during the copy. Returns
// false when an RMC sentence was being captured at that moment: the copy may then mix fields of
// two sentences.
bool make_gps_fix_text(sym* text);

gps_data_struct convert_gps_data(sym* data);
// Prints the time, latitude and longitude of the fix text on the PC console (three lines).
void print_gps_data(sym* data);
