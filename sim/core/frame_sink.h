// The display's host port: pictures of what the board shows, as RGB.
#pragma once
#include <cstdint>
#include <vector>

namespace boardsim {

// Rows top to bottom, three bytes a pixel (red, green, blue).
struct RgbImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* pixel(unsigned x, unsigned y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    uint8_t* pixel(unsigned x, unsigned y) { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Takes a picture each time the display shows a new frame (at the display's
// refresh rate of board time), for a window or a recorder.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void frame(uint64_t cycle, const RgbImage& image) = 0;
};

}  // namespace boardsim
