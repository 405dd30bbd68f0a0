#include "host/console_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace boardsim {
namespace {

// Runs keys through the escape and writes down what happens: the bytes the
// firmware gets, 'Q' for quit and 'H' for help.
std::string through_escape(const std::string& keys) {
    ConsoleEscape e;
    std::string seen;
    for (char k : keys) {
        ConsoleEscape::Result r = e.feed(static_cast<uint8_t>(k));
        switch (r.action) {
            case ConsoleEscape::Action::Send: seen.push_back(static_cast<char>(r.byte)); break;
            case ConsoleEscape::Action::Quit: seen += "<Q>"; break;
            case ConsoleEscape::Action::Help: seen += "<H>"; break;
            case ConsoleEscape::Action::None: break;
        }
    }
    return seen;
}

TEST(ConsoleEscape, CtrlAIntroducesCommandsAndEverythingElsePassesThrough) {
    // clang-format off
    struct Case { std::string keys; std::string seen; };
    // clang-format on
    const Case cases[] = {
        {"ab\x03\r", "ab\x03\r"},  // Ctrl-C reaches the firmware
        {"a\x01xb", "a<Q>b"},     {"\x01\x01", "\x01"},  // a literal Ctrl-A
        {"\x01\x01x", "\x01x"},  // ... and the escape is over after it
        {"\x01h\x01?", "<H><H>"}, {"\x01zq", "q"},  // unknown command: both bytes dropped
        {"x\x01", "x"},  // a trailing Ctrl-A waits for its command
    };
    for (const Case& c : cases) EXPECT_EQ(through_escape(c.keys), c.seen) << "keys " << c.keys;
}

}  // namespace
}  // namespace boardsim
