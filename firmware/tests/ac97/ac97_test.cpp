// Test image of the AC'97 controller: codec register access the way the
// firmware does it (a write waits for bit 0 to clear; a read waits for bit 0,
// requests, then waits for bit 1), and sample handlers on line 5 that record,
// play and pass through one word or frame per call.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "libsys.h"

extern "C" {

// ---- codec access ----------------------------------------------------------
#define AC97_BUSY 0x01u
#define AC97_ANSWER_READY 0x02u
#define AC97_NEW_INPUT 0x08u

static volatile uint32_t* codec_word(uint32_t base, uint32_t reg) {
    return (volatile uint32_t*)(base + (reg & 0x7Eu) * 4u);
}

void ac97_ctrl(uint32_t reg, uint32_t value) {
    value &= 0xFFFFu;
    while (sys_ac97_stat & AC97_BUSY) {}
    *codec_word(0xA0040600u, reg) = value;
}

int32_t ac97_status(uint32_t reg) {
    while (sys_ac97_stat & AC97_BUSY) {}
    *codec_word(0xA0040400u, reg) = 0;
    while (!(sys_ac97_stat & AC97_ANSWER_READY)) {}
    return (int32_t)sys_ac97_cread;
}

// A read that does not wait for the answer: what a careless driver does.
int32_t ac97_status_no_wait(uint32_t reg) {
    while (sys_ac97_stat & AC97_BUSY) {}
    *codec_word(0xA0040400u, reg) = 0;
    return (int32_t)sys_ac97_cread;
}

// The codec set-up of the application: volumes, record source, VRA, rates.
void ac97_codec_init(void) {
    ac97_ctrl(0x02, 0x0000);
    ac97_ctrl(0x04, 0x0000);
    ac97_ctrl(0x10, 0x8808);
    ac97_ctrl(0x18, 0x0808);
    ac97_ctrl(0x1A, 0x0404);
    ac97_ctrl(0x1C, 0x0000);
    ac97_ctrl(0x2A, 0x0001);
    ac97_ctrl(0x2C, 0xBB80);
    ac97_ctrl(0x32, 0xBB80);
}

// ---- the sample handlers -----------------------------------------------------
int32_t* buffer;
uint32_t buf_size;
int32_t* volatile pPtr_w;
int32_t* volatile pPtr_r;
volatile uint32_t g_calls;  // handler calls since the last start
volatile uint32_t g_serve_limit;  // the *_limited handlers stop serving after this many calls

static int32_t* advance(int32_t* p) {
    ++p;
    return p == buffer + buf_size ? buffer : p;
}

void ac97_isr_rec(xcpt_frame*) {
    ++g_calls;
    *pPtr_w = (int32_t)sys_ac97_in_l;
    pPtr_w = advance(pPtr_w);
    *pPtr_w = (int32_t)sys_ac97_in_r;
    pPtr_w = advance(pPtr_w);
}

void ac97_isr_play(xcpt_frame*) {
    ++g_calls;
    sys_ac97_out = (uint32_t)*pPtr_r;
    pPtr_r = advance(pPtr_r);
}

void ac97_isr_pass(xcpt_frame*) {
    ++g_calls;
    uint32_t stat = sys_ac97_stat;
    if (stat & AC97_NEW_INPUT) {
        *pPtr_w = (int32_t)sys_ac97_in_l;
        pPtr_w = advance(pPtr_w);
        *pPtr_w = (int32_t)sys_ac97_in_r;
        pPtr_w = advance(pPtr_w);
    }
    if (pPtr_r != pPtr_w) {
        sys_ac97_out = (uint32_t)*pPtr_r;
        pPtr_r = advance(pPtr_r);
    }
}

// Handlers that serve g_serve_limit calls and then return without a
// transfer: the controller's requests go unanswered (and line 5 stays up).
volatile uint32_t g_unserved_calls;

void ac97_isr_play_limited(xcpt_frame* frame) {
    if (g_calls >= g_serve_limit) {
        ++g_unserved_calls;
        return;
    }
    ac97_isr_play(frame);
}

void ac97_isr_rec_limited(xcpt_frame* frame) {
    if (g_calls >= g_serve_limit) {
        ++g_unserved_calls;
        return;
    }
    ac97_isr_rec(frame);
}

static const irq_handler_t kHandlers[] = {
    ac97_isr_rec, ac97_isr_play, ac97_isr_pass, ac97_isr_play_limited, ac97_isr_rec_limited,
};

// Audio memory: four seconds of stereo frames at 48000.
#define AUDIO_WORDS (4u * 48000u * 2u)
int32_t g_audio[AUDIO_WORDS];

// Starts handler `which` (an index of kHandlers) with control word `control`
// over the first `words` words of g_audio, in the application's order:
// positions, handler, line, then the control word.
void ac97_start(uint32_t which, uint32_t control, uint32_t words) {
    buffer = g_audio;
    buf_size = words;
    pPtr_w = buffer;
    pPtr_r = buffer;
    g_calls = 0;
    interrupt_register(IRQ_LINE_AC97, kHandlers[which]);
    interrupt_enable(IRQ_LINE_AC97);
    sys_ac97_stat = control;
}

// Switches to playback of what is in the buffer, from its start.
void ac97_play_from_start(uint32_t which) {
    pPtr_r = buffer;
    g_calls = 0;
    interrupt_register(IRQ_LINE_AC97, kHandlers[which]);
    sys_ac97_stat = 0x12;
}

void ac97_stop(void) { sys_ac97_stat = 0; }

// ---- the framebuffer -----------------------------------------------------------
#define GX_WIDTH 800u
#define GX_HEIGHT 600u

// A framebuffer on the heap, as the application allocates its own.
uint32_t* gx_alloc(void) { return (uint32_t*)malloc(GX_WIDTH * GX_HEIGHT * 4u); }

// A known pattern: every pixel different in its row and column, the top
// byte (which the display ignores) set to `junk`.
void gx_fill_pattern(uint32_t* fb, uint32_t seed, uint32_t junk) {
    for (uint32_t y = 0; y < GX_HEIGHT; ++y)
        for (uint32_t x = 0; x < GX_WIDTH; ++x)
            fb[y * GX_WIDTH + x] = (junk << 24) | (((x * 0x0101u + y * 0x1F0003u + seed) & 0x00FFFFFFu));
}

// Points the display at the buffers and selects what it shows.
void gx_show(uint32_t* fb0, uint32_t* fb1, uint32_t control) {
    sys_vga_fb0 = (uint32_t)fb0;
    sys_vga_fb1 = (uint32_t)fb1;
    sys_vga_ctrl = control;
}

// The host calls the functions above from here.
__attribute__((noinline)) void ac97_test_idle(void) {
    for (;;) {}
}

int main(void) {
    printf("ac97 test: main\n");
    fflush(stdout);
    ac97_test_idle();
    return 0;
}

}  // extern "C"
