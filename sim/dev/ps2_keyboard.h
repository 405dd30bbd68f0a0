// A PS/2 keyboard with a German layout, speaking scan code set 2.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/key_events.h"
#include "dev/ps2_device.h"
#include "dev/ps2_german_layout.h"

namespace boardsim {

// Commands: FF Reset (FA, AA after the self-test), FE Resend, F2 Identify
// (FA AB 83), F0 n scan code set (FA FA; n = 0 asks, and the set follows as
// 1, 2 or 3; n = 1..3 selects it), ED n LEDs (FA FA), F3 n typematic rate
// (FA FA), F4 enable (FA), F5 disable and defaults (FA), F6 defaults (FA),
// EE echo (EE). Anything else, and an argument out of range, is answered FE.
//
// Decided here:
// - Keys always send set 2 codes; another set is remembered and reported but
//   does not change what the keys send (the firmware only ever runs set 2).
// - Reset returns to the power-on set, which a test may set to 1 or 3 to
//   play a keyboard that comes up in another set.
// - Keys pressed while scanning is disabled (F5, or during the self-test)
//   wait and are sent once scanning is enabled again.
// - Held keys repeat only when the host turns typematic repeat on (a window
//   does; scripted tests hold keys without repeats). Then, as on a real
//   keyboard, the key pressed last repeats its make code after the delay and
//   at the rate of the typematic byte (F3 n: delay (1 + bits 5-6) x 250 ms,
//   period (8 + bits 0-2) x 2^(bits 3-4) / 240 s), until it is released or
//   another key goes down; Pause never repeats. A repeat is dropped while
//   anything the keyboard sent before still waits for the line, so a host
//   that stops reading finds one repeat, not a buffer full of them.
class Ps2Keyboard : public Ps2Device, public KeyEvents {
public:
    static constexpr uint8_t kIdFirst = 0xAB, kIdSecond = 0x83;

    Ps2Keyboard() = default;
    ~Ps2Keyboard() override;

    void set_typematic_repeat(bool on);
    bool typematic_repeat() const { return repeat_on_; }
    // The typematic byte's delay and period, in microseconds.
    static uint64_t typematic_delay_us(uint8_t typematic);
    static uint64_t typematic_period_us(uint8_t typematic);

    // Host side: each press and release is one event in the typing queue.
    void key_down(Key key) override;
    void key_up(Key key) override;
    void press(Key key) { key_down(key); }
    void release(Key key) { key_up(key); }
    void tap(Key key);
    void tap(KeyModifier modifier, Key key);
    // Types UTF-8 text on the German layout, Shift and AltGr as needed. False,
    // and nothing typed, when the text is not UTF-8 or holds a character no
    // single stroke gives.
    bool type_text(std::string_view utf8);

    // State the host sends commands for.
    uint8_t leds() const { return leds_; }
    const std::vector<uint8_t>& led_history() const { return led_history_; }
    uint8_t scan_code_set() const { return set_; }
    void set_power_on_scan_code_set(uint8_t set) { power_on_set_ = set_ = set; }
    bool scanning() const { return scanning_; }
    uint8_t typematic() const { return typematic_; }

private:
    static constexpr uint8_t kDefaultTypematic = 0x2B;  // 10.9 per second after 500 ms

    bool command(uint8_t cmd) override;
    void argument(uint8_t cmd, uint8_t byte) override;
    void power_on_defaults() override;
    bool reporting() const override { return scanning_; }
    void start_repeat(Key key);
    void stop_repeat();
    void repeat_due();

    uint8_t power_on_set_ = 2;
    uint8_t set_ = 2;
    uint8_t leds_ = 0;
    uint8_t typematic_ = kDefaultTypematic;
    bool scanning_ = true;
    std::vector<uint8_t> led_history_;
    bool repeat_on_ = false;
    Key repeat_key_ = Key::Esc;
    Scheduler* repeat_sched_ = nullptr;
    Scheduler::EventId repeat_event_ = 0;
};

}  // namespace boardsim
