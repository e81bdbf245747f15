// SPDX-License-Identifier: MIT
#include "commands/interrupt_config_Change_Notification.h"

#include <cstdio>

#include "drive/motor_config.h"
#include "drive/servo_config.h"
#include "queues/buffer_config.h"
#include "radio/lora_config.h"
#include "startup/config_pins.h"

namespace {

// The served inputs in the order the handler tries them: CNEN bits 0 to 13, then 17 and 18
// (the three motor-direction inputs are not served). Each names its port registers and bit.
struct cn_input {
  uint8_t cn_bit;
  uint32_t port_base;
  uint8_t pin_bit;
  const char* line;
};

constexpr cn_input kServed[] = {
    {0, sfr_addr::kPortC, 14, "\tALT_INT2\n\r"},   {1, sfr_addr::kPortC, 13, "\tALT_INT1\n\r"},
    {2, sfr_addr::kPortB, 0, "\tGAM_DRDY\n\r"},    {3, sfr_addr::kPortB, 1, "\tGA_INT1\n\r"},
    {4, sfr_addr::kPortB, 2, "\tGA_INT2\n\r"},     {5, sfr_addr::kPortB, 3, "\tM_INT\n\r"},
    {6, sfr_addr::kPortB, 4, "\tBLE_nRESET\n\r"},  {7, sfr_addr::kPortB, 5, "\tVBUSON\n\r"},
    {8, sfr_addr::kPortG, 6, "\tMUX_RX\n\r"},      {9, sfr_addr::kPortG, 7, "\tFTDI_TX\n\r"},
    {10, sfr_addr::kPortG, 8, "\tFTDI_RX\n\r"},    {11, sfr_addr::kPortG, 9, "\tMUX_TX\n\r"},
    {12, sfr_addr::kPortB, 15, "\tGPS_n3DFIX\n\r"}, {13, sfr_addr::kPortD, 4, "\tSRV_CTRL\n\r"},
    {17, sfr_addr::kPortF, 4, "\tLORA_TX\n\r"},    {18, sfr_addr::kPortF, 5, "\tLORA_RX\n\r"},
};

struct command_facts {
  const char* name;
  command next;
};

// Indexed by command value.
constexpr command_facts kCommands[] = {
    {"< Unknown >", None},
    {"< Reset Rover >", Reset_Rover},
    {"< Send All Data >", Send_LDR_Data},
    {"< Send LIDAR Data >", Send_GPS_Data},
    {"< Send GPS Data >", Send_BLE_Data},
    {"< Send Bluetooth Data >", Send_ALT_Data},
    {"< Send Altimeter Data >", Send_GAM_Data},
    {"< Send Gyroscope/Accelerometer/Magnetometer Data >", Send_PIC_Data},
    {"< Send PIC32 Data >", Send_All_Data},
    {"< Drive Forward >", Drive_Backward},
    {"< Drive Backward >", Drive_Forward},
    {"< Turn Left >", Turn_Right},
    {"< Turn Right >", Turn_Left},
    {"< Extend PV >", Retract_PV},
    {"< Retract PV >", Extend_PV},
    {"< Lock PV >", Unlock_PV},
    {"< Unlock PV >", Lock_PV},
    {"< Stop Rover >", Stop_Rover},
    {"< Light E-Match 1 >", Light_Charge_1},
    {"< Light E-Match 2 >", Light_Charge_2},
    {"< Set To Flight Mode >", Set_To_Flight_Mode},
    {"< Begin/Pause/Resume Autonomous Movement >", Autonomous_Movement},
};
static_assert(sizeof kCommands / sizeof kCommands[0] == Autonomous_Movement + 1,
              "one row per command");

bool is_defined(command c) { return c >= None && c <= Autonomous_Movement; }

}  // namespace

command last_command = None;

command convert_com_data(sym* data) { return static_cast<command>(data[0]); }

void print_command(command c) { printf("%s", kCommands[is_defined(c) ? c : None].name); }

command getNextOptionForLastCommand(void) {
  return is_defined(last_command) ? kCommands[last_command].next : None;
}

void configure_Change_Notification_interrupts(void) {
  printf("\n\r\tconfigure_Change_Notification_interrupts()");
  printf("\n\r\t\tChange_Notification_Interrupt_Priority = 6");
  printf("\n\r\t\tChange_Notification_Interrupt_Subpriority = 1");
  IPC6bits.CNIP = 6;
  IPC6bits.CNIS = 1;
  printf("\n\r\t\tChange_Notification_Interrupt_On = 1");
  IFS1bits.CNIF = 0;
  IEC1bits.CNIE = 1;
  CNCONbits.ON = 1;
  for (unsigned k = 0; k <= 18; ++k) CNENCLR = 1u << k;
}

PLATFORM_ISR(kVectorChangeNotice, 6, Change_Notification_Interrupt_Event) {
  bool served = false;
  for (const cn_input& in : kServed) {
    const uint32_t pin = 1u << in.pin_bit;
    if ((CNEN & (1u << in.cn_bit)) == 0) continue;
    if ((sfr_at<sfr32>(in.port_base + sfr_addr::kTris) & pin) == 0) continue;  // an output
    if ((sfr_at<sfr32>(in.port_base + sfr_addr::kPort) & pin) == 0) continue;  // reads low
    printf("%s", in.line);
    sfr_at<sfr32>(in.port_base + sfr_addr::kTris + kSfrClrOffset) = pin;  // becomes an output
    sfr_at<sfr32>(in.port_base + sfr_addr::kLat + kSfrSetOffset) = pin;   // driven high
    CNENCLR = 1u << in.cn_bit;                                            // no longer watched
    served = true;
    break;
  }
  if (!served) printf("\t[!] - An unexpected CNI event occurred\n\r");
  IFS1bits.CNIF = 0;
}

// ---------------------------------------------------------------------------------------------
// The command executor.

command active_command = None;
command current_data_out_mode = Send_All_Data;

void setToFlightMode(void) {}

void autonomousMovement(void) {
  // One store to the SET alias: the RoverMeasure handler clears this bit from its own context,
  // and a read-modify-write here could undo that.
  T4CONSET = 0x8000;
}

void Command(void) {
  if (command_queue.is_empty() || lora_transceiver_state != LORA_TRANSCEIVER_IDLE) {
    active_command = None;
    return;
  }
  active_command = convert_com_data(command_queue.dequeue());
  printf("\r\t\t\t\t\t\t\t\t\t\t\t\t\tExecuting command ");
  print_command(active_command);
  printf(active_command == Reset_Rover ? " [Inactive]\n\r" : "\n\r");
  switch (active_command) {
    case Send_All_Data:
    case Send_LDR_Data:
    case Send_GPS_Data:
    case Send_BLE_Data:
    case Send_ALT_Data:
    case Send_GAM_Data:
    case Send_PIC_Data:
      current_data_out_mode = active_command;
      active_command = None;
      break;
    case Drive_Forward:
      driveForward();
      break;
    case Drive_Backward:
      driveBackward();
      break;
    case Turn_Left:
      turnLeft();
      break;
    case Turn_Right:
      turnRight();
      break;
    case Extend_PV:
      extendPV();
      break;
    case Retract_PV:
      retractPV();
      break;
    case Lock_PV:
      lockPV();
      break;
    case Unlock_PV:
      unlockPV();
      break;
    case Stop_Rover:
      stopRover();
      break;
    case Light_Charge_1:
      C.C1_GATE = 1;
      break;  // one store to LATCSET
    case Light_Charge_2:
      C.C2_GATE = 1;
      break;
    case Set_To_Flight_Mode:
      setToFlightMode();
      break;
    case Autonomous_Movement:
      autonomousMovement();
      break;
    default:
      break;  // Reset_Rover, None and the undefined values do nothing
  }
}
