// SPDX-License-Identifier: MIT
// The command executor: one command per call and only while the link is idle, each command's
// console line, the data selection, the motions, the igniter gates, and the commands that
// change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/interrupt_config_Change_Notification.h"
#include "drive/motor_config.h"
#include "queues/buffer_config.h"
#include "radio/lora_config.h"
#include "startup/config_pins.h"
#include "startup/uart_config.h"
#include "support/rover.h"

using kt::Rover;

namespace {

const std::string kPrefix = "\r\t\t\t\t\t\t\t\t\t\t\t\t\tExecuting command ";

class Executor : public ::testing::Test {
 protected:
  void SetUp() override {
    configure_uart();
    configure_pins();
    configure_buffers();
    lora_transceiver_state = LORA_TRANSCEIVER_IDLE;
    clear();
  }
  void queue(int c) { command_queue.add_symbol(for_COM, static_cast<sym>(c), true); }
  std::string console() {
    rover.settle();
    return rover.console();
  }
  void clear() {
    rover.settle();
    rover.console_capture().clear();
  }
  // Every register the executor could reach: the port latches and directions, the timer and
  // output-compare controls, the servo pulse.
  std::vector<uint32_t> outputs() {
    std::vector<uint32_t> v;
    for (uint32_t port :
         {0xBF886040u, 0xBF886080u, 0xBF8860C0u, 0xBF886100u, 0xBF886140u, 0xBF886180u}) {
      v.push_back(rover.reg(port));         // TRIS
      v.push_back(rover.reg(port + 0x20));  // LAT
    }
    for (uint32_t r : {0xBF800800u, 0xBF800A00u, 0xBF800C00u, 0xBF803800u + 0x20u, 0xBF803800u}) {
      v.push_back(rover.reg(r));
    }
    return v;
  }
  Rover rover;
};

}  // namespace

TEST_F(Executor, EachCommandsConsoleLine) {
  struct Case {
    int value;
    std::string rest;  // after the prefix
  };
  const Case cases[] = {
      {Reset_Rover, "< Reset Rover > [Inactive]\n\r"},
      {Send_All_Data, "< Send All Data >\n\r"},
      {Send_LDR_Data, "< Send LIDAR Data >\n\r"},
      {Send_GPS_Data, "< Send GPS Data >\n\r"},
      {Send_BLE_Data, "< Send Bluetooth Data >\n\r"},
      {Send_ALT_Data, "< Send Altimeter Data >\n\r"},
      {Send_GAM_Data, "< Send Gyroscope/Accelerometer/Magnetometer Data >\n\r"},
      {Send_PIC_Data, "< Send PIC32 Data >\n\r"},
      {Drive_Forward, "< Drive Forward >\n\r"},
      {Drive_Backward, "< Drive Backward >\n\r"},
      {Turn_Left, "< Turn Left >\n\r"},
      {Turn_Right, "< Turn Right >\n\r"},
      {Extend_PV, "< Extend PV >\n\r"},
      {Retract_PV, "< Retract PV >\n\r"},
      {Lock_PV, "< Lock PV >\n\r"},
      {Unlock_PV, "< Unlock PV >\n\r"},
      {Stop_Rover, "< Stop Rover >\n\r"},
      {Light_Charge_1, "< Light E-Match 1 >\n\r"},
      {Light_Charge_2, "< Light E-Match 2 >\n\r"},
      {Set_To_Flight_Mode, "< Set To Flight Mode >\n\r"},
      {Autonomous_Movement, "< Begin/Pause/Resume Autonomous Movement >\n\r"},
      {None, "< Unknown >\n\r"},
      {0x16, "< Unknown >\n\r"},
      {0x40, "< Unknown >\n\r"},
      {0xFF, "< Unknown >\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    queue(c.value);
    Command();
    EXPECT_EQ(console(), kPrefix + c.rest);
    clear();
  }
}

TEST_F(Executor, OneCommandPerCallInQueueOrderAndOnlyWhileIdle) {
  queue(Turn_Left);
  queue(Turn_Right);
  queue(Stop_Rover);
  for (LORA_TRANSCEIVER_STATE busy :
       {LORA_TRANSCEIVER_NOT_ENABLED, LORA_TRANSCEIVER_TRANSMISSION_STARTING,
        LORA_TRANSCEIVER_TRANSMITTING, LORA_TRANSCEIVER_RECEPTION_STARTING,
        LORA_TRANSCEIVER_RECEIVING}) {
    lora_transceiver_state = busy;
    active_command = Turn_Left;
    Command();
    EXPECT_EQ(active_command, None) << busy;
    EXPECT_EQ(console(), "") << busy;
  }
  lora_transceiver_state = LORA_TRANSCEIVER_IDLE;
  const std::vector<command> expected = {Turn_Left, Turn_Right, Stop_Rover};
  for (command c : expected) {
    Command();
    EXPECT_EQ(active_command, c);
  }
  EXPECT_TRUE(command_queue.is_empty());
  const std::string log = console();
  EXPECT_EQ(log, kPrefix + "< Turn Left >\n\r" + kPrefix + "< Turn Right >\n\r" + kPrefix +
                     "< Stop Rover >\n\r");
  Command();
  EXPECT_EQ(active_command, None) << "the next call with nothing to do clears it";
}

TEST_F(Executor, DataSelectionStaysInForceAndClearsTheActiveCommand) {
  EXPECT_EQ(current_data_out_mode, Send_All_Data);
  for (int mode = Send_All_Data; mode <= Send_PIC_Data; ++mode) {
    queue(mode);
    Command();
    EXPECT_EQ(current_data_out_mode, mode);
    EXPECT_EQ(active_command, None);
  }
  queue(Drive_Forward);
  queue(Reset_Rover);
  Command();
  Command();
  EXPECT_EQ(current_data_out_mode, Send_PIC_Data) << "other commands leave it";
}

TEST_F(Executor, MotionsInBothAttitudes) {
  struct Case {
    int value;
    bool upright;
    uint32_t dir, spd;
  };
  const Case cases[] = {
      {Drive_Forward, true, 0x5, 0xF},  {Drive_Forward, false, 0xA, 0xF},
      {Drive_Backward, true, 0xA, 0xF}, {Drive_Backward, false, 0x5, 0xF},
      {Turn_Left, true, 0xF, 0xF},      {Turn_Left, false, 0x0, 0xF},
      {Turn_Right, true, 0x0, 0xF},     {Turn_Right, false, 0xF, 0xF},
      {Stop_Rover, true, 0x0, 0x0},     {Stop_Rover, false, 0x0, 0x0},
  };
  // Every other latch bit of both ports set, so that a write outside the fields shows.
  LATD = 0xFFFF & ~0x01EFu;
  LATE = 0xFFFF & ~0x00F0u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value * 2 + c.upright);
    orientation = c.upright;
    queue(c.value);
    Command();
    const uint32_t latd = rover.reg(0xBF8860E0), late = rover.reg(0xBF886120);
    EXPECT_EQ((latd >> 5) & 0xF, c.dir);
    EXPECT_EQ(latd & 0xF, c.spd);
    EXPECT_EQ((late >> 4) & 0xF, 0u) << "brake enables low";
    EXPECT_EQ(latd & ~0x01EFu, 0xFFFFu & ~0x01EFu) << "other LATD bits kept";
    EXPECT_EQ(late & ~0x00F0u, 0xFFFFu & ~0x00F0u) << "other LATE bits kept";
  }
}

TEST_F(Executor, IgniterGatesGoHighOneAtATimeAndStayHigh) {
  queue(Light_Charge_2);
  Command();
  EXPECT_EQ(rover.reg(0xBF8860A0) & (1u << 15), 1u << 15);
  EXPECT_EQ(rover.reg(0xBF8860A0) & (1u << 12), 0u) << "gate 1 keeps its level";
  queue(Light_Charge_1);
  queue(Light_Charge_1);
  Command();
  Command();
  EXPECT_EQ(rover.reg(0xBF8860A0) & 0x9000u, 0x9000u);
  EXPECT_EQ(C_R.C1_GATE, 1u) << "the pin is an output and follows its latch";
  EXPECT_EQ(C_R.C2_GATE, 1u);
}

TEST_F(Executor, FlightModePanelResetAndUnknownCommandsChangeNothing) {
  const std::vector<uint32_t> before = outputs();
  for (int c : std::initializer_list<int>{Set_To_Flight_Mode, Extend_PV, Retract_PV, Lock_PV,
                                          Unlock_PV, Reset_Rover, None, 0x40}) {
    queue(c);
    Command();
    EXPECT_EQ(outputs(), before) << c;
  }
  EXPECT_EQ(current_data_out_mode, Send_All_Data);
}

TEST_F(Executor, AutonomousMovementOnlyStartsTheMeasureTimer) {
  T4CON = 0x0070;  // prescale 1:256, off
  TMR4 = 123;
  const uint32_t iec0 = rover.reg(0xBF881060), ipc4 = rover.reg(0xBF8810D0);
  queue(Autonomous_Movement);
  Command();
  EXPECT_EQ(rover.reg(0xBF800C00), 0x8070u) << "ON set, prescale kept";
  EXPECT_EQ(rover.reg(0xBF800C10), 123u) << "TMR4 not cleared";
  EXPECT_EQ(rover.reg(0xBF881060), iec0);
  EXPECT_EQ(rover.reg(0xBF8810D0), ipc4);
}
