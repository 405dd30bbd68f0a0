/*
 * Chooses what feeds line in from the text a user gives, and turns the word for a sound file's end
 * into its LineInEnd.
 */
#include "host/line_in.h"

#include <stdexcept>

#include "host/signal_generator.h"

namespace boardsim {

std::unique_ptr<AudioSource> make_line_in(const std::string& source, LineInEnd end) {
    if (looks_like_signal_spec(source)) {
        auto spec = parse_signal_spec(source);
        // A bad signal stops here and is not tried as a path; `end` matters only to files.
        if (!spec)
            throw std::runtime_error("'" + source + "' is not a signal: use " + kSignalSpecForms +
                                     " (HZ up to 24000, DBFS up to 0)");
        return std::make_unique<SignalGenerator>(*spec);
    }
    return std::make_unique<AudioFileSource>(source, end);
}

std::optional<LineInEnd> parse_line_in_end(std::string_view text) {
    if (text == "loop") return LineInEnd::Loop;
    if (text == "pad") return LineInEnd::Pad;
    return std::nullopt;
}

}  // namespace boardsim
