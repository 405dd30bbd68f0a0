// A firmware test image booted in the emulator up to its idle symbol, from
// where a test calls the firmware's functions by symbol.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace boardsim::test {

// The images run with the hazard checker in error mode: a hazard in the
// code under test fails the test.
inline BoardConfig checked_config() {
    BoardConfig c;
    c.hazards = HazardMode::Error;
    return c;
}

class ImageFixture : public ::testing::Test {
protected:
    ImageFixture(std::string image, std::string idle_symbol, const BoardConfig& config = checked_config())
        : h(config), image_(std::move(image)), idle_(std::move(idle_symbol)) {}

    void SetUp() override {
        h.load_elf(image_);
        before_boot();
        ASSERT_TRUE(h.run_to_symbol(idle_)) << h.last_run().describe();
        boot_output = h.take_output();
    }
    // Runs before the first instruction (queue input, enable the log...).
    virtual void before_boot() {}

    const std::string& idle_symbol() const { return idle_; }
    uint32_t sym(const char* name) { return h.address_of(name); }

    // Calls fn with up to four word arguments, back to the idle loop; v0.
    uint32_t call(const char* fn, std::initializer_list<uint32_t> args = {}) {
        RunResult r = h.call(fn, args);
        EXPECT_TRUE(r) << fn << ": " << r.describe();
        return r.value;
    }
    int32_t call_signed(const char* fn, std::initializer_list<uint32_t> args = {}) {
        return static_cast<int32_t>(call(fn, args));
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

private:
    std::string image_;
    std::string idle_;
};

}  // namespace boardsim::test
