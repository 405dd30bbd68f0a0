/*
 * Turns the text of command-line options into typed values and works out where a run stops. The
 * parsers return an empty optional for text they refuse and print nothing, leaving the message to
 * the caller. Numbers go through parse_number(), whose upper bound keeps the narrowing casts after
 * it lossless. run_limit() works on the finished options, after parsing.
 */
#include "cli/options.h"

#include <algorithm>
#include <ctime>

#include "core/number_text.h"

namespace boardsim {

namespace {

std::optional<uint64_t> parse_number(std::string_view text, uint64_t max) {
    WholeNumber n = parse_whole_number(text, max);
    if (!n.ok) return std::nullopt;
    return n.value;
}

}  // namespace

std::optional<RamFill> parse_ram_fill(std::string_view text) {
    if (text == "zero") return RamFill::zero();
    constexpr std::string_view kRandom = "random";
    if (text.substr(0, kRandom.size()) == kRandom) {
        std::string_view rest = text.substr(kRandom.size());
        // Bare `random` uses the fixed seed 1, so it means the same as `random:1`.
        if (rest.empty()) return RamFill::random(1);
        if (rest[0] != ':') return std::nullopt;
        auto seed = parse_number(rest.substr(1), UINT64_MAX);
        if (!seed) return std::nullopt;
        return RamFill::random(*seed);
    }
    auto word = parse_number(text, UINT32_MAX);
    if (!word) return std::nullopt;
    return RamFill::pattern(static_cast<uint32_t>(*word));
}

std::optional<HazardMode> parse_hazard_mode(std::string_view text) {
    if (text == "off") return HazardMode::Off;
    if (text == "warn") return HazardMode::Warn;
    if (text == "error") return HazardMode::Error;
    return std::nullopt;
}

std::optional<uint64_t> parse_clock_start(std::string_view text) {
    if (text == "now") return static_cast<uint64_t>(std::time(nullptr));
    return parse_number(text, UINT32_MAX);  // the seconds register is one word
}

std::optional<uint16_t> parse_gdb_port(std::string_view text) {
    if (text.empty()) return uint16_t{1234};
    auto port = parse_number(text, 65535);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(*port);
}

std::optional<Ps2Plugs> parse_ps2_plugs(std::string_view text, Ps2Plugs defaults) {
    Ps2Plugs plugs = defaults;
    bool named[2] = {false, false};
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // The size test comes first so that item[0] and item[1] exist. It also refuses "0=" and
        // the empty item that a trailing comma leaves.
        if (item.size() < 3 || (item[0] != '0' && item[0] != '1') || item[1] != '=') return std::nullopt;
        unsigned port = unsigned(item[0] - '0');
        std::string_view what = item.substr(2);
        // A port named twice, as in "0=mouse,0=none", is refused; the last one does not win.
        if (named[port]) return std::nullopt;
        named[port] = true;
        if (what == "keyboard")
            plugs[port] = Ps2Plug::Keyboard;
        else if (what == "mouse")
            plugs[port] = Ps2Plug::Mouse;
        else if (what == "none")
            plugs[port] = Ps2Plug::None;
        else
            return std::nullopt;
        if (comma == std::string_view::npos) return plugs;
        text = text.substr(comma + 1);
    }
}

Cycle run_limit(const RunOptions& o) {
    Cycle limit = kNever;
    if (o.max_cycles) limit = *o.max_cycles;
    if (o.seconds) {
        // The product is truncated: 0.5 seconds at 1000000 Hz is 500000 cycles. The 1.8e19 bound
        // lies just below 2^64, so the cast cannot overflow; a longer time adds no limit of its
        // own.
        double cycles = *o.seconds * static_cast<double>(o.board.cpu_hz);
        // At least one cycle: a positive time never means "stop before starting".
        if (cycles < 1.8e19) limit = std::min(limit, std::max<Cycle>(1, static_cast<Cycle>(cycles)));
    }
    return limit;
}

}  // namespace boardsim
