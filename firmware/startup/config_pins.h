// SPDX-License-Identifier: MIT
// The board's pin map: one overlay type per port naming every connected signal, bound onto
// each port's direction (TRIS), pin-read (PORT) and latch (LAT) registers.
#pragma once

#include "platform/platform.h"

union __B {
  port_field<0> GAM_DRDY;     // inertial sensor: data ready
  port_field<1> GA_INT1;      // inertial sensor: gyro/accelerometer interrupt 1
  port_field<2> GA_INT2;      // inertial sensor: gyro/accelerometer interrupt 2
  port_field<3> M_INT;        // inertial sensor: magnetometer interrupt
  port_field<4> BLE_nRESET;   // Bluetooth module reset, active low
  port_field<5> VBUSON;       // USB bus-power switch line
  port_field<6> SRV_ANG0;     // solar-panel servo angle signal 0
  port_field<7> SRV_ANG1;     // solar-panel servo angle signal 1
  port_field<8> GPS_TX;       // GPS receiver serial line (UART5)
  port_field<9> GA_DEN;       // inertial sensor: data enable
  port_field<12> GPS_nRESET;  // GPS receiver reset, active low
  port_field<13> GPS_1PPS;    // GPS receiver one pulse per second
  port_field<14> GPS_RX;      // GPS receiver serial line (UART5)
  port_field<15> GPS_n3DFIX;  // GPS receiver three-dimensional fix, active low
  sfr32 w;
};

union __C {
  port_field<12> C1_GATE;   // gate of charge 1
  port_field<13> ALT_INT1;  // altimeter interrupt 1
  port_field<14> ALT_INT2;  // altimeter interrupt 2
  port_field<15> C2_GATE;   // gate of charge 2
  sfr32 w;
};

union __D {
  port_field<0, 4> MD_SPD;  // motor drivers: speed, one bit per drive channel
  port_field<4> SRV_CTRL;   // solar-panel servo control pulse (output compare 5)
  port_field<5, 4> MD_DIR;  // motor drivers: direction, one bit per drive channel
  port_field<9> SDA1;       // I2C bus 1 data
  port_field<10> SCL1;      // I2C bus 1 clock
  port_field<11> MD_MODE;   // motor drivers: mode
  sfr32 w;
};

union __E {
  port_field<0, 2> MUX_S;     // serial multiplexer channel select
  port_field<2> MUX_nEN;      // serial multiplexer enable, active low
  port_field<3> LORA_nRESET;  // radio module reset, active low
  port_field<4, 4> MD_BRKEN;  // motor drivers: brake enable, one bit per drive channel
  sfr32 w;
};

union __F {
  port_field<3> USBID;    // USB identification line
  port_field<4> LORA_TX;  // radio module serial line (UART2)
  port_field<5> LORA_RX;  // radio module serial line (UART2)
  sfr32 w;
};

union __G {
  port_field<2> D_MINUS;  // USB data line
  port_field<3> D_PLUS;   // USB data line
  port_field<6> MUX_RX;   // serial multiplexer line (UART6)
  port_field<7> FTDI_TX;  // USB-to-serial adapter line (UART3, PC console)
  port_field<8> FTDI_RX;  // USB-to-serial adapter line (UART3, PC console)
  port_field<9> MUX_TX;   // serial multiplexer line (UART6)
  sfr32 w;
};

// Direction (1 = input), pin-read and latch overlays.
inline volatile __B& B_IO = sfr_at<__B>(sfr_addr::kPortB + sfr_addr::kTris);
inline volatile __B& B_R = sfr_at<__B>(sfr_addr::kPortB + sfr_addr::kPort);
inline volatile __B& B = sfr_at<__B>(sfr_addr::kPortB + sfr_addr::kLat);
inline volatile __C& C_IO = sfr_at<__C>(sfr_addr::kPortC + sfr_addr::kTris);
inline volatile __C& C_R = sfr_at<__C>(sfr_addr::kPortC + sfr_addr::kPort);
inline volatile __C& C = sfr_at<__C>(sfr_addr::kPortC + sfr_addr::kLat);
inline volatile __D& D_IO = sfr_at<__D>(sfr_addr::kPortD + sfr_addr::kTris);
inline volatile __D& D_R = sfr_at<__D>(sfr_addr::kPortD + sfr_addr::kPort);
inline volatile __D& D = sfr_at<__D>(sfr_addr::kPortD + sfr_addr::kLat);
inline volatile __E& E_IO = sfr_at<__E>(sfr_addr::kPortE + sfr_addr::kTris);
inline volatile __E& E = sfr_at<__E>(sfr_addr::kPortE + sfr_addr::kLat);
inline volatile __F& F_IO = sfr_at<__F>(sfr_addr::kPortF + sfr_addr::kTris);
inline volatile __F& F_R = sfr_at<__F>(sfr_addr::kPortF + sfr_addr::kPort);
inline volatile __F& F = sfr_at<__F>(sfr_addr::kPortF + sfr_addr::kLat);
inline volatile __G& G_IO = sfr_at<__G>(sfr_addr::kPortG + sfr_addr::kTris);
inline volatile __G& G_R = sfr_at<__G>(sfr_addr::kPortG + sfr_addr::kPort);
inline volatile __G& G = sfr_at<__G>(sfr_addr::kPortG + sfr_addr::kLat);

// Sets the direction of every named pin, one field at a time; touches no latch.
void configure_pins(void);
