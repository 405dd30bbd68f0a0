// Pictures to PNG files (libpng), written whole or not at all.
#pragma once
#include <string>

#include "core/frame_sink.h"

namespace boardsim {

// Writes an 8-bit RGB PNG of the image under a temporary name and renames
// it onto `path`. Throws std::runtime_error with one line naming the path
// on failure (nothing is left behind then).
void write_png(const std::string& path, const RgbImage& image);

}  // namespace boardsim
