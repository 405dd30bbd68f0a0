// libFuzzer target: the line-in generator specs on any text. A spec that is
// accepted keeps to the documented ranges, and its generator gives frames
// within its level at every codec rate; nothing crashes or hangs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/signal_generator.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardsim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<SignalSpec> spec = parse_signal_spec(text);
    if (!spec) return 0;
    check(looks_like_signal_spec(text));
    check(std::isfinite(spec->dbfs) && spec->dbfs <= 0);
    if (spec->kind == SignalSpec::Kind::Tone || spec->kind == SignalSpec::Kind::Sweep)
        check(spec->hz > 0 && spec->hz <= 24000);
    // The level bounds every sample (a little slack for rounding).
    const double peak = std::pow(10.0, spec->dbfs / 20.0) * 2147483647.0 + 2.0;
    SignalGenerator gen(*spec);
    for (unsigned rate : {8000u, 44100u, 48000u}) {
        gen.set_rate(rate);
        for (int i = 0; i < 64; ++i) {
            const AudioFrame f = gen.next(0);
            check(std::fabs(double(f.left)) <= peak && std::fabs(double(f.right)) <= peak);
        }
    }
    return 0;
}
