// One `boardsim run`: the board, the image, the terminal and the files,
// until the firmware halts, a limit passes or the user quits.
#pragma once
#include "cli/options.h"

namespace boardsim {

// Returns the process exit status: 0 for a halt, a reached limit or a quit;
// 1 for a hazard in error mode; 2 when the image cannot be run.
int run_session(const RunOptions& options);

}  // namespace boardsim
