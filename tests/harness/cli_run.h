// Running the boardsim command as a user does, for the CLI tests: the
// arguments through the shell, standard input from a file, and what the
// run printed and its exit status. Scratch files live under SCRATCH_DIR in
// the build tree, one set per test so that ctest -j runs them side by side.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cli {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::string image(const char* name) { return std::string(IMAGE_DIR) + "/" + name + ".elf"; }

// A path of the running test's own.
inline std::string temp_path(const std::string& what) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::create_directories(SCRATCH_DIR);
    return std::string(SCRATCH_DIR) + "/" + t->test_suite_name() + "." + t->name() + "_" + what;
}

// Every run is ended by a kill after this long, so that a fault shows as a
// failure (status -1 or 137), never as a hung suite.
constexpr int kBoundSeconds = 60;

// `boardsim ARGS` (ARGS as a shell would split them).
inline CliRun run_boardsim(const std::string& args, const std::string& input = "",
                           const std::string& environment = "") {
    const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
    std::ofstream(in, std::ios::binary) << input;
    std::string cmd = environment + " timeout -s KILL " + std::to_string(kBoundSeconds) + " " +
                      std::string(BOARDSIM_PATH) + " " + args + " <" + in + " >" + out + " 2>" + err;
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// `boardsim run ARGS`.
inline CliRun run_cli(const std::string& args, const std::string& input = "") {
    return run_boardsim("run " + args, input);
}

}  // namespace cli
