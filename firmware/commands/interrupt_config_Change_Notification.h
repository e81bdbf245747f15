// SPDX-License-Identifier: MIT
// The change-notification interrupt (vector 26, priority 6) and its handler, which serves one
// armed input per entry.
#pragma once

#include "platform/platform.h"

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
