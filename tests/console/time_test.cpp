// The time services on the board's clock: millisecond ticks, the waits and
// their carries, setting the clock, and the order of the register reads.
#include "console_image.h"
#include "record_layout.h"

namespace boardsim::console_test {
namespace {

constexpr uint64_t kUsPerS = 1'000'000;

class Time : public ConsoleImage {
protected:
    Clock& clock() { return h.board().clock(); }
    void set_clock(uint64_t seconds, uint64_t microseconds) {
        clock().set_microseconds_since_epoch(seconds * kUsPerS + microseconds);
    }
    uint32_t record() { return sym("g_scratch"); }
    void fill_record() {
        for (uint32_t off = 0; off < 64; off += 4) h.write_word(record() + off, 0xA5A5A5A5u);
    }
    // The clock registers an access list touches, as (address, write).
    static std::vector<std::pair<uint32_t, bool>> clock_accesses(const std::vector<BusAccess>& traffic) {
        std::vector<std::pair<uint32_t, bool>> v;
        for (const BusAccess& a : traffic)
            if (a.addr == kClockUs || a.addr == kClockS) v.emplace_back(a.addr, a.write);
        return v;
    }
    // How long a wait took, in microseconds of the board's clock.
    uint64_t waited_us(const char* fn, uint32_t arg) {
        uint64_t start = clock().now_microseconds();
        call(fn, {arg});
        return clock().now_microseconds() - start;
    }
};

const std::pair<uint32_t, bool> kReadS{kClockS, false}, kReadUs{kClockUs, false};

TEST_F(Time, TimesCountsMillisecondsAndReturnsSeconds) {
    set_clock(5, 123'456);
    fill_record();
    EXPECT_EQ(call("times", {record()}), 5u);
    EXPECT_EQ(h.read_word(record() + TMS_UTIME), 5123u);
    for (uint32_t off : {TMS_STIME, TMS_CUTIME, TMS_CSTIME}) EXPECT_EQ(h.read_word(record() + off), 0u) << off;

    set_clock(4'294'967, 296'000);  // 2^32 ms: the count wraps to 0
    call("times", {record()});
    EXPECT_EQ(h.read_word(record() + TMS_UTIME), 0u);

    set_clock(77, 999'999);
    auto t = traffic_of("times", {0});
    EXPECT_EQ(h.last_run().value, 77u);
    EXPECT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadS, kReadUs}));
}

TEST_F(Time, SleepCountsMilliseconds) {
    set_clock(100, 500'000);
    uint64_t us = waited_us("sleep", 100);
    EXPECT_GE(us, 99'000u);
    EXPECT_LE(us, 100'000u);
    // Started just after a millisecond began, sleep(1) ends at the next one.
    set_clock(100, 700'001);
    EXPECT_LE(waited_us("sleep", 1), 1'000u);
}

TEST_F(Time, SleepAcrossTheMillisecondWrapEndsAtTheNextReading) {
    set_clock(4'294'967, 290'000);  // 2^32 - 6 ms
    auto t = traffic_of("sleep", {10});
    // One reading for the target, one more that ends the wait.
    EXPECT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadS, kReadUs, kReadS, kReadUs}));
    // The same start without the wrap waits it out.
    set_clock(4'294'967, 290'000);
    EXPECT_GE(waited_us("sleep", 5), 4'000u);
}

TEST_F(Time, UsleepZeroReadsNothing) {
    EXPECT_TRUE(traffic_of("usleep", {0}).empty());
}

TEST_F(Time, UsleepCarriesWholeSeconds) {
    struct {
        uint64_t start_us;
        uint32_t request;
    } cases[] = {
        {250'000, 1'000},         {900'000, 300'000},   // past the end of the second
        {400'000, 1'000'000},     {0, 999'999},
        {100'000, 2'500'000},     {600'000, 3'700'000},  // several seconds, with a carry
        {999'999, 1'000'001},
    };
    for (const auto& c : cases) {
        set_clock(50, c.start_us);
        uint64_t us = waited_us("usleep", c.request);
        EXPECT_GE(us, c.request) << c.start_us << " + " << c.request;
        EXPECT_LT(us, c.request + 100u) << c.start_us << " + " << c.request;
    }
}

TEST_F(Time, UsleepEndsAtAnyReadingPastItsTarget) {
    // Target (51, 200000); the clock jumps to (52, 0) 10 ms in.
    set_clock(50, 900'000);
    h.board().scheduler().schedule_in(10 * kCyclesPerMs, [this] { set_clock(52, 0); });
    Cycle start = h.now();
    call("usleep", {300'000});
    EXPECT_LT(h.now() - start, 11 * kCyclesPerMs);
}

TEST_F(Time, GettimeofdayReadsSecondsFirst) {
    EXPECT_TRUE(traffic_of("gettimeofday", {0, 0}).empty());
    EXPECT_EQ(h.last_run().value, 0u);

    set_clock(1'234, 567'890);
    fill_record();
    auto t = traffic_of("gettimeofday", {record(), 0});
    EXPECT_EQ(h.last_run().value, 0u);
    EXPECT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadS, kReadUs}));
    EXPECT_EQ(h.read_word(record()), 0u);  // the upper half of the 64-bit seconds
    EXPECT_EQ(h.read_word(record() + TIMEVAL_SEC_LOW), 1'234u);
    uint32_t usec = h.read_word(record() + TIMEVAL_USEC);
    EXPECT_GE(usec, 567'890u);
    EXPECT_LT(usec, 567'990u);
}

TEST_F(Time, SettimeofdayWritesMicrosecondsThenSecondsWithTheCarry) {
    struct {
        uint32_t sec, usec;
        uint32_t written_us, written_s;
    } cases[] = {{10, 2'500'000, 500'000, 12}, {7, 999'999, 999'999, 7}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        h.write_word(record(), 0);
        h.write_word(record() + TIMEVAL_SEC_LOW, c.sec);
        h.write_word(record() + TIMEVAL_USEC, c.usec);
        auto t = traffic_of("settimeofday", {record(), 0});
        EXPECT_EQ(h.last_run().value, 0u);
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const BusAccess& a : t)
            if (a.write) writes.emplace_back(a.addr, a.value);
        EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{kClockUs, c.written_us}, {kClockS, c.written_s}}))
            << c.sec << "." << c.usec;
        uint64_t now = clock().now_microseconds();
        uint64_t set = c.written_s * kUsPerS + c.written_us;
        EXPECT_GE(now, set);
        EXPECT_LT(now, set + 100);  // the clock runs on from the time set
    }
}

TEST_F(Time, GetrusageReadsMicrosecondsFirst) {
    set_clock(42, 250'000);
    fill_record();
    auto t = traffic_of("getrusage", {0, record()});
    EXPECT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadUs, kReadS, kReadUs, kReadS}));
    for (uint32_t at : {0u, static_cast<uint32_t>(RUSAGE_STIME)}) {
        EXPECT_EQ(h.read_word(record() + at), 0u) << at;
        EXPECT_EQ(h.read_word(record() + at + TIMEVAL_SEC_LOW), 42u) << at;
        uint32_t usec = h.read_word(record() + at + TIMEVAL_USEC);
        EXPECT_GE(usec, 250'000u) << at;
        EXPECT_LT(usec, 250'100u) << at;
    }
    EXPECT_EQ(h.read_word(record() + 2 * RUSAGE_STIME), 0xA5A5A5A5u);  // nothing past the record
}

}  // namespace
}  // namespace boardsim::console_test
