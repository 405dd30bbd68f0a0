// What `boardsim run` was asked to do, and the parsers for its option values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_config.h"
#include "host/run_media.h"

namespace boardsim {

struct RunOptions {
    std::string image;
    std::string uart1 = "off";          // a file path, or "off"
    std::optional<uint64_t> max_cycles;
    std::optional<double> seconds;      // of board time
    bool realtime = false;
    bool stay_after_input = false;      // piped input's end does not end the run
    bool trace_leds = false;            // print each LED word store on stderr
    BoardConfig board;
    MediaOptions media;                 // line in, line out, screenshots
};

// "zero", "0xWORD" (any C integer literal) or "random[:SEED]" (seed 1 when
// none is given, so an unseeded run is still repeatable).
std::optional<RamFill> parse_ram_fill(std::string_view text);
// "off", "warn" or "error".
std::optional<HazardMode> parse_hazard_mode(std::string_view text);
// Seconds since the epoch as a number, or "now" (the host's clock, read
// when the option is parsed).
std::optional<uint64_t> parse_clock_start(std::string_view text);

// The run's end in cycles: the smaller of both limits; kNever without one.
Cycle run_limit(const RunOptions& o);

}  // namespace boardsim
