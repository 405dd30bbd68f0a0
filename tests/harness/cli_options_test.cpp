/*
 * Calls the option parsers directly with command-line text and compares the values they return.
 * The parsers answer with an optional, so refused text shows as an empty value and needs no
 * process or board to test. The last test starts from filled-in run options instead and checks how
 * they combine into one cycle limit. The tests share no state, so their order does not matter.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <ctime>

namespace boardsim {
namespace {

TEST(CliOptions, RamFillValues) {
    // clang-format off
    struct Case { const char* text; bool ok; RamFill::Kind kind; uint32_t word; uint64_t seed; };
    // clang-format on
    const Case cases[] = {
        {"zero", true, RamFill::Kind::Zero, 0, 0},
        {"0xDEADBEEF", true, RamFill::Kind::Word, 0xDEADBEEF, 0},
        {"0", true, RamFill::Kind::Word, 0, 0},
        {"010", true, RamFill::Kind::Word, 10, 0},  // decimal: no octal
        {"random:0x10", true, RamFill::Kind::Random, 0, 16},
        {"random:+1", false, {}, 0, 0},
        {" 1", false, {}, 0, 0},
        {"random", true, RamFill::Kind::Random, 0, 1},
        {"random:42", true, RamFill::Kind::Random, 0, 42},
        {"0x100000000", false, {}, 0, 0},  // wider than a word
        {"random:", false, {}, 0, 0},
        {"randomly", false, {}, 0, 0},
        {"-1", false, {}, 0, 0},
        {"ones", false, {}, 0, 0},
        {"", false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        auto fill = parse_ram_fill(c.text);
        ASSERT_EQ(fill.has_value(), c.ok) << c.text;
        // Refused text has no fill to look into; the assertion above has already checked that the
        // refusal was expected.
        if (!fill) continue;
        EXPECT_EQ(fill->kind, c.kind) << c.text;
        EXPECT_EQ(fill->word, c.word) << c.text;
        EXPECT_EQ(fill->seed, c.seed) << c.text;
    }
}

TEST(CliOptions, HazardModes) {
    EXPECT_EQ(parse_hazard_mode("off"), HazardMode::Off);
    EXPECT_EQ(parse_hazard_mode("warn"), HazardMode::Warn);
    EXPECT_EQ(parse_hazard_mode("error"), HazardMode::Error);
    // Mode names are matched with their case.
    EXPECT_FALSE(parse_hazard_mode("Error").has_value());
}

TEST(CliOptions, ClockStartIsAWordOfSecondsOrTheHostsTime) {
    EXPECT_EQ(parse_clock_start("0"), 0u);
    EXPECT_EQ(parse_clock_start("1700000000"), 1'700'000'000u);
    EXPECT_EQ(parse_clock_start("4294967295"), 4'294'967'295u);
    EXPECT_FALSE(parse_clock_start("4294967296").has_value());
    EXPECT_FALSE(parse_clock_start("yesterday").has_value());
    // Read before the parse, so a second that ticks over in between can only make the parsed time
    // larger.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    auto now = parse_clock_start("now");
    ASSERT_TRUE(now.has_value());
    EXPECT_GE(*now, before);
}

TEST(CliOptions, Ps2PlugsNamePortsAndWhatIsInThem) {
    using P = Ps2Plug;
    const Ps2Plugs none = {P::None, P::None}, desk = {P::Keyboard, P::Mouse};
    struct Case {
        const char* text;
        Ps2Plugs defaults;
        std::optional<Ps2Plugs> plugs;
    };
    // A port the text leaves out keeps its default: "1=none" over desk leaves the keyboard in port
    // 0. Naming one port twice is refused, but the same device may sit in both ports.
    const Case cases[] = {
        {"0=keyboard,1=mouse", none, Ps2Plugs{P::Keyboard, P::Mouse}},
        {"1=keyboard,0=mouse", none, Ps2Plugs{P::Mouse, P::Keyboard}},
        {"1=keyboard", none, Ps2Plugs{P::None, P::Keyboard}},
        {"1=none", desk, Ps2Plugs{P::Keyboard, P::None}},
        {"0=keyboard,1=keyboard", none, Ps2Plugs{P::Keyboard, P::Keyboard}},
        {"0=mouse,0=keyboard", none, std::nullopt},
        {"2=mouse", none, std::nullopt},
        {"0=joystick", none, std::nullopt},
        {"0=keyboard,", none, std::nullopt},
        {"0:keyboard", none, std::nullopt},
        {"", none, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ps2_plugs(c.text, c.defaults), c.plugs) << c.text;
}

// Seconds become cycles through the board's clock: 0.2 s gives 10,000,000 at the default rate and
// 5,000,000 at 25 MHz. With neither limit set the answer is kNever.
TEST(CliOptions, RunLimitIsTheSmallerOfCyclesAndSeconds) {
    RunOptions o;
    EXPECT_EQ(run_limit(o), kNever);
    o.seconds = 0.2;
    EXPECT_EQ(run_limit(o), 10'000'000u);
    o.max_cycles = 5'000'000;
    EXPECT_EQ(run_limit(o), 5'000'000u);
    o.max_cycles = 20'000'000;
    EXPECT_EQ(run_limit(o), 10'000'000u);
    o.board.cpu_hz = 25'000'000;
    EXPECT_EQ(run_limit(o), 5'000'000u);
}

}  // namespace
}  // namespace boardsim
