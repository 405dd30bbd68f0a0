// Bounds on values, as the wait-loop skipper proves a stretch of iterations
// with them: for each operation, operands drawn from within their bounds
// (the ends, the values next to them and random ones, the bounds random and
// about the edges of sign and carry) must give results within the bounds
// the operation gives, and a comparison it calls decided must come out so
// for every one of them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpu/value_bounds.h"
#include "support/mips_encode.h"

namespace boardsim {
namespace {

using namespace enc;

bool within(uint32_t v, Bounds b) { return v >= b.least && v <= b.greatest; }

class BoundsSource {
public:
    Bounds next() {
        // clang-format off
        static const uint32_t kEdges[] = {0, 1, 2, 999, 1000, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFE,
                                          0x7FFFFFFF, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        // clang-format on
        const unsigned kind = rng_() % 4;
        const uint32_t base = kind == 0 ? uint32_t(rng_()) : kEdges[rng_() % std::size(kEdges)];
        const uint32_t width = kind == 3 ? uint32_t(rng_()) : uint32_t(rng_() % (kind == 1 ? 4 : 3000));
        const uint32_t lo = rng_() % 2 ? base : base - std::min(base, width);
        const uint32_t hi = uint64_t(lo) + width > 0xFFFFFFFFu ? 0xFFFFFFFFu : lo + width;
        return {lo, hi};
    }
    std::vector<uint32_t> samples(Bounds b) {
        std::vector<uint32_t> v = {b.least, b.greatest};
        if (b.least < b.greatest) v.insert(v.end(), {b.least + 1, b.greatest - 1});
        for (int i = 0; i < 6; ++i)
            v.push_back(b.least + uint32_t(uint64_t(rng_()) % (uint64_t(b.greatest - b.least) + 1)));
        return v;
    }

private:
    std::mt19937 rng_{20261220};
};

TEST(ValueBounds, AluResultsLieWithinTheirBounds) {
    // rs = t0, rt = t1; the shifts by a constant move by 0, 5 and 31.
    // clang-format off
    const uint32_t kInsns[] = {
        addu(t2, t0, t1), subu(t2, t0, t1), addiu(t2, t0, 1000), addiu(t2, t0, -1), addiu(t2, t0, -32768),
        sll(t2, t1, 0), sll(t2, t1, 5), sll(t2, t1, 31), srl(t2, t1, 5), srl(t2, t1, 31), sra(t2, t1, 5),
        sra(t2, t1, 31), sllv(t2, t1, t0), srlv(t2, t1, t0), srav(t2, t1, t0), sltu(t2, t0, t1), slt(t2, t0, t1),
        sltiu(t2, t0, 1000), sltiu(t2, t0, -1), slti(t2, t0, -1), slti(t2, t0, 1000), and_(t2, t0, t1),
        andi(t2, t0, 0x8001), or_(t2, t0, t1), ori(t2, t0, 0x8000), xor_(t2, t0, t1), xori(t2, t0, 0xFFFF),
        nor(t2, t0, t1), lui(t2, 0x8001),
    };
    // clang-format on
    BoundsSource source;
    for (uint32_t word : kInsns) {
        const DecodedInsn d = decode(word, 0x40001000u);
        for (int round = 0; round < 300; ++round) {
            const Bounds s = source.next(), t = source.next();
            Bounds v{};
            ASSERT_TRUE(alu_bounds(d, s, t, v)) << std::hex << word;
            ASSERT_LE(v.least, v.greatest) << std::hex << word;
            for (uint32_t a : source.samples(s))
                for (uint32_t b : source.samples(t)) {
                    uint32_t x = 0;
                    ASSERT_TRUE(alu_value(d, a, b, x));
                    ASSERT_TRUE(within(x, v)) << std::hex << "insn " << word << ": " << a << ", " << b << " gives " << x
                                              << ", outside " << v.least << ".." << v.greatest;
                }
        }
    }
}

TEST(ValueBounds, ProductsAndQuotientsLieWithinTheirBounds) {
    BoundsSource source;
    for (bool is_signed : {false, true})
        for (bool dividing : {false, true})
            for (int round = 0; round < 2000; ++round) {
                const Bounds a = source.next(), b = source.next();
                Bounds hi{}, lo{};
                if (dividing) {
                    divide_bounds(a, b, is_signed, hi, lo);
                } else {
                    multiply_bounds(a, b, is_signed, hi, lo);
                }
                for (uint32_t x : source.samples(a))
                    for (uint32_t y : source.samples(b)) {
                        uint32_t h = 0, l = 0;
                        if (dividing) {
                            if (y == 0) continue;  // a divisor that may be 0 leaves all values open
                            if (is_signed && x == 0x80000000u && y == 0xFFFFFFFFu) continue;
                            h = is_signed ? uint32_t(int32_t(x) % int32_t(y)) : x % y;
                            l = is_signed ? uint32_t(int32_t(x) / int32_t(y)) : x / y;
                        } else {
                            const uint64_t p = is_signed ? uint64_t(int64_t(int32_t(x)) * int32_t(y)) : uint64_t(x) * y;
                            h = uint32_t(p >> 32);
                            l = uint32_t(p);
                        }
                        ASSERT_TRUE(within(h, hi) && within(l, lo))
                            << std::hex << (dividing ? "divide " : "multiply ") << (is_signed ? "signed " : "") << x
                            << ", " << y << ": hi " << h << " lo " << l;
                    }
            }
}

TEST(ValueBounds, ADecidedComparisonHoldsForEveryValue) {
    BoundsSource source;
    for (int round = 0; round < 20000; ++round) {
        const Bounds a = source.next(), b = source.next();
        const Decided eq = equal(a, b), below_u = below(a, b, false), below_s = below(a, b, true);
        for (uint32_t x : source.samples(a))
            for (uint32_t y : source.samples(b)) {
                if (eq != Decided::Either) {
                    ASSERT_EQ(eq == Decided::Yes, x == y) << std::hex << x << " " << y;
                }
                if (below_u != Decided::Either) {
                    ASSERT_EQ(below_u == Decided::Yes, x < y) << std::hex << x << " " << y;
                }
                if (below_s != Decided::Either) {
                    ASSERT_EQ(below_s == Decided::Yes, int32_t(x) < int32_t(y)) << std::hex << x << " " << y;
                }
            }
    }
}

}  // namespace
}  // namespace boardsim
