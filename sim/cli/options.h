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
    bool window = false;  // --window
    bool sound = false;  // line out on the host's sound device
    bool capture = false;  // line in from the host's capture device
};

struct RunOptions {
    std::string image;
    std::string uart1 = "off";  // a file path, or "off"
    std::optional<uint64_t> max_cycles;
    std::optional<double> seconds;  // of board time
    bool realtime = false;
    bool stay_after_input = false;  // piped input's end does not end the run
    bool trace_leds = false;  // print each LED word store on stderr
    bool screen_echo = false;  // the text screen's lines on stderr
    std::optional<uint16_t> gdb_port;  // serve a debugger on 127.0.0.1 (0: any free port)
    bool gdb_wait = false;  // stand still before the first instruction until one attaches
    std::string profile_file;  // --profile: written at the end ("" none)
    std::string coverage_file;  // --coverage: written at the end ("" none)
    BoardConfig board;
    MediaOptions media;  // line in, line out, screenshots
    // Nothing is plugged in unless asked; with --window, a keyboard on port
    // 0 and a mouse on port 1 unless --ps2 says otherwise.
    Ps2Plugs ps2 = {Ps2Plug::None, Ps2Plug::None};
    DeskOptions desk;
};

// "zero", "0xWORD" (or the word in decimal) or "random[:SEED]" (seed 1 when
// none is given, so an unseeded run is still repeatable). Numbers are read
// by parse_whole_number (core/number_text.h): decimal unless written 0x.
std::optional<RamFill> parse_ram_fill(std::string_view text);
// "off", "warn" or "error".
std::optional<HazardMode> parse_hazard_mode(std::string_view text);
// Seconds since the epoch as a number, or "now" (the host's clock, read
// when the option is parsed).
std::optional<uint64_t> parse_clock_start(std::string_view text);

// "--gdb" without a value (the default port, 1234) or a port number 0..65535.
std::optional<uint16_t> parse_gdb_port(std::string_view text);

// "PORT=WHAT[,PORT=WHAT]" with PORT 0 or 1 and WHAT keyboard, mouse or
// none; ports not named keep what `defaults` has. Nothing for anything else
// (a port named twice included).
std::optional<Ps2Plugs> parse_ps2_plugs(std::string_view text, Ps2Plugs defaults);

// The run's end in cycles: the smaller of both limits; kNever without one.
Cycle run_limit(const RunOptions& o);

}  // namespace boardsim
