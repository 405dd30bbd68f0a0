// The AC'97 test application: codec set-up at 48000 samples per second, the
// German menu on the serial console, and three audio modes (record and play
// back, sine tone, pass-through with an oscilloscope trace).
//
// Audio moves only in the interrupt handlers below; main prepares a mode's
// buffer and positions, then registers the handler and writes the
// controller's control word. The globals shared with the handlers are single
// aligned words, declared volatile so that the compiler keeps main's stores
// in the order the hand-over relies on (buffer and positions first, the
// control word last).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libsys.h"

namespace {

constexpr uint32_t kLedPeriod = 48000;  // handler calls per LED step

constexpr uint32_t kRecordWords = 28800000;  // 300 s of stereo frames at 48000/s
constexpr uint32_t kToneWords = 9600;  // 4800 frames: 60 periods of 600 Hz
constexpr uint32_t kRingWords = 9600;  // pass-through ring, 100 ms

constexpr uint32_t kScopeWidth = 800;
constexpr uint32_t kScopeHeight = 600;
constexpr int32_t kScopeScale = 436;  // sample words per row
constexpr uint32_t kTraceColour = 0x0000FFFFu;

constexpr uint32_t kTimerPeriod = 10000000;
constexpr uint32_t kTimerStart = 3;  // run, with its interrupt

// Codec registers (AC'97 numbering).
constexpr uint32_t kCodecMasterVolume = 0x02;
constexpr uint32_t kCodecHeadphoneVolume = 0x04;
constexpr uint32_t kCodecLineInVolume = 0x10;
constexpr uint32_t kCodecPcmOutVolume = 0x18;
constexpr uint32_t kCodecRecordSelect = 0x1A;
constexpr uint32_t kCodecRecordGain = 0x1C;
constexpr uint32_t kCodecExtAudioCtrl = 0x2A;
constexpr uint32_t kCodecDacRate = 0x2C;
constexpr uint32_t kCodecAdcRate = 0x32;

constexpr uint32_t kLineInOn = 0x0808;  // unmuted, 0 dB left and right
constexpr uint32_t kLineInMuted = 0x8808;  // muted, gain field 0 dB

// The tone: amplitude, phase step pi/40 per frame (600 Hz at 48000 frames
// per second) and the modulus 2 pi, as the exact doubles the table is
// built from.
constexpr double kToneAmplitude = 32000.0;  // 0x40DF400000000000
constexpr double kTonePhaseStep = 0x1.41B2F769CF0E0p-4;  // 0x3FB41B2F769CF0E0
constexpr double kTwoPi = 0x1.921FB54442D18p+2;  // 0x401921FB54442D18

const char kMenu1[] = "Aufnehmen und Abspielen (1)\n";
const char kMenu2[] = "Sinus Ton               (2)\n";
const char kMenu3[] = "Pass through            (3)\n";
const char kPrompt[] = "Eingabe: ";
const char kStatusFormat[] = "Status         : %8.8X\n";

static_assert(sizeof kMenu1 - 1 == 28 && sizeof kMenu2 - 1 == 28 && sizeof kMenu3 - 1 == 28,
              "every menu line is 28 characters with its line end");
static_assert(sizeof kPrompt - 1 == 9, "the prompt is 9 characters");

// A constant text without its terminating zero.
template <size_t N>
void put_text(const char (&text)[N]) {
    fwrite(text, 1, N - 1, stdout);
}

}  // namespace

extern "C" {

// ---- state shared with the handlers ------------------------------------------
volatile int32_t* volatile buffer;
volatile uint32_t buf_size;
volatile int32_t* volatile pPtr_w;
volatile int32_t* volatile pPtr_r;
volatile uint32_t gcnt;
volatile uint32_t led_cnt;
gpio_if gpio;

volatile int32_t scope_buf_left[kScopeWidth];
volatile uint32_t scope_idx;
uint32_t hist_buf[kScopeWidth];
uint32_t* g_gx_buff;

// ---- codec access --------------------------------------------------------
void ac97_ctrl(uint32_t reg, uint32_t value) {
    value &= 0xFFFFu;
    while (sys_ac97_stat & AC97_STAT_BUSY) {}
    (&sys_ac97_cwrite)[reg & 0x7Eu] = value;
}

int32_t ac97_status(uint32_t reg) {
    while (sys_ac97_stat & AC97_STAT_BUSY) {}
    (&sys_ac97_cread)[reg & 0x7Eu] = 0;
    while (!(sys_ac97_stat & AC97_STAT_ANSWER)) {}
    return static_cast<int32_t>(sys_ac97_cread);
}

// ---- sample handlers -----------------------------------------------------
// Each call does a fixed handful of loads and stores. The positions are
// taken into registers once per call and stored back once; the handlers
// never nest and main only replaces a position whole, so nobody sees the
// difference.

static inline void led_reload() {
    if (gcnt == 0) {
        gcnt = kLedPeriod;
        uint32_t v = led_cnt;
        led_cnt = v + 1;
        gpio_write(&gpio, 0x1FFu, 0, 0, v);
    }
}

static inline void led_tick() {
    led_reload();
    gcnt = gcnt - 1;
}

void ac97_isr_rec(xcpt_frame*) {
    led_tick();
    volatile int32_t* const start = buffer;
    volatile int32_t* const end = start + buf_size;
    volatile int32_t* w = pPtr_w;
    *w = static_cast<int32_t>(sys_ac97_in_l);
    if (++w == end) w = start;
    *w = static_cast<int32_t>(sys_ac97_in_r);
    if (++w == end) w = start;
    pPtr_w = w;
    CP0_TR_write(sys_ac97_in_l);
    CP0_TR_write(sys_ac97_in_r);
}

void ac97_isr_play(xcpt_frame*) {
    led_tick();
    volatile int32_t* r = pPtr_r;
    sys_ac97_out = static_cast<uint32_t>(*r);
    if (++r == buffer + buf_size) r = buffer;
    pPtr_r = r;
}

void ac97_isr_pass(xcpt_frame*) {
    led_reload();
    uint32_t status = sys_ac97_stat;
    gcnt = gcnt - 1;
    volatile int32_t* const start = buffer;
    volatile int32_t* const end = start + buf_size;
    volatile int32_t* w = pPtr_w;
    if (status & AC97_STAT_IN_READY) {
        *w = static_cast<int32_t>(sys_ac97_in_l);
        if (++w == end) w = start;
        *w = static_cast<int32_t>(sys_ac97_in_r);
        if (++w == end) w = start;
        pPtr_w = w;
        uint32_t idx = scope_idx;
        if (idx < kScopeWidth) {
            scope_buf_left[idx] = static_cast<int32_t>(sys_ac97_in_l);
            scope_idx = idx + 1;
        }
    }
    volatile int32_t* r = pPtr_r;
    if (r != w) {
        sys_ac97_out = static_cast<uint32_t>(*r);
        if (++r == end) r = start;
        pPtr_r = r;
    }
}

// ---- oscilloscope --------------------------------------------------------
void gx_init(void) {
    sleep(500);
    g_gx_buff = static_cast<uint32_t*>(malloc(kScopeWidth * kScopeHeight * 4));
    memset(g_gx_buff, 0, kScopeWidth * kScopeHeight * 4);
    printf("g_gx_buff  : %8.8X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_gx_buff)));
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_gx_buff));
    sys_gx_base0 = address;
    sys_gx_base1 = address;
    sys_vga_ctrl = VGA_CTRL_GRAPHICS;
}

void timer_isr(xcpt_frame*) {
    if (!(sys_timer_flag & 1u)) return;
    sys_timer_flag = 1;
    if (scope_idx != kScopeWidth) return;
    uint32_t* const fb = g_gx_buff;
    for (uint32_t x = 0; x < kScopeWidth; ++x) fb[x + hist_buf[x]] = 0;
    for (uint32_t x = 0; x < kScopeWidth; ++x) {
        // Rows run from -300 to 299 around the middle row: larger words lie
        // further down in memory.
        int32_t y = scope_buf_left[x] / kScopeScale;
        if (y >= 300) {
            y = 299;
        } else if (y < -300) {
            y = -300;
        }
        uint32_t offset = static_cast<uint32_t>(300 + y) * kScopeWidth;
        fb[x + offset] = kTraceColour;
        hist_buf[x] = offset;
    }
    scope_idx = 0;
}

}  // extern "C"

namespace {

void codec_init() {
    ac97_ctrl(kCodecMasterVolume, 0x0000);
    ac97_ctrl(kCodecHeadphoneVolume, 0x0000);
    ac97_ctrl(kCodecLineInVolume, kLineInMuted);
    ac97_ctrl(kCodecPcmOutVolume, 0x0808);
    ac97_ctrl(kCodecRecordSelect, 0x0404);  // Line In, left and right
    ac97_ctrl(kCodecRecordGain, 0x0000);
    ac97_ctrl(kCodecExtAudioCtrl, 0x0001);  // VRA before the rates
    ac97_ctrl(kCodecDacRate, 48000);
    ac97_ctrl(kCodecAdcRate, 48000);
}

void rate_report() {
    printf("DAC-Rate       : %d\n", static_cast<int>(ac97_status(kCodecDacRate)));
    printf("ADC-Rate       : %d\n", static_cast<int>(ac97_status(kCodecAdcRate)));
}

void timer_start() {
    sys_timer_ctrl = 0;
    sys_timer_count = 0;
    sys_timer_period = kTimerPeriod;
    sys_timer_flag = 1;
    sys_timer_ctrl = kTimerStart;
}

void print_status(FILE* stream) { fprintf(stream, kStatusFormat, static_cast<unsigned>(sys_ac97_stat)); }

// Allocates a mode's buffer and points both positions at its start.
void buffer_setup(uint32_t words) {
    buf_size = words;
    volatile int32_t* block = static_cast<volatile int32_t*>(malloc(words * 4));
    buffer = block;
    pPtr_w = block;
    pPtr_r = block;
}

// 60 periods of the 600 Hz tone. The phase is carried from frame to frame
// and folded back by fmod, in double precision; the sample is truncated
// toward zero.
void sine_table_fill() {
    volatile int32_t* const table = buffer;
    double x = 0.0;
    for (uint32_t k = 0; k < kToneWords / 2; ++k) {
        int32_t v = static_cast<int32_t>(cos(x) * kToneAmplitude);
        table[2 * k + 1] = v;
        table[2 * k] = v;
        x = fmod(x + kTonePhaseStep, kTwoPi);
    }
}

void print_key_menu() {
    put_text("Aufnahme   (R)\n");
    put_text("Wiedergabe (P)\n");
    put_text("Stop       (Space)\n");
}

// Mode 1. Each key does its steps in this order: the position of its
// direction is reset before the handler is registered, and the control word
// comes last when starting, after the first buffer word is cleared when
// stopping.
[[noreturn]] void mode_record_play() {
    buffer_setup(kRecordWords);  // not cleared
    ac97_ctrl(kCodecLineInVolume, kLineInOn);
    print_key_menu();
    for (;;) {
        switch (readchar(0)) {
            case 'p':
                ac97_ctrl(kCodecLineInVolume, kLineInMuted);
                pPtr_r = buffer;
                put_text("Wiedergabe\n");
                interrupt_register(IRQ_LINE_AC97, ac97_isr_play);
                interrupt_enable(IRQ_LINE_AC97);
                sys_ac97_stat = AC97_CTRL_PLAY;
                break;
            case 'r':
                ac97_ctrl(kCodecLineInVolume, kLineInOn);
                pPtr_w = buffer;
                put_text("Aufnahme\n");
                interrupt_register(IRQ_LINE_AC97, ac97_isr_rec);
                interrupt_enable(IRQ_LINE_AC97);
                sys_ac97_stat = AC97_CTRL_RECORD;
                break;
            case ' ':
                ac97_ctrl(kCodecLineInVolume, kLineInOn);
                put_text("Stop\n");
                buffer[0] = 0;
                sys_ac97_stat = AC97_CTRL_STOP;
                pPtr_r = buffer;
                pPtr_w = buffer;
                break;
            default: print_key_menu(); break;
        }
    }
}

[[noreturn]] void mode_sine() {
    buffer_setup(kToneWords);
    buffer[0] = 0;
    sine_table_fill();
    print_status(stderr);
    interrupt_register(IRQ_LINE_AC97, ac97_isr_play);
    interrupt_enable(IRQ_LINE_AC97);
    sys_ac97_stat = AC97_CTRL_PLAY;
    for (;;) print_status(stderr);
}

[[noreturn]] void mode_pass_through() {
    buffer_setup(kRingWords);
    buffer[0] = 0;
    // Line 5 has never been unmasked yet, so the control word may come first.
    sys_ac97_stat = AC97_CTRL_PASS;
    interrupt_register(IRQ_LINE_AC97, ac97_isr_pass);
    interrupt_enable(IRQ_LINE_AC97);
    print_status(stdout);
    for (;;) {}
}

// The mode menu, until a valid choice. At end of input (Ctrl-D at the start
// of a line) the C library keeps reporting end of input on every later
// read without asking the console again, so a plain loop would print the
// menu for ever at full speed. Instead the stream's end-of-input state is
// cleared and the menu is printed once more; the next scanf then waits for
// the next character like any other.
int menu_choice() {
    for (;;) {
        put_text(kMenu1);
        put_text(kMenu2);
        put_text(kMenu3);
        put_text(kPrompt);
        char c = 0;
        if (scanf("%c", &c) == EOF) {
            clearerr(stdin);
            continue;
        }
        if (c == '1' || c == '2' || c == '3') return c;
    }
}

}  // namespace

int main(int, char**) {
    interrupt_register(IRQ_LINE_TIMER, timer_isr);
    put_text("Timer interrupt registered.\n");
    timer_start();
    interrupt_enable(IRQ_LINE_TIMER);

    put_text("AC-97 Test\n");
    print_status(stdout);
    codec_init();
    gcnt = kLedPeriod;
    led_cnt = 0;
    rate_report();
    gpio_init(&gpio, &sys_led_port);
    gpio_write(&gpio, 1, 15, 0, 1);
    gx_init();
    scope_idx = 0;

    switch (menu_choice()) {
        case '1': mode_record_play();
        case '2': mode_sine();
        default: mode_pass_through();
    }
}
