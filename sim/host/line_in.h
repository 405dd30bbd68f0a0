// What feeds the codec's line input, from the words a user gives: a
// generator (see signal_generator.h) or the path of a sound file.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio_port.h"
#include "host/audio_file_source.h"

namespace boardsim {

// A 440 Hz tone at -6 dBFS: shows in every mode of the firmware and is
// heard, and it stays clear of clipping through the mix.
inline constexpr const char* kDefaultLineIn = "tone:440:-6";

// A generator when `source` is written as one (a file of such a name is
// reached as ./NAME), else the sound file at that path. Throws
// std::runtime_error with one line saying what is wrong: a generator that
// does not parse, a missing file, a file that is not sound.
std::unique_ptr<AudioSource> make_line_in(const std::string& source, LineInEnd end = LineInEnd::Loop);

// "loop" or "pad".
std::optional<LineInEnd> parse_line_in_end(std::string_view text);

}  // namespace boardsim
