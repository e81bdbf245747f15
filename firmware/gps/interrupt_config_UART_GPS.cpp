// SPDX-License-Identifier: MIT
#include "gps/interrupt_config_UART_GPS.h"

#include <cstdio>

#include "gps/gps_config.h"
#include "platform/platform.h"
#include "startup/interrupt_config_UART.h"

namespace {

// A sentence type is known by one character at one position of its address field ('$' is
// position 0), tried in this order.
struct type_mark {
  sym character;
  sym position;
  GPS_DATA_TYPE type;
};
constexpr type_mark kTypeMarks[] = {
    {'G', 4, GPS_DATA_TYPE_GGA}, {'A', 5, GPS_DATA_TYPE_GSA}, {'V', 5, GPS_DATA_TYPE_GSV},
    {'R', 3, GPS_DATA_TYPE_RMC}, {'V', 3, GPS_DATA_TYPE_VTG},
};

// Field k of an RMC sentence (k commas seen) and the room it has; a room of 1 is a
// one-character field, which holds the character itself rather than a text.
struct rmc_field {
  volatile sym* at;
  unsigned room;
};
const rmc_field kRmcFields[12] = {
    {nullptr, 0},  // the address field is not captured
    {RMC_data.UTC_Time, sizeof RMC_data.UTC_Time},
    {&RMC_data.Status, 1},
    {RMC_data.Latitude, sizeof RMC_data.Latitude},
    {&RMC_data.NS_Indicator, 1},
    {RMC_data.Longitude, sizeof RMC_data.Longitude},
    {&RMC_data.EW_Indicator, 1},
    {RMC_data.Speed_over_Ground, sizeof RMC_data.Speed_over_Ground},
    {RMC_data.Course_over_Ground, sizeof RMC_data.Course_over_Ground},
    {RMC_data.Date, sizeof RMC_data.Date},
    {RMC_data.Magnetic_Variation_Deg, sizeof RMC_data.Magnetic_Variation_Deg},
    {&RMC_data.Magnetic_Variation_Indicator, 1},
};
constexpr sym kLastRmcField = 11;

// Both flags belong to the handler alone and are cleared by '$'.
// The rest of the sentence is not looked at: its position counter wrapped (a sentence of 256
// characters or more is no NMEA sentence, and its positions would repeat) or characters of it
// were lost in a receive overrun.
bool sentence_abandoned = false;
// The checksum delimiter of an RMC sentence has arrived: the checksum and the line end go to
// the text copy only, so they cannot overwrite the last field.
bool rmc_fields_closed = false;

void recognise_sentence_type(sym c) {
  for (const type_mark& mark : kTypeMarks) {
    if (c == mark.character && gps_incoming_string_index == mark.position) {
      gps_data_type = mark.type;
      gps_uart_state = GPS_UART_RECEIVING_STRING_TYPE_VERIFIED;
      return;
    }
  }
}

void start_data_part(void) {
  gps_uart_state = GPS_RECEIVING_STRING_DATA;
  // The data part starts after the first comma. When even its first character would not fit
  // the text copy, the pointer is left on the copy's last byte, which is never anything but 0.
  const unsigned start = gps_incoming_string_index + 1u;
  RMC_string_data = &RMC_string[start + 2u < kRmcStringSize ? start : kRmcStringSize - 1u];
}

void capture_rmc_character(sym c) {
  // The text copy: the character, a space and the terminator, where all three fit.
  const unsigned p = gps_incoming_string_index;
  if (p + 2u < kRmcStringSize) {
    RMC_string[p] = c;
    RMC_string[p + 1u] = ' ';
    RMC_string[p + 2u] = 0;
  }
  if (c == '*') rmc_fields_closed = true;
  const sym k = gps_comma_count;
  if (rmc_fields_closed || k < 1 || k > kLastRmcField) return;
  const rmc_field& field = kRmcFields[k];
  if (c == ',') {  // the comma that has just opened field k empties it
    field.at[0] = 0;
    return;
  }
  if (field.room == 1) {
    field.at[0] = c;
    return;
  }
  // A text field keeps what fits with its terminator; further characters are dropped.
  const sym w = gps_incoming_string_current_data_section_index;
  if (w + 1u < field.room) {
    field.at[w] = c;
    field.at[w + 1u] = 0;
    gps_incoming_string_current_data_section_index = static_cast<sym>(w + 1u);
  }
}

void receive_gps_character(sym c) {
  // Delimiters first.
  if (c == '$') {
    gps_uart_state = GPS_UART_RECEIVING_STRING_TYPE;
    gps_incoming_string_index = 0;
    gps_comma_count = 0;
    sentence_abandoned = false;
    rmc_fields_closed = false;
  } else if (c == ',') {
    gps_incoming_string_current_data_section_index = 0;
    gps_comma_count = static_cast<sym>(gps_comma_count + 1u);
  } else if (c == '\n') {
    gps_uart_state = GPS_UART_STRING_RECEIVED;
  }
  // Then by the state as it now stands.
  if (!sentence_abandoned) {
    switch (gps_uart_state) {
      case GPS_UART_RECEIVING_STRING_TYPE:
        recognise_sentence_type(c);
        break;
      case GPS_UART_RECEIVING_STRING_TYPE_VERIFIED:
        if (gps_comma_count == 1) start_data_part();
        break;
      case GPS_RECEIVING_STRING_DATA:
        if (gps_data_type == GPS_DATA_TYPE_RMC) capture_rmc_character(c);
        break;
      case GPS_UART_STRING_RECEIVED:
      case GPS_UART_STRING_READ:
        break;
    }
  }
  gps_incoming_string_index = static_cast<sym>(gps_incoming_string_index + 1u);
  if (gps_incoming_string_index == 0) sentence_abandoned = true;
}

}  // namespace

void configure_GPS_UART_interrupts(void) {
  printf("\n\r\tconfigure_GPS_UART_interrupts()");
  printf("\n\r\t\tGPS_UART_Interrupt_Priority = 6");
  printf("\n\r\t\tGPS_UART_Interrupt_Subpriority = 1");
  IPC12bits.U5IP = 6;
  IPC12bits.U5IS = 1;
  printf("\n\r\t\tGPS_UART_Transmit_Interrupt_Enable = 0");
  printf("\n\r\t\tGPS_UART_Receive_Interrupt_Enable = 1");
  printf("\n\r\t\tGPS_UART_Error_Interrupt_Enable = 0");
  printf(
      "\n\r\t\tGPS_UART_Transmit_Interrupt_Mode_Select = "
      "UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied");
  printf(
      "\n\r\t\tGPS_UART_Receive_Interrupt_Mode_Select = "
      "UART_Receive_Interrupt_Mode.Buffer_Not_Empty");
  IFS2bits.U5TXIF = 0;
  U5STAbits.UTXISEL = UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied;
  IFS2bits.U5RXIF = 0;
  U5STAbits.URXISEL = UART_Receive_Interrupt_Mode.Buffer_Not_Empty;
  IFS2bits.U5EIF = 0;
  IEC2bits.U5TXIE = 0;
  IEC2bits.U5RXIE = 1;
  IEC2bits.U5EIE = 0;
}

PLATFORM_ISR(kVectorUart5, 6, GPS_UART_Interrupt_Event) {
  // One condition per entry; a condition left pending brings the handler back at once.
  if (IEC2bits.U5TXIE && IFS2bits.U5TXIF) {
    printf("\n\r\tUART5-Transmitter-buffer-empty interrupt");
    IFS2bits.U5TXIF = 0;
  } else if (IEC2bits.U5RXIE && IFS2bits.U5RXIF) {
    const sym c = static_cast<sym>(U5RXREG & 0xFFu);
    // After an overrun the receiver takes nothing until OERR is cleared; clearing it also
    // empties the receive buffer. So the characters that were waiting are taken first, one per
    // entry, and OERR is cleared with the last of them. The sentence they belong to has lost
    // characters after them: it is not captured further.
    if (U5STAbits.OERR && !U5STAbits.URXDA) {
      U5STAbits.OERR = 0;
      gps_uart_overruns = gps_uart_overruns + 1u;
      receive_gps_character(c);
      sentence_abandoned = true;
    } else {
      receive_gps_character(c);
    }
    IFS2bits.U5RXIF = 0;
  } else if (IEC2bits.U5EIE && IFS2bits.U5EIF) {
    printf("\n\r\tUART5-error interrupt");
    if (U5STAbits.PERR) printf("\n\r\t\tParity Error");
    if (U5STAbits.FERR) printf("\n\r\t\tFraming Error");
    if (U5STAbits.OERR) printf("\n\r\t\tRX Buffer Overflow");
    IFS2bits.U5EIF = 0;
  }
}
