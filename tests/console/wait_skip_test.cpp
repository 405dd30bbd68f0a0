// The library's waits on the real image, run with wait loops skipped and
// with none skipped: the same results at the same cycle, the same device
// reads in the access log (cycle and value) and the same count of empty
// polls the UART saw; and the skipping board skipped most of the wait.
#include "console_image.h"

namespace boardsim::console_test {
namespace {

// A board booted to the image's idle point.
struct Booted {
    explicit Booted(HazardMode hazards) : h(config(hazards)) {
        h.load_elf(CONSOLE_TEST_IMAGE);
        EXPECT_TRUE(h.run_to_symbol("console_test_idle")) << h.last_run().describe();
    }
    static BoardConfig config(HazardMode hazards) {
        BoardConfig c;
        c.hazards = hazards;
        return c;
    }
    Harness h;
};

struct Outcome {
    int32_t value;
    Cycle cycles;
    std::vector<BusAccess> log;
    uint64_t empty_polls[2];
    uint64_t skipped;
};

TEST(WaitSkip, WaitsEndAsIfEveryIterationRan) {
    struct Case {
        const char* what;
        const char* fn;
        uint32_t arg;
        Cycle byte_after;  // a byte for UART `arg` arrives this long after the call starts; 0: none
    };
    const Case cases[] = {
        {"sleep(3) on the clock", "sleep", 3, 0},
        {"usleep(2500) on the clock", "usleep", 2500, 0},
        {"readchar on UART 0", "readchar", 0, 7 * kCyclesPerMs},
        {"readchar on UART 1", "readchar", 1, 3 * kCyclesPerMs},
    };
    for (const Case& c : cases) {
        for (HazardMode hazards : {HazardMode::Error, HazardMode::Off}) {
            Outcome out[2];
            for (bool skip : {false, true}) {
                Booted fresh(hazards);
                Harness& b = fresh.h;
                b.cpu().set_wait_loop_skipping(skip);
                const uint64_t skipped_before = b.cpu().wait_loop_cycles_skipped();
                const Cycle start = b.now();
                if (c.byte_after) {
                    const unsigned port = c.arg;
                    b.board().scheduler().schedule_in(c.byte_after, [&b, port] { b.send("q", port); });
                }
                b.enable_access_log(true);
                Outcome& o = out[skip];
                RunResult r = b.call(c.fn, {c.arg});
                ASSERT_TRUE(r) << c.what << ": " << r.describe();
                o.value = int32_t(r.value);
                o.cycles = b.now() - start;
                o.log = b.access_log();
                o.empty_polls[0] = b.board().uart(0).empty_polls();
                o.empty_polls[1] = b.board().uart(1).empty_polls();
                o.skipped = b.cpu().wait_loop_cycles_skipped() - skipped_before;
            }
            const std::string what = std::string(c.what) + (hazards == HazardMode::Off ? "" : ", hazard checker on");
            EXPECT_EQ(out[0].value, out[1].value) << what;
            EXPECT_EQ(out[0].cycles, out[1].cycles) << what;
            EXPECT_EQ(out[0].empty_polls[0], out[1].empty_polls[0]) << what;
            EXPECT_EQ(out[0].empty_polls[1], out[1].empty_polls[1]) << what;
            ASSERT_EQ(out[0].log.size(), out[1].log.size()) << what;
            for (size_t i = 0; i < out[0].log.size(); ++i) {
                const BusAccess &x = out[0].log[i], &y = out[1].log[i];
                ASSERT_TRUE(x.cycle == y.cycle && x.addr == y.addr && x.value == y.value && x.write == y.write)
                    << what << ": access " << i << ": " << to_string(x) << " vs " << to_string(y);
            }
            EXPECT_EQ(out[0].skipped, 0u) << what;
            EXPECT_GT(out[1].skipped, out[1].cycles * 9 / 10) << what << ": most of the wait skipped";
            if (c.byte_after) {
                EXPECT_EQ(int8_t(out[1].value), 'q') << what;
                EXPECT_GE(out[1].cycles, c.byte_after) << what;
            }
        }
    }
}

}  // namespace
}  // namespace boardsim::console_test
