// Test image of the board window: what a person at the window sees and does.
// The text screen shows a banner and every character typed on the keyboard
// on PS/2 port 0, which is echoed to UART 0 as well; the LED word counts the
// seconds of the board's clock; '#' switches between the text screen and a
// framebuffer with a cyan frame and diagonal.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "libsys.h"

namespace {

constexpr unsigned kWidth = 800, kHeight = 600;
constexpr uint32_t kCyan = 0x0000FFFFu;

void screen_text(const char* text) {
    for (const char* p = text; *p; ++p) writechar(2, static_cast<uint8_t>(*p));
}

uint32_t* draw_pattern(void) {
    uint32_t* fb = static_cast<uint32_t*>(malloc(kWidth * kHeight * 4u));
    if (fb == nullptr) return nullptr;
    for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) {
            bool edge = x < 4 || y < 4 || x >= kWidth - 4 || y >= kHeight - 4;
            bool diagonal = x * 3 / 4 == y;
            fb[y * kWidth + x] = edge || diagonal ? kCyan : 0u;
        }
    return fb;
}

}  // namespace

extern "C" int main(void) {
    Screen_clr();
    Screen_csr_set_x(0);
    Screen_csr_set_y(0);
    screen_text("window test: type on the board's keyboard\r\n");
    printf("window test: keys on PS/2 port 0 come back here\n");
    fflush(stdout);
    PS2_init(0);
    uint32_t* fb = draw_pattern();
    printf("window test: ready\n");
    fflush(stdout);

    bool graphics = false;
    const uint32_t start = sys_timer_sec;
    for (;;) {
        sys_led_port = sys_timer_sec - start;
        if ((*ps2_if[0].stat & PS2_RX_READY) == 0) continue;
        int c = con_readchar(&ps2_if[0]);
        if (c < 0) continue;
        if (c == '#' && fb != nullptr) {
            graphics = !graphics;
            sys_vga_fb0 = reinterpret_cast<uint32_t>(fb);
            sys_vga_ctrl = graphics ? 2u : 0u;
            continue;
        }
        writechar(0, c);
        writechar(2, c);
    }
}
