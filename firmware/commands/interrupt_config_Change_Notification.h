// SPDX-License-Identifier: MIT
// The change-notification interrupt (vector 26, priority 6) and its handler, which serves one
// armed input per entry; and the command set of the ground station.
#pragma once

#include "platform/platform.h"
#include "startup/config.h"

// A command from the ground station: one byte on the radio link and in the command queue, a
// 32-bit value in RAM. Bytes 22 to 255 name no command but are still carried and printed.
enum command : int32_t {
  None = 0,
  Reset_Rover = 1,
  Send_All_Data = 2,
  Send_LDR_Data = 3,
  Send_GPS_Data = 4,
  Send_BLE_Data = 5,
  Send_ALT_Data = 6,
  Send_GAM_Data = 7,
  Send_PIC_Data = 8,
  Drive_Forward = 9,
  Drive_Backward = 10,
  Turn_Left = 11,
  Turn_Right = 12,
  Extend_PV = 13,
  Retract_PV = 14,
  Lock_PV = 15,
  Unlock_PV = 16,
  Stop_Rover = 17,
  Light_Charge_1 = 18,
  Light_Charge_2 = 19,
  Set_To_Flight_Mode = 20,
  Autonomous_Movement = 21,
};

// The input of the next-option lookup; nothing assigns it during a run.
extern command last_command;

// The first byte of the chunk at data, taken as a command without a range check.
command convert_com_data(sym* data);
// Prints the command's console name with no line end; "< Unknown >" outside 1 to 21.
void print_command(command c);
// The option that follows last_command: the data selections form a cycle, the motion and panel
// commands come in opposite pairs, the others follow themselves.
command getNextOptionForLastCommand(void);

// The command taken out of the queue by the current call of Command(); cleared at once after a
// data selection, otherwise by the next call that finds nothing to do.
extern command active_command;
// The data selection in force (Send_All_Data to Send_PIC_Data): which sensors the link hooks
// read during a reception.
extern command current_data_out_mode;

// Executes at most one queued command, and only while the radio link is idle.
void Command(void);
// Changes nothing.
void setToFlightMode(void);
// Starts the RoverMeasure timer, whose ticks drive the rover on its own.
void autonomousMovement(void);

// The change-notification inputs by their bit in CNEN.
union __CN {
  sfr_field<0> ALT_INT2;
  sfr_field<1> ALT_INT1;
  sfr_field<2> GAM_DRDY;
  sfr_field<3> GA_INT1;
  sfr_field<4> GA_INT2;
  sfr_field<5> M_INT;
  sfr_field<6> BLE_nRESET;
  sfr_field<7> VBUSON;
  sfr_field<8> MUX_RX;
  sfr_field<9> FTDI_TX;
  sfr_field<10> FTDI_RX;
  sfr_field<11> MUX_TX;
  sfr_field<12> GPS_n3DFIX;
  sfr_field<13> SRV_CTRL;
  sfr_field<14> FMD_ADIR;
  sfr_field<15> FMD_BDIR;
  sfr_field<16> RMD_ADIR;
  sfr_field<17> LORA_TX;
  sfr_field<18> LORA_RX;
  sfr32 w;
};
inline volatile __CN& CN = sfr_at<__CN>(sfr_addr::kCnEn);

void configure_Change_Notification_interrupts(void);
void Change_Notification_Interrupt_Event(void);
