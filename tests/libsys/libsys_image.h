// The libsys test image booted in the emulator up to libsys_test_idle, from
// where a test calls library functions by symbol.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace boardsim::libsys_test {

constexpr uint32_t kStatusIEc = 0x1, kStatusKUc = 0x2;

inline std::string hex8(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

inline BoardConfig fast_console_config() {
    BoardConfig c;
    c.hazards = HazardMode::Error;
    return c;
}

class LibsysImage : public ::testing::Test {
protected:
    explicit LibsysImage(const BoardConfig& config = fast_console_config()) : h(config) {}

    void SetUp() override {
        h.load_elf(image_path());
        before_boot();
        ASSERT_TRUE(h.run_to_symbol(idle_symbol())) << h.last_run().describe();
        boot_output = h.take_output();
    }
    // The image, and the idle loop its main ends in, from where a test
    // calls in; the fixture of another image on the same library gives its own.
    virtual const char* image_path() const { return LIBSYS_TEST_IMAGE; }
    virtual const char* idle_symbol() const { return "libsys_test_idle"; }
    // Runs before the first instruction (queue input, enable the log...).
    virtual void before_boot() {}

    uint32_t sym(const char* name) { return h.address_of(name); }

    uint32_t call(const char* fn, std::initializer_list<uint32_t> args = {}) {
        RunResult r = h.call(fn, args);
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return r.value;
    }

    // Enters fn with the given arguments and stack pointer, returning to the
    // idle loop, and runs until the pc reaches `stop` (a symbol).
    RunResult enter(const char* fn, std::vector<uint32_t> args, uint32_t sp, const char* stop) {
        for (size_t i = 0; i < args.size(); ++i) h.set_reg(4 + static_cast<unsigned>(i), args[i]);
        h.set_reg(29, sp);
        h.set_reg(31, sym(idle_symbol()));
        h.cpu().set_pc(sym(fn));
        return h.run_to_symbol(stop);
    }

    // Calls fn with any number of word arguments (o32: the fifth and later
    // on the stack above the argument save area) from a fresh stack, back
    // to the idle loop; returns v0.
    uint32_t call_with_stack_args(const char* fn, std::vector<uint32_t> args, uint32_t sp = 0x7FFF0000u) {
        for (size_t i = 4; i < args.size(); ++i) h.write_word(sp + 16 + 4 * static_cast<uint32_t>(i - 4), args[i]);
        args.resize(std::min<size_t>(args.size(), 4));
        RunResult r = enter(fn, args, sp, idle_symbol());
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return h.reg(2);
    }

    // A zero-terminated string in the image's scratch buffer.
    uint32_t scratch_string(const std::string& s) {
        uint32_t at = sym("g_scratch");
        h.write_bytes(at, s.c_str(), s.size() + 1);
        return at;
    }

    // The device accesses of one call, with the access log on only for it.
    std::vector<BusAccess> traffic_of(const char* fn, std::initializer_list<uint32_t> args = {}) {
        RunResult r;
        std::vector<BusAccess> log = h.call_traffic(fn, args, &r);
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return log;
    }

    Harness h;
    std::string boot_output;
};

}  // namespace boardsim::libsys_test
