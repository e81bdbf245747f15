// SPDX-License-Identifier: MIT
#include "drive/servo_config.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "startup/uart_config.h"

void extendPV(void) {}

void retractPV(void) {}

void lockPV(void) {}

void unlockPV(void) {}

void configure_servo(void) {
  AD1PCFG = 0xFFFF;      // every analog-capable pin digital ...
  AD1PCFGCLR = 1u << 4;  // ... but AN4
  AD1CHSbits.CH0NA = 0;  // negative input: the negative reference
  AD1CON1bits.FORM = 0;  // 16-bit integer result
  AD1CON1bits.SSRC = 0;  // conversion starts when software clears SAMP
  AD1CON2bits.VCFG = 7;  // references: the analog supply rails
  AD1CON2bits.BUFM = 0;  // one 16-word result buffer
  AD1CON2bits.ALTS = 0;  // always the first input multiplexer setting
  AD1CON3bits.ADRC = 0;  // conversion clock from PBCLK
  const uint32_t pbclk_hz = kSystemClockHz >> OSCCONbits.PBDIV;
  const uint32_t pr2 = PR2;
  AD1CON3bits.ADCS = ((pr2 / 2u) / pbclk_hz - 1u) & 0xFFu;
  AD1CON1bits.ON = 1;
}

void Servo(void) {
  if (AD1CON1bits.DONE == 1 && AD1CON1bits.SAMP == 0) {
    __XC_UART = 3;
    printf("\r\t\t\t\t\t\t AN4: %d            ", static_cast<int>(ADC1BUF0));
    AD1CHSbits.CH0SA = 4;  // sample AN4
    AD1CON1bits.SAMP = 1;
    T3CONbits.ON = 1;  // the Initialization timer runs again
  }
}
