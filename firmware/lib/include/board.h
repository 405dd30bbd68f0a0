// The board's device registers: the one table of their addresses.
//
// Every register is a 32-bit word reached by single aligned word loads and
// stores; each name below is that register as a volatile lvalue, so driver
// code reads `sys_uart_stat` or writes `sys_timer_ctrl = 0` directly, and a
// device record takes `&sys_uart_data` as a constant pointer.
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

#define BOARD_REG(addr) (*(volatile uint32_t*)(addr))

// GPIO bank: register 0 is the LED word.
#define sys_led_port BOARD_REG(0xA0000000u)

// Free-running clock.
#define sys_timer_usec BOARD_REG(0xA0000008u)
#define sys_timer_sec BOARD_REG(0xA000000Cu)

// Interval timer, interrupt line 7.
#define sys_timer_ctrl BOARD_REG(0xA0000018u)
#define sys_timer_flag BOARD_REG(0xA000001Cu)
#define sys_timer_count BOARD_REG(0xA0000020u)
#define sys_timer_period BOARD_REG(0xA0000030u)

// UART 0 (the console) and UART 1.
#define sys_uart_data BOARD_REG(0xA0010000u)
#define sys_uart_stat BOARD_REG(0xA0010004u)
#define sys_uart_baud BOARD_REG(0xA0010008u)
#define sys_uart1_data BOARD_REG(0xA0010100u)
#define sys_uart1_stat BOARD_REG(0xA0010104u)
#define sys_uart1_baud BOARD_REG(0xA0010108u)

// PS/2 ports 0 and 1.
#define sys_ps2_0_data BOARD_REG(0xA0010200u)
#define sys_ps2_0_stat BOARD_REG(0xA0010204u)
#define sys_ps2_1_data BOARD_REG(0xA0010300u)
#define sys_ps2_1_stat BOARD_REG(0xA0010304u)

// Display controller: text side, information word, framebuffer addresses.
#define sys_vga_ctrl BOARD_REG(0xA0030000u)
#define sys_vga_data BOARD_REG(0xA0030004u)
#define sys_vga_csr_x BOARD_REG(0xA0030008u)
#define sys_vga_csr_y BOARD_REG(0xA003000Cu)
#define sys_vga_info BOARD_REG(0xA0030014u)
#define sys_vga_fb0 BOARD_REG(0xA0030018u)
#define sys_vga_fb1 BOARD_REG(0xA003001Cu)
// The graphics side's names for the two framebuffer addresses.
#define sys_gx_base0 sys_vga_fb0
#define sys_gx_base1 sys_vga_fb1

// Control word values: bit 1 shows the graphics framebuffer instead of the
// text screen.
#define VGA_CTRL_GRAPHICS 0x02u

// AC'97 controller, interrupt line 5. The codec windows take a register
// number: word r of the window addresses codec register r.
#define sys_ac97_stat BOARD_REG(0xA0040000u)
#define sys_ac97_cread BOARD_REG(0xA0040400u)
#define sys_ac97_cwrite BOARD_REG(0xA0040600u)
#define sys_ac97_out BOARD_REG(0xA0040800u)
#define sys_ac97_in_l BOARD_REG(0xA004080Cu)
#define sys_ac97_in_r BOARD_REG(0xA0040810u)

// Status word (read of sys_ac97_stat).
#define AC97_STAT_BUSY 0x01u  // a codec access is under way
#define AC97_STAT_ANSWER 0x02u  // the answer to a read request is in sys_ac97_cread
#define AC97_STAT_IN_READY 0x08u  // a new input frame is in sys_ac97_in_l/_r

// Control word (write of sys_ac97_stat): bit 4 runs the output stream and
// bit 1 lets it raise line 5, bit 5 runs the input stream and bit 2 lets it
// raise line 5.
#define AC97_CTRL_STOP 0x00u
#define AC97_CTRL_PLAY 0x12u
#define AC97_CTRL_RECORD 0x24u
#define AC97_CTRL_PASS 0x32u

// Interrupt lines of the devices.
#define IRQ_LINE_AC97 5u
#define IRQ_LINE_TIMER 7u

// The serial lines' divisor as the board documentation gives it; the
// firmware leaves the baud-rate registers alone, so nothing uses it.
#define baudrate 13

#endif
