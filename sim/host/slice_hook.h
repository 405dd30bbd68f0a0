// Something the run loop asks in after each slice of board time: a window
// that shows the board and feeds it the user's keys.
#pragma once
#include <cstdint>

namespace boardsim {

class SliceHook {
public:
    virtual ~SliceHook() = default;
    // Board time has reached `cycle`. False when the user has ended the run
    // (closed the window).
    virtual bool after_slice(uint64_t cycle) = 0;
};

}  // namespace boardsim
