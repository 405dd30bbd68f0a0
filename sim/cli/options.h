// What `boardsim run` was asked to do, and the parsers for its option values.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_config.h"
#include "host/run_media.h"

namespace boardsim {

// What is plugged into PS/2 port 0 and port 1.
enum class Ps2Plug { None, Keyboard, Mouse };
using Ps2Plugs = std::array<Ps2Plug, 2>;

// The window and live sound (sim/window).
struct DeskOptions {
    bool window = false;   // --window
    bool sound = false;    // line out on the host's sound device
    bool capture = false;  // line in from the host's capture device
};

struct RunOptions {
    std::string image;
    std::string uart1 = "off";          // a file path, or "off"
    std::optional<uint64_t> max_cycles;
    std::optional<double> seconds;      // of board time
    bool realtime = false;
    bool trace_leds = false;            // print each LED word store on stderr
    BoardConfig board;
    MediaOptions media;                 // line in, line out, screenshots
    // Nothing is plugged in unless asked; with --window, a keyboard on port
    // 0 and a mouse on port 1 unless --ps2 says otherwise.
    Ps2Plugs ps2 = {Ps2Plug::None, Ps2Plug::None};
    DeskOptions desk;
};

// "zero", "0xWORD" (or the word in decimal) or "random[:SEED]" (seed 1 when
// none is given, so an unseeded run is still repeatable). Numbers are read
// by parse_whole_number (cli/number_text.h): decimal unless written 0x.
std::optional<RamFill> parse_ram_fill(std::string_view text);
// "off", "warn" or "error".
std::optional<HazardMode> parse_hazard_mode(std::string_view text);
// Seconds since the epoch as a number, or "now" (the host's clock, read
// when the option is parsed).
std::optional<uint64_t> parse_clock_start(std::string_view text);

// "PORT=WHAT[,PORT=WHAT]" with PORT 0 or 1 and WHAT keyboard, mouse or
// none; ports not named keep what `defaults` has. Nothing for anything else
// (a port named twice included).
std::optional<Ps2Plugs> parse_ps2_plugs(std::string_view text, Ps2Plugs defaults);

// The run's end in cycles: the smaller of both limits; kNever without one.
Cycle run_limit(const RunOptions& o);

}  // namespace boardsim
