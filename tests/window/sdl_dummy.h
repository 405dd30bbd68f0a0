// Every window test runs on SDL's dummy drivers, whatever display or sound
// device the machine has: the window is drawn into memory only, and sound
// goes nowhere.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "window/board_window.h"

namespace boardsim::window_test {

inline void use_dummy_drivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

inline std::unique_ptr<BoardWindow> open_window() {
    use_dummy_drivers();
    std::string error;
    std::unique_ptr<BoardWindow> w = BoardWindow::open("boardsim test", error);
    EXPECT_TRUE(w) << error;
    return w;
}

}  // namespace boardsim::window_test
