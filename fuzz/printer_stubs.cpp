// SPDX-License-Identifier: MIT
// The printers the queue module binds into its printing table come from modules that need the
// board; the harnesses never print a chunk, so here they do nothing. A printer whose signature
// changes shows up as a link error of the harnesses.
#include "startup/config.h"

void print_com_data(sym*) {}
void print_pic_data(sym*) {}
void print_alt_data(sym*) {}
void print_gam_data(sym*) {}
void print_ldr_data(sym*) {}
