// The time services on the board's clock: millisecond ticks, the waits and
// their carries, setting the clock, and the order of the register reads.
#include "console_image.h"
#include "record_layout.h"

namespace boardsim::console_test {
namespace {

constexpr uint64_t kUsPerS = 1'000'000;
constexpr uint32_t kGuard = 0xA5A5A5A5u;
constexpr uint32_t kGuardWords = 4;

class Time : public ConsoleImage {
protected:
    Clock& clock() { return h.board().clock(); }
    void set_clock(uint64_t seconds, uint64_t microseconds) {
        clock().set_microseconds_since_epoch(seconds * kUsPerS + microseconds);
    }
    uint32_t record() { return sym("g_scratch"); }
    void fill_record() {
        for (uint32_t off = 0; off < 64; off += 4) h.write_word(record() + off, kGuard);
    }
    // A record inside guard words: kGuardWords words of kGuard before it and
    // the rest of the 64 bytes after it.
    uint32_t guarded_record() {
        fill_record();
        return record() + 4 * kGuardWords;
    }
    // The bytes of the guards before a record of `size` bytes, the record
    // and kGuardWords guard words after it.
    std::vector<uint8_t> guarded_bytes(uint32_t rec, uint32_t size) {
        return h.read_bytes(rec - 4 * kGuardWords, size + 8 * kGuardWords);
    }
    // What guarded_bytes must read: the guards around the record's words,
    // each big-endian.
    static std::vector<uint8_t> framed(std::vector<uint32_t> fields) {
        std::vector<uint32_t> words(kGuardWords, kGuard);
        words.insert(words.end(), fields.begin(), fields.end());
        words.insert(words.end(), kGuardWords, kGuard);
        std::vector<uint8_t> bytes;
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
        return bytes;
    }
    // The values a call read from the clock registers, in order.
    static std::vector<uint32_t> clock_values(const std::vector<BusAccess>& traffic) {
        std::vector<uint32_t> v;
        for (const BusAccess& a : traffic)
            if (!a.write && (a.addr == kClockUs || a.addr == kClockS)) v.push_back(a.value);
        return v;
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

TEST_F(Time, UsleepZeroReadsNothing) { EXPECT_TRUE(traffic_of("usleep", {0}).empty()); }

TEST_F(Time, UsleepCarriesWholeSeconds) {
    struct {
        uint64_t start_us;
        uint32_t request;
    } cases[] = {
        {250'000, 1'000},     {900'000, 300'000},  // past the end of the second
        {400'000, 1'000'000}, {0, 999'999},
        {100'000, 2'500'000}, {600'000, 3'700'000},  // several seconds, with a carry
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

TEST_F(Time, GettimeofdayWithoutARecordReadsNothing) {
    EXPECT_TRUE(traffic_of("gettimeofday", {0, 0}).empty());
    EXPECT_EQ(h.last_run().value, 0u);
}

// Each service fills the C library's record with 32-bit fields: struct
// timeval is tv_sec, tv_usec (8 bytes), struct rusage is ru_utime, ru_stime
// (16 bytes), struct tms four tick counts. The record sits between guard
// words; every byte of the guards and the record is checked, the fields
// holding exactly the values the service read from the clock.
TEST_F(Time, ServicesWriteExactlyTheFieldsOfTheirRecords) {
    set_clock(1'234, 567'890);
    uint32_t tv = guarded_record();
    auto t = traffic_of("gettimeofday", {tv, 0});
    EXPECT_EQ(h.last_run().value, 0u);
    ASSERT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadS, kReadUs}));
    std::vector<uint32_t> r = clock_values(t);
    EXPECT_EQ(r[0], 1'234u);
    EXPECT_GE(r[1], 567'890u);
    EXPECT_LT(r[1], 567'990u);
    EXPECT_EQ(guarded_bytes(tv, 8), framed({r[0], r[1]})) << "gettimeofday";

    set_clock(42, 250'000);
    uint32_t ru = guarded_record();
    t = traffic_of("getrusage", {0, ru});
    ASSERT_EQ(clock_accesses(t), (std::vector<std::pair<uint32_t, bool>>{kReadUs, kReadS, kReadUs, kReadS}));
    r = clock_values(t);
    EXPECT_EQ(r[1], 42u);
    EXPECT_EQ(guarded_bytes(ru, 16), framed({r[1], r[0], r[3], r[2]})) << "getrusage";

    set_clock(5, 123'456);
    uint32_t tms = guarded_record();
    t = traffic_of("times", {tms});
    EXPECT_EQ(h.last_run().value, 5u);
    r = clock_values(t);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(guarded_bytes(tms, 16), framed({r[0] * 1000 + r[1] / 1000, 0, 0, 0})) << "times";
}

// settimeofday takes tv_sec from the record's first word and tv_usec from
// its second; the guard words around it are never read as fields.
TEST_F(Time, SettimeofdayWritesMicrosecondsThenSecondsWithTheCarry) {
    struct {
        uint32_t sec, usec;
        uint32_t written_us, written_s;
    } cases[] = {{10, 2'500'000, 500'000, 12}, {7, 999'999, 999'999, 7}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        uint32_t tv = guarded_record();
        h.write_word(tv, c.sec);
        h.write_word(tv + 4, c.usec);
        auto t = traffic_of("settimeofday", {tv, 0});
        EXPECT_EQ(h.last_run().value, 0u);
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const BusAccess& a : t)
            if (a.write) writes.emplace_back(a.addr, a.value);
        EXPECT_EQ(writes,
                  (std::vector<std::pair<uint32_t, uint32_t>>{{kClockUs, c.written_us}, {kClockS, c.written_s}}))
            << c.sec << "." << c.usec;
        uint64_t now = clock().now_microseconds();
        uint64_t set = c.written_s * kUsPerS + c.written_us;
        EXPECT_GE(now, set);
        EXPECT_LT(now, set + 100);  // the clock runs on from the time set
    }
}

}  // namespace
}  // namespace boardsim::console_test
