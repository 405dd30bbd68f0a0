// The terminal console's escape key: Ctrl-A followed by a command key, as
// QEMU's serial console has it, so that every other byte (Ctrl-C included)
// reaches the firmware.
#pragma once
#include <cstdint>

namespace boardsim {

// Ctrl-A x          quit the emulator
// Ctrl-A Ctrl-A     send one Ctrl-A to the firmware
// Ctrl-A h          show this help
// Ctrl-A <other>    ignored (neither byte is sent)
class ConsoleEscape {
public:
    static constexpr uint8_t kEscape = 0x01;  // Ctrl-A

    enum class Action { None, Send, Quit, Help };
    struct Result {
        Action action;
        uint8_t byte;  // Action::Send: the byte for the firmware
    };

    Result feed(uint8_t byte) {
        if (!pending_) {
            if (byte == kEscape) {
                pending_ = true;
                return {Action::None, 0};
            }
            return {Action::Send, byte};
        }
        pending_ = false;
        switch (byte) {
            case kEscape: return {Action::Send, kEscape};
            // clang-format off
            case 'x': case 'X': return {Action::Quit, 0};
            case 'h': case 'H': case '?': return {Action::Help, 0};
            // clang-format on
            default: return {Action::None, 0};
        }
    }

    static const char* help() {
        return "\r\nboardsim console keys:\r\n"
               "  Ctrl-A x       quit\r\n"
               "  Ctrl-A Ctrl-A  send Ctrl-A\r\n"
               "  Ctrl-A h       this help\r\n";
    }

private:
    bool pending_ = false;
};

}  // namespace boardsim
