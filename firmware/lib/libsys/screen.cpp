// Text screen on the display controller. The controller keeps the cursor and
// the screen; software hands it characters and requests, each after waiting
// for VGA_READY.
#include "libsys.h"

namespace {

// Characters the controller takes as their ISO 8859-1 code rather than the
// sign-extended byte; the ampersand sits at 0xE6 in its character ROM.
struct CodeOverride {
    uint8_t byte;
    uint8_t code;
};
constexpr CodeOverride kCodeOverrides[] = {
    {0x26, 0xE6},  // &
    {0xA7, 0xA7},  // section sign
    {0xB0, 0xB0},  // degree sign
    {0xB5, 0xB5},  // micro sign
    {0xC4, 0xC4}, {0xD6, 0xD6}, {0xDC, 0xDC},  // A, O, U umlaut
    {0xDF, 0xDF},  // sharp s
    {0xE4, 0xE4}, {0xF6, 0xF6}, {0xFC, 0xFC},  // a, o, u umlaut
};

uint32_t character_code(int c) {
    uint8_t b = static_cast<uint8_t>(c);
    for (const CodeOverride& o : kCodeOverrides)
        if (o.byte == b) return o.code;
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
}

void wait_ready(const vga_port* scr) {
    while ((*scr->ctrl & VGA_READY) == 0) {}
}

void store_when_ready(const vga_port* scr, volatile uint32_t* reg, uint32_t value) {
    wait_ready(scr);
    *reg = value;
}

void request_when_ready(const vga_port* scr, uint32_t request) {
    wait_ready(scr);
    *scr->ctrl = *scr->ctrl | request;
}

}  // namespace

extern "C" {

const vga_port vga_if = {&sys_vga_ctrl, &sys_vga_data, &sys_vga_csr_x, &sys_vga_csr_y};

void cg_writechar(const vga_port* scr, int c) {
    if (scr == nullptr) return;
    store_when_ready(scr, scr->data, character_code(c));
}

void cg_set_csr_x(const vga_port* scr, uint32_t x) {
    if (scr == nullptr) return;
    store_when_ready(scr, scr->csr_x, x);
}

void cg_set_csr_y(const vga_port* scr, uint32_t y) {
    if (scr == nullptr) return;
    store_when_ready(scr, scr->csr_y, y);
}

void cg_clr_line(const vga_port* scr) {
    if (scr == nullptr) return;
    request_when_ready(scr, VGA_CLR_LINE);
}

void cg_clr_screen(const vga_port* scr) {
    if (scr == nullptr) return;
    request_when_ready(scr, VGA_CLR_SCREEN);
    store_when_ready(scr, scr->csr_x, 0);
    store_when_ready(scr, scr->csr_y, 0);
}

void Screen_clr(void) { cg_clr_screen(&vga_if); }
void Screen_line_clr(void) { request_when_ready(&vga_if, VGA_CLR_LINE); }
void Screen_csr_set_x(uint32_t x) { store_when_ready(&vga_if, vga_if.csr_x, x); }
void Screen_csr_set_y(uint32_t y) { store_when_ready(&vga_if, vga_if.csr_y, y); }

uint32_t Screen_get_resx(void) { return sys_vga_info & 0xFFFu; }
uint32_t Screen_get_resy(void) { return (sys_vga_info >> 12) & 0xFFFu; }
uint32_t Screen_get_fps(void) { return sys_vga_info >> 24; }

}  // extern "C"
