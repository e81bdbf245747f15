// SPDX-License-Identifier: MIT
// The command vocabulary: wire values, console names, next options, chunk conversion.
#include <gtest/gtest.h>

#include <string>

#include "commands/interrupt_config_Change_Notification.h"
#include "startup/uart_config.h"
#include "support/rover.h"

using kt::Rover;

namespace {

class CommandSet : public ::testing::Test {
 protected:
  void SetUp() override { configure_uart(); }
  std::string printed(command c) {
    rover.settle();
    rover.console_capture().clear();
    print_command(c);
    rover.settle();
    return rover.console();
  }
  Rover rover;
};

TEST_F(CommandSet, ValuesNamesAndNextOptions) {
  struct Case {
    command c;
    int value;  // the byte on the radio link
    const char* name;
    command next;
  };
  const Case cases[] = {
      {None, 0, "< Unknown >", None},
      {Reset_Rover, 1, "< Reset Rover >", Reset_Rover},
      {Send_All_Data, 2, "< Send All Data >", Send_LDR_Data},
      {Send_LDR_Data, 3, "< Send LIDAR Data >", Send_GPS_Data},
      {Send_GPS_Data, 4, "< Send GPS Data >", Send_BLE_Data},
      {Send_BLE_Data, 5, "< Send Bluetooth Data >", Send_ALT_Data},
      {Send_ALT_Data, 6, "< Send Altimeter Data >", Send_GAM_Data},
      {Send_GAM_Data, 7, "< Send Gyroscope/Accelerometer/Magnetometer Data >", Send_PIC_Data},
      {Send_PIC_Data, 8, "< Send PIC32 Data >", Send_All_Data},
      {Drive_Forward, 9, "< Drive Forward >", Drive_Backward},
      {Drive_Backward, 10, "< Drive Backward >", Drive_Forward},
      {Turn_Left, 11, "< Turn Left >", Turn_Right},
      {Turn_Right, 12, "< Turn Right >", Turn_Left},
      {Extend_PV, 13, "< Extend PV >", Retract_PV},
      {Retract_PV, 14, "< Retract PV >", Extend_PV},
      {Lock_PV, 15, "< Lock PV >", Unlock_PV},
      {Unlock_PV, 16, "< Unlock PV >", Lock_PV},
      {Stop_Rover, 17, "< Stop Rover >", Stop_Rover},
      {Light_Charge_1, 18, "< Light E-Match 1 >", Light_Charge_1},
      {Light_Charge_2, 19, "< Light E-Match 2 >", Light_Charge_2},
      {Set_To_Flight_Mode, 20, "< Set To Flight Mode >", Set_To_Flight_Mode},
      {Autonomous_Movement, 21, "< Begin/Pause/Resume Autonomous Movement >", Autonomous_Movement},
      // Bytes that name no command are carried and printed all the same.
      {static_cast<command>(22), 22, "< Unknown >", None},
      {static_cast<command>(0xFF), 0xFF, "< Unknown >", None},
      {static_cast<command>(-1), -1, "< Unknown >", None},
  };
  static_assert(sizeof(command) == 4, "a command is a 32-bit value in RAM");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(static_cast<int>(c.c), c.value);
    EXPECT_EQ(printed(c.c), c.name);
    last_command = c.c;
    EXPECT_EQ(getNextOptionForLastCommand(), c.next);
  }
}

TEST_F(CommandSet, LastCommandStartsAsNone) {
  EXPECT_EQ(last_command, None);
  EXPECT_EQ(getNextOptionForLastCommand(), None);
}

TEST_F(CommandSet, ConvertTakesTheFirstByteUnchecked) {
  struct Case {
    sym byte;
    command c;
  };
  const Case cases[] = {{0x15, Autonomous_Movement},
                        {0x00, None},
                        {0x09, Drive_Forward},
                        {0x16, static_cast<command>(0x16)},
                        {0xFF, static_cast<command>(0xFF)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    sym* chunk = new sym[1]{c.byte};  // exactly one byte: a read past it trips the sanitizer
    EXPECT_EQ(convert_com_data(chunk), c.c);
    delete[] chunk;
  }
}

}  // namespace
