#include "dev/ps2_keyboard.h"

#include <optional>

#include "dev/ps2_scan_codes.h"

namespace boardsim {
namespace {

constexpr uint8_t kCmdSetLeds = 0xED, kCmdEcho = 0xEE, kCmdScanCodeSet = 0xF0,
                  kCmdIdentify = 0xF2, kCmdTypematic = 0xF3, kCmdEnable = 0xF4,
                  kCmdDisable = 0xF5, kCmdDefaults = 0xF6;
constexpr uint8_t kLedMask = 0x07;     // Scroll, Num, Caps Lock
constexpr uint8_t kTypematicMask = 0x7F;

// Decodes UTF-8 into code points; nothing for a malformed sequence.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<uint8_t>(text[i]);
        constexpr size_t kBadLead = 4;
        size_t extra = lead < 0x80 ? 0
                     : (lead & 0xE0) == 0xC0 ? 1
                     : (lead & 0xF0) == 0xE0 ? 2
                     : (lead & 0xF8) == 0xF0 ? 3
                                             : kBadLead;
        if (extra == kBadLead || i + extra >= text.size()) return std::nullopt;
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

Key modifier_key(KeyModifier m) { return m == KeyModifier::AltGr ? Key::AltGr : Key::LeftShift; }

}  // namespace

void Ps2Keyboard::key_down(Key key) { queue_input(scan_code_make(key)); }
void Ps2Keyboard::key_up(Key key) { queue_input(scan_code_break(key)); }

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
    case kCmdEcho:
        send(kCmdEcho);
        return true;
    case kCmdIdentify:
        send({kAck, kIdFirst, kIdSecond});
        return true;
    case kCmdEnable:
        send(kAck);
        scanning_ = true;
        pump_input();
        return true;
    case kCmdDisable:
        send(kAck);
        scanning_ = false;
        typematic_ = kDefaultTypematic;
        return true;
    case kCmdDefaults:
        send(kAck);
        typematic_ = kDefaultTypematic;
        return true;
    default:
        return false;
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
        if (byte > 3) {
            send(kResend);
            return;
        }
        send(kAck);
        if (byte == 0)
            send(set_);
        else
            set_ = byte;
        return;
    }
}

void Ps2Keyboard::power_on_defaults() {
    set_ = power_on_set_;
    leds_ = 0;
    typematic_ = kDefaultTypematic;
    scanning_ = true;
}

}  // namespace boardsim
