/*
 * Turns key presses and text into scan code events, and answers the keyboard's commands. Key
 * events go through queue_input() and wait in the base class until they may enter the output
 * buffer. One scheduled event at a time repeats the key pressed last, at the delay and rate held
 * in typematic_. Commands that take a value are acknowledged in command() and completed in
 * argument() when the next byte arrives.
 */
#include "dev/ps2_keyboard.h"

#include <optional>

#include "dev/ps2_scan_codes.h"

namespace boardsim {
namespace {

constexpr uint8_t kCmdSetLeds = 0xED, kCmdEcho = 0xEE, kCmdScanCodeSet = 0xF0, kCmdIdentify = 0xF2,
                  kCmdTypematic = 0xF3, kCmdEnable = 0xF4, kCmdDisable = 0xF5, kCmdDefaults = 0xF6;
constexpr uint8_t kLedMask = 0x07;  // Scroll, Num, Caps Lock
constexpr uint8_t kTypematicMask = 0x7F;

// Decodes UTF-8 into code points; nothing for a malformed sequence.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<uint8_t>(text[i]);
        constexpr size_t kBadLead = 4;
        size_t extra = lead < 0x80             ? 0
                       : (lead & 0xE0) == 0xC0 ? 1
                       : (lead & 0xF0) == 0xE0 ? 2
                       : (lead & 0xF8) == 0xF0 ? 3
                                               : kBadLead;
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is rejected before it is read.
        if (extra == kBadLead || i + extra >= text.size()) return std::nullopt;
        // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes. E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC, the euro sign.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            auto cont = static_cast<uint8_t>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cont & 0x3F);
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// None would also map to LeftShift, so callers must handle it first, as tap() does.
Key modifier_key(KeyModifier m) { return m == KeyModifier::AltGr ? Key::AltGr : Key::LeftShift; }

}  // namespace

// The pending repeat event captures this object, so it must be cancelled before the object goes
// away.
Ps2Keyboard::~Ps2Keyboard() { stop_repeat(); }

void Ps2Keyboard::key_down(Key key) {
    queue_input(scan_code_make(key));
    start_repeat(key);
}

void Ps2Keyboard::key_up(Key key) {
    queue_input(scan_code_break(key));
    // Releasing another key leaves the repeat running: with A and then B held, letting go of A
    // does not stop B.
    if (repeat_event_ && key == repeat_key_) stop_repeat();
}

void Ps2Keyboard::set_typematic_repeat(bool on) {
    repeat_on_ = on;
    if (!on) stop_repeat();
}

// Bits 6:5 choose 250 to 1000 ms; 0x2B has 1 there, giving 500,000 us.
uint64_t Ps2Keyboard::typematic_delay_us(uint8_t typematic) { return (1 + ((typematic >> 5) & 3u)) * 250'000u; }

uint64_t Ps2Keyboard::typematic_period_us(uint8_t typematic) {
    // For 0x2B this is (8 + 3) << 1 = 22 ticks, and adding 120 below rounds to the nearest
    // microsecond, 91,667.
    uint64_t ticks = (8 + (typematic & 7u)) << ((typematic >> 3) & 3u);  // of 1/240 s
    return (ticks * 1'000'000 + 120) / 240;
}

void Ps2Keyboard::start_repeat(Key key) {
    stop_repeat();
    Scheduler* sched = scheduler();
    if (!repeat_on_ || key == Key::Pause || !sched) return;
    repeat_key_ = key;
    repeat_sched_ = sched;
    repeat_event_ = sched->schedule_in(cycles_for_us(typematic_delay_us(typematic_)), [this] { repeat_due(); });
}

void Ps2Keyboard::stop_repeat() {
    if (repeat_event_ && repeat_sched_) repeat_sched_->cancel(repeat_event_);
    repeat_event_ = 0;
}

void Ps2Keyboard::repeat_due() {
    repeat_event_ = 0;
    if (scheduler() != repeat_sched_) return;  // unplugged meanwhile
    // A repeat is skipped while earlier bytes still wait, so a slow host does not build up a
    // backlog. The event is armed again either way, so repeating resumes once the queues are
    // empty.
    if (scanning_ && !self_testing() && !has_output() && !input_waiting()) queue_input(scan_code_make(repeat_key_));
    repeat_event_ =
        repeat_sched_->schedule_in(cycles_for_us(typematic_period_us(typematic_)), [this] { repeat_due(); });
}

void Ps2Keyboard::tap(Key key) {
    press(key);
    release(key);
}

void Ps2Keyboard::tap(KeyModifier modifier, Key key) {
    if (modifier == KeyModifier::None) return tap(key);
    press(modifier_key(modifier));
    tap(key);
    release(modifier_key(modifier));
}

bool Ps2Keyboard::type_text(std::string_view utf8) {
    std::optional<std::vector<char32_t>> chars = decode_utf8(utf8);
    if (!chars) return false;
    // All characters are translated before a key is tapped, so text with an untypable character
    // types nothing at all.
    std::vector<KeyStroke> strokes;
    for (char32_t ch : *chars) {
        std::optional<KeyStroke> s = german_key_stroke(ch);
        if (!s) return false;
        strokes.push_back(*s);
    }
    for (const KeyStroke& s : strokes) tap(s.modifier, s.key);
    return true;
}

bool Ps2Keyboard::command(uint8_t cmd) {
    switch (cmd) {
        case kCmdSetLeds:
        case kCmdScanCodeSet:
        case kCmdTypematic:
            send(kAck);
            expect_argument(cmd);
            return true;
        case kCmdEcho: send(kCmdEcho); return true;
        case kCmdIdentify: send({kAck, kIdFirst, kIdSecond}); return true;
        case kCmdEnable:
            // The acknowledgement is queued before pump_input() so that it precedes the key events
            // held back so far.
            send(kAck);
            scanning_ = true;
            pump_input();
            return true;
        case kCmdDisable:
            send(kAck);
            // A held key's repeat event keeps running, but repeat_due() sends nothing while this
            // is false.
            scanning_ = false;
            typematic_ = kDefaultTypematic;
            return true;
        case kCmdDefaults:
            send(kAck);
            typematic_ = kDefaultTypematic;
            return true;
        default: return false;
    }
}

void Ps2Keyboard::argument(uint8_t cmd, uint8_t byte) {
    switch (cmd) {
        case kCmdSetLeds:
            // Bits above the three LEDs are not decoded.
            leds_ = byte & kLedMask;
            led_history_.push_back(leds_);
            send(kAck);
            return;
        case kCmdTypematic:
            typematic_ = byte & kTypematicMask;
            send(kAck);
            return;
        case kCmdScanCodeSet:
            // The pending command is already used up, so after this answer the host has to send
            // the command byte again. Value 0 is a query, answered with the current set after the
            // acknowledgement; 1 to 3 select a set.
            if (byte > 3) {
                send(kResend);
                return;
                // clang-format off
        // clang-format off
                // clang-format on
            }
            send(kAck);
            if (byte == 0)
                send(set_);
            else
                set_ = byte;
            return;
            // clang-format on
    }
}

// The base class calls this on Reset before it queues the acknowledgement. A key still held stops
// repeating until it is pressed again.
void Ps2Keyboard::power_on_defaults() {
    stop_repeat();
    set_ = power_on_set_;
    leds_ = 0;
    typematic_ = kDefaultTypematic;
    scanning_ = true;
}

}  // namespace boardsim
