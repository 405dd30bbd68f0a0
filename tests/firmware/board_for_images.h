// The board the image tests run on: hazards are errors (the image must be
// safe on an R3000 without interlocks), and RAM starts as seeded garbage, as
// real RAM does at power-on, so an image that relies on zeroed memory fails.
#pragma once
#include "board/board_config.h"
#include "cpu/cpu.h"

namespace boardsim {

inline BoardConfig board_for_images() {
    BoardConfig config;
    config.hazards = HazardMode::Error;
    config.ram_fill = RamFill::random(0x5EED);
    return config;
}

}  // namespace boardsim
