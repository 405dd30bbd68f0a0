// The board support library's start-up, run once by init before main.
#include "libsys.h"

extern "C" void libsys_init(void) {
    Screen_clr();
    sys_timer_ctrl = 0;  // timer and its interrupt stay off until main starts them
    sys_vga_ctrl = 0;  // all display control bits off: text mode
    syscalls_init();
    flush(0);  // drop what arrived on the console before the program ran
}
