// SPDX-License-Identifier: MIT
#include "drive/interrupt_config_Timer_PWM.h"

#include <cstdio>

#include "platform/platform.h"

void configure_PWM_Timer_interrupts(void) {
  printf("\n\r\tconfigure_PWM_Timer_interrupts()");
  printf("\n\r\t\tPWM_Timer_Interrupt_Priority = 7");
  printf("\n\r\t\tPWM_Timer_Interrupt_Subpriority = 3");
  IPC2bits.T2IP = 7;
  IPC2bits.T2IS = 3;
  printf("\n\r\t\tPWM_Timer_Interrupt_Enable = enabled");
  IFS0bits.T2IF = 0;
  IEC0bits.T2IE = 1;
}

volatile uint32_t pwm_periods = 0;

PLATFORM_ISR(kVectorTimer2, 7, PWM_Timer_Overflow_Event) {
  pwm_periods = pwm_periods + 1;
  IFS0bits.T2IF = 0;
}
