// What `boardsim run` was asked to do, and the parsers for its option values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board_config.h"

namespace boardsim {

struct RunOptions {
    std::string image;
    std::string uart1 = "off";          // a file path, or "off"
    std::optional<uint64_t> max_cycles;
    std::optional<double> seconds;      // of board time
    bool realtime = false;
    bool trace_leds = false;            // print each LED word store on stderr
    BoardConfig board;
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

// The run's end in cycles: the smaller of both limits; kNever without one.
Cycle run_limit(const RunOptions& o);

}  // namespace boardsim
