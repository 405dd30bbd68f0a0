// The C runtime as application code meets it, on the clib image
// (firmware/tests/clib): globals named like the library's private state,
// the full formatted I/O against the host's own, atomics from main and an
// interrupt handler, and nested functions through their trampolines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_sequence.h"
#include "libsys_image.h"

namespace boardsim::libsys_test {
namespace {

class Clib : public LibsysImage {
protected:
    Clib() : LibsysImage(test::checked_config(), CLIB_TEST_IMAGE, "clib_test_idle") {}

    uint32_t text(const std::string& s, uint32_t offset = 0) {
        uint32_t at = sym("g_text") + offset;
        h.write_bytes(at, s.c_str(), s.size() + 1);
        return at;
    }
    uint64_t read_u64(uint32_t at) { return (uint64_t{h.read_word(at)} << 32) | h.read_word(at + 4); }
    std::vector<uint32_t> words(const char* name, uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(h.read_word(sym(name) + 4 * i));
        return v;
    }
};

// ---- the application's own names ------------------------------------------

// The application defines mode, extended, nextrelease and heap_end; the
// image links, and the library's decoder, heap and break keep to theirs.
TEST_F(Clib, ApplicationGlobalsNamedLikeLibraryStateStayTheApplications) {
    EXPECT_EQ(boot_output,
              "clib test: mode 1 extended 2 nextrelease 3 heap_end 0x12345678\r\n"
              "block above _end, keys -1 A\r\n");
    // By name, the harness finds the application's globals.
    EXPECT_EQ(h.read_word(sym("mode")), 1u);
    EXPECT_EQ(h.read_word(sym("extended")), 2u);
    EXPECT_EQ(h.read_word(sym("nextrelease")), 3u);
    EXPECT_EQ(h.read_word(sym("heap_end")), 0x12345678u);
    uint32_t brk = call("sbrk", {0});
    EXPECT_GT(brk, sym("_end"));
    EXPECT_EQ(call("sbrk", {16}), brk);
    EXPECT_EQ(h.read_word(sym("heap_end")), 0x12345678u);
}

// ---- formatted I/O ----------------------------------------------------------

enum class Kind { Int, LongLong, IntMax, Size, Ptrdiff, Double, String };

struct FormatCase {
    const char* fmt;
    Kind kind;
    int64_t i = 0;
    double d = 0;
    const char* s = "";
};

std::string host_format(const FormatCase& c) {
    char buf[256];
    switch (c.kind) {
        case Kind::Int: std::snprintf(buf, sizeof buf, c.fmt, static_cast<int>(c.i)); break;
        case Kind::LongLong: std::snprintf(buf, sizeof buf, c.fmt, static_cast<long long>(c.i)); break;
        case Kind::IntMax: std::snprintf(buf, sizeof buf, c.fmt, static_cast<intmax_t>(c.i)); break;
        case Kind::Size: std::snprintf(buf, sizeof buf, c.fmt, static_cast<size_t>(static_cast<uint32_t>(c.i))); break;
        case Kind::Ptrdiff:
            std::snprintf(buf, sizeof buf, c.fmt, static_cast<ptrdiff_t>(static_cast<int32_t>(c.i)));
            break;
        case Kind::Double: std::snprintf(buf, sizeof buf, c.fmt, c.d); break;
        case Kind::String: std::snprintf(buf, sizeof buf, c.fmt, c.s); break;
    }
    return buf;
}

constexpr int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;

// C99's length modifiers and conversions, long long, floating point: the
// image's snprintf gives what the host's gives, text and length.
TEST_F(Clib, FormattedOutputMatchesTheHost) {
    const FormatCase cases[] = {
        {"%hhd", Kind::Int, 300},
        {"%hhu", Kind::Int, -1},
        {"%hhx", Kind::Int, 0x1234},
        {"%hd", Kind::Int, 70000},
        {"%+d", Kind::Int, 42},
        {"[%05d]", Kind::Int, -42},
        {"[%-6d]", Kind::Int, 7},
        {"%#o", Kind::Int, 8},
        {"%#x", Kind::Int, 0xBEEF},
        {"%c", Kind::Int, 'A'},
        {"100%%", Kind::Int, 0},
        {"%lld", Kind::LongLong, kMin64},
        {"%lld", Kind::LongLong, -1234567890123},
        {"%llu", Kind::LongLong, -1},
        {"%llx", Kind::LongLong, 0x0123456789ABCDEF},
        {"%#llX", Kind::LongLong, 0x0123456789ABCDEF},
        {"[%020lld]", Kind::LongLong, kMax64},
        {"%lli", Kind::LongLong, 4294967296},
        {"%jd", Kind::IntMax, kMax64},
        {"%jx", Kind::IntMax, -2},
        {"%zu", Kind::Size, 4000000000},
        {"%zx", Kind::Size, 0xDEADBEEF},
        {"%td", Kind::Ptrdiff, -5},
        {"%f", Kind::Double, 0, 3.14159},
        {"%.3e", Kind::Double, 0, -12345.678},
        {"%g", Kind::Double, 0, 1e-5},
        {"%G", Kind::Double, 0, 1e100},
        {"[%10.4f]", Kind::Double, 0, 2.5},
        {"%.0f", Kind::Double, 0, 0.5},
        {"%a", Kind::Double, 0, 1.0},
        {"%s", Kind::String, 0, 0, "board"},
        {"%.3s", Kind::String, 0, 0, "board"},
        {"[%8s]", Kind::String, 0, 0, "board"},
    };
    for (const FormatCase& c : cases) {
        uint32_t fmt = text(c.fmt);
        uint32_t hi = static_cast<uint32_t>(static_cast<uint64_t>(c.i) >> 32), lo = static_cast<uint32_t>(c.i);
        uint32_t n = 0;
        switch (c.kind) {
            case Kind::Int: n = call("format_int", {fmt, lo}); break;
            case Kind::LongLong: n = call("format_long_long", {fmt, hi, lo}); break;
            case Kind::IntMax: n = call("format_intmax", {fmt, hi, lo}); break;
            case Kind::Size: n = call("format_size", {fmt, lo}); break;
            case Kind::Ptrdiff: n = call("format_ptrdiff", {fmt, lo}); break;
            case Kind::Double: {
                uint64_t bits;
                std::memcpy(&bits, &c.d, sizeof bits);
                n = call("format_double", {fmt, static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)});
                break;
            }
            case Kind::String: n = call("format_string", {fmt, text(c.s, 64)}); break;
        }
        std::string expected = host_format(c);
        EXPECT_EQ(h.read_cstring(sym("g_out")), expected) << c.fmt;
        EXPECT_EQ(n, expected.size()) << c.fmt;
    }
}

TEST_F(Clib, PrintfOfLongLongReachesTheConsole) {
    call("print_long_long", {text("big %lld\n"), 0x80000000u, 0});
    EXPECT_EQ(h.take_output(), "big -9223372036854775808\r\n");
}

struct ScanCase {
    const char* fmt;
    int kind;  // scan_one's: 0 signed char, 1 long long, 2 intmax_t, 3 size_t
    const char* input;
};

int64_t host_scan(const ScanCase& c, int* count) {
    switch (c.kind) {
        case 0: {
            signed char v = 0;
            *count = std::sscanf(c.input, c.fmt, &v);
            return v;
        }
        case 1: {
            long long v = 0;
            *count = std::sscanf(c.input, c.fmt, &v);
            return v;
        }
        case 2: {
            intmax_t v = 0;
            *count = std::sscanf(c.input, c.fmt, &v);
            return v;
        }
        default: {
            size_t v = 0;
            *count = std::sscanf(c.input, c.fmt, &v);
            return static_cast<int64_t>(v);
        }
    }
}

TEST_F(Clib, FormattedInputMatchesTheHost) {
    const ScanCase cases[] = {
        {"%hhd", 0, "-12"},
        {"%hhd", 0, "300"},
        {"%lld", 1, "-9223372036854775808"},
        {"%lld", 1, "  123456789012 rest"},
        {"%llx", 1, "fedcba9876543210"},
        {"%jd", 2, "-77777777777"},
        {"%zu", 3, "4000000000"},
    };
    for (const ScanCase& c : cases) {
        text(c.input);
        uint32_t fmt = text(c.fmt, 64);
        int32_t n = static_cast<int32_t>(call("scan_one", {fmt, static_cast<uint32_t>(c.kind)}));
        int host_count = 0;
        int64_t expected = host_scan(c, &host_count);
        EXPECT_EQ(n, host_count) << c.fmt << " " << c.input;
        EXPECT_EQ(static_cast<int64_t>(read_u64(sym("g_scanned"))), expected) << c.fmt << " " << c.input;
    }
}

// ---- atomics ----------------------------------------------------------------

// Main and the timer's handler both add to a counter of each size through
// __atomic_fetch_add; with a handler every 997 cycles some land inside
// main's additions, and none of them may be lost.
TEST_F(Clib, AtomicAdditionsFromMainAndAnInterruptHandlerAllCount) {
    constexpr uint32_t kIterations = 20000;
    constexpr uint64_t kStep64 = 0x0000000100000001ull;
    RunResult r = h.call("atomic_counter_probe", {kIterations, 997}, 2'000'000'000);
    ASSERT_TRUE(r) << r.describe();
    uint32_t runs = r.value;
    EXPECT_GT(runs, 1000u);  // the handler ran often enough to meet main mid-operation
    const uint64_t total = kIterations + runs;
    EXPECT_EQ(h.read_word(sym("g_handler_runs")), runs);
    EXPECT_EQ(h.read_bytes(sym("g_count8"), 1)[0], total & 0xFF);
    std::vector<uint8_t> c16 = h.read_bytes(sym("g_count16"), 2);
    EXPECT_EQ((c16[0] << 8) | c16[1], total & 0xFFFF);
    EXPECT_EQ(h.read_word(sym("g_count32")), total);
    EXPECT_EQ(read_u64(sym("g_count64")), total * kStep64);
}

// Every operation of every size gives what the host's own atomics give.
TEST_F(Clib, AtomicOperationsOfEverySizeMatchTheHost) {
    call("atomic_sequence_probe");
    auto host = [](auto x) {
        std::vector<uint64_t> results;
        atomic_sequence(&x, [&results](uint64_t v) { results.push_back(v); });
        return results;
    };
    const std::vector<uint64_t> expected[4] = {host(uint8_t{0}), host(uint16_t{0}), host(uint32_t{0}),
                                               host(uint64_t{0})};
    for (uint32_t slot = 0; slot < 4; ++slot) {
        ASSERT_EQ(h.read_word(sym("g_seq_count") + 4 * slot), expected[slot].size());
        for (uint32_t i = 0; i < expected[slot].size(); ++i)
            EXPECT_EQ(read_u64(sym("g_seq_results") + 8 * (64 * slot + i)), expected[slot][i])
                << (1u << slot) << "-byte object, result " << i;
    }
}

TEST_F(Clib, AtomicCallsForOtherSizesCopyTheWholeObject) {
    uint32_t triple = sym("g_triple");
    for (uint32_t i = 0; i < 3; ++i) h.write_word(triple + 4 * i, 0x11u * (i + 1));
    call("atomic_generic_probe");
    const std::vector<uint32_t> original = {0x11, 0x22, 0x33};
    EXPECT_EQ(words("g_triple_loaded", 3), original);
    EXPECT_EQ(words("g_triple_swapped", 3), original);
    EXPECT_EQ(words("g_triple", 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(words("g_triple_expected", 3), (std::vector<uint32_t>{1, 2, 3}));  // the failed compare's
    // The first compare held, the second did not; 8 bytes are lock-free, 12 not.
    EXPECT_EQ(words("g_triple_results", 4), (std::vector<uint32_t>{1, 0, 1, 0}));
}

// ---- trampolines and _flush_cache ------------------------------------------

constexpr unsigned kIcacheLine = 0x21, kDcacheLine = 0x23;
constexpr unsigned kTR = 31;

// _flush_cache(addr, nbytes, which) invalidates every word of the range in
// the caches `which` names (1 instruction, 2 data, 3 both), the last one
// last; other bits are refused.
TEST_F(Clib, FlushCacheInvalidatesEveryWordOfTheRange) {
    struct {
        uint32_t addr, nbytes, which;
        uint32_t result, icache, dcache, last;
    } cases[] = {
        {0x40100002u, 6, 1, 0, 2, 0, 0x40100004u}, {0x40100000u, 8, 3, 0, 2, 2, 0x40100004u},
        {0x40100003u, 1, 2, 0, 0, 1, 0x40100000u}, {0x40100000u, 0, 3, 0, 0, 0, 0},
        {0x40100000u, 4, 4, 0xFFFFFFFFu, 0, 0, 0},
    };
    for (const auto& c : cases) {
        h.cpu().set_cp0(kTR, 0);
        uint64_t i0 = h.cpu().cache_ops(kIcacheLine), d0 = h.cpu().cache_ops(kDcacheLine);
        EXPECT_EQ(call("_flush_cache", {c.addr, c.nbytes, c.which}), c.result) << hex8(c.addr);
        EXPECT_EQ(h.cpu().cache_ops(kIcacheLine) - i0, c.icache) << hex8(c.addr);
        EXPECT_EQ(h.cpu().cache_ops(kDcacheLine) - d0, c.dcache) << hex8(c.addr);
        EXPECT_EQ(h.cpu().cp0(kTR), c.last) << hex8(c.addr);
    }
}

// A nested function called through a pointer runs through the trampoline
// GCC writes on the stack, after _flush_cache has made the caches forget
// the words it wrote over.
TEST_F(Clib, NestedFunctionThroughAPointerRunsItsTrampoline) {
    const uint32_t sp = 0x7FFF0000u;
    ASSERT_TRUE(enter("nested_probe", {40}, sp, "_flush_cache")) << h.last_run().describe();
    uint32_t addr = h.reg(4), nbytes = h.reg(5);
    EXPECT_EQ(h.reg(6), 3u);  // both caches
    EXPECT_LT(addr, sp);  // in nested_probe's frame
    EXPECT_GT(addr, sp - 256);
    EXPECT_GE(nbytes, 16u);  // at least four instructions
    uint64_t i0 = h.cpu().cache_ops(kIcacheLine);
    ASSERT_TRUE(h.run_to_symbol("clib_test_idle")) << h.last_run().describe();
    EXPECT_EQ(h.reg(2), 81u);  // 1 + 40 + 40
    uint32_t first = addr & ~3u, last = (addr + nbytes - 1) & ~3u;
    EXPECT_EQ(h.cpu().cache_ops(kIcacheLine) - i0, (last - first) / 4 + 1);
    EXPECT_EQ(call("nested_probe", {static_cast<uint32_t>(-3)}), static_cast<uint32_t>(-5));
}

}  // namespace
}  // namespace boardsim::libsys_test
