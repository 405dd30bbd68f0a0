// The register-device base: single registers and ranges, dispatched and
// named once for every device, seen through the bus as the CPU sees them.
#include <gtest/gtest.h>

#include <vector>

#include "bus/bus.h"
#include "core/scheduler.h"
#include "dev/register_device.h"

namespace boardsim {
namespace {

// A window of one control register, a read-only id, and a range of eight
// words at 0x100, 8 bytes apart (as codec registers sit in a controller).
class RangeDevice : public RegisterDevice<RangeDevice> {
public:
    static constexpr uint32_t kControl = 0x0, kId = 0x4, kWindow = 0x100;
    static constexpr unsigned kWords = 8, kStride = 8;
    static constexpr uint32_t kWindowSize = 0x200;

    RangeDevice();

    uint32_t control = 0;
    std::vector<uint32_t> words_;

private:
    uint32_t read_control() { return control; }
    void write_control(uint32_t v) { control = v; }
    uint32_t read_id() { return 0x1D; }
    // The index is mixed in on reads only, so a test can tell which index reached this method:
    // word 3 holding 0xAB03 reads as 0xAB03 ^ 0x3000 = 0x9B03. Neither word method checks i; both
    // need it below kWords.
    uint32_t read_word(unsigned i) { return words_[i] ^ (0x1000u * i); }
    void write_word(unsigned i, uint32_t v) { words_[i] = v; }

    // The bound is left open here and set by the rows of the definition, whose initializer, being
    // that of a member, may name the private handlers above.
    static const Register<RangeDevice> kRegisters[];
};

using R = Register<RangeDevice>;
const R RangeDevice::kRegisters[] = {
    R::single<&RangeDevice::read_control, &RangeDevice::write_control>("control", kControl),
    R::single<&RangeDevice::read_id, nullptr>("id", kId),
    R::range<&RangeDevice::read_word, &RangeDevice::write_word>("window", kWindow, kWords, kStride),
};

RangeDevice::RangeDevice() : RegisterDevice("test", kRegisters), words_(kWords, 0) {}

// sched is declared ahead of bus because bus is constructed from it; the mapping waits for the
// constructor body, when all three members exist.
struct RegisterDeviceTest : ::testing::Test {
    static constexpr uint32_t kBase = 0xA0050000u;
    RegisterDeviceTest() { bus.map(kBase, RangeDevice::kWindowSize, dev); }
    Scheduler sched;
    Bus bus{sched};
    RangeDevice dev;
};

TEST_F(RegisterDeviceTest, EveryWordOfTheRangeAnswersWithItsIndex) {
    for (unsigned i = 0; i < RangeDevice::kWords; ++i) {
        uint32_t addr = kBase + RangeDevice::kWindow + i * RangeDevice::kStride;
        ASSERT_TRUE(bus.write(addr, 4, 0xAB00u + i)) << i;
    }
    // Reading starts only after all eight writes, so a write that landed on a neighbour's word
    // would show up here.
    for (unsigned i = 0; i < RangeDevice::kWords; ++i) {
        EXPECT_EQ(dev.words_[i], 0xAB00u + i);
        uint32_t v = 0;
        ASSERT_TRUE(bus.read(kBase + RangeDevice::kWindow + i * RangeDevice::kStride, 4, v)) << i;
        EXPECT_EQ(v, (0xAB00u + i) ^ (0x1000u * i)) << i;
    }
}

TEST_F(RegisterDeviceTest, AccessesNoRowClaimsAreBusErrors) {
    // 0x100 + 8 * 8 = 0x140, still inside the mapped 0x200 bytes, so the access must fail for want
    // of a row, not for want of a mapping.
    const uint32_t past_end = RangeDevice::kWindow + RangeDevice::kWords * RangeDevice::kStride;
    struct Case {
        const char* what;
        uint32_t offset;
        unsigned size;
        bool write;
    } cases[] = {
        {"the word past the range", past_end, 4, false},
        {"a write past the range", past_end, 4, true},
        {"between two words of the range", RangeDevice::kWindow + 4, 4, false},
        {"before the range", RangeDevice::kWindow - 4, 4, false},
        {"a byte of a range word", RangeDevice::kWindow, 1, false},
        {"a halfword of a single register", RangeDevice::kControl, 2, true},
        {"a write to the read-only id", RangeDevice::kId, 4, true},
        {"an offset between the rows", 0x8, 4, false},
    };
    for (const Case& c : cases) {
        uint32_t v = 0;
        // Writes carry 1, not 0, so one that was refused but still stored into control or the
        // words would show in the checks after the loop.
        bool ok = c.write ? bus.write(kBase + c.offset, c.size, 1) : bus.read(kBase + c.offset, c.size, v);
        EXPECT_FALSE(ok) << c.what;
    }
    EXPECT_EQ(dev.control, 0u);
    EXPECT_EQ(dev.words_, std::vector<uint32_t>(RangeDevice::kWords, 0));
}

TEST_F(RegisterDeviceTest, SingleRegistersReadAndWrite) {
    ASSERT_TRUE(bus.write(kBase + RangeDevice::kControl, 4, 0x55));
    uint32_t v = 0;
    ASSERT_TRUE(bus.read(kBase + RangeDevice::kControl, 4, v));
    EXPECT_EQ(v, 0x55u);
    // v still holds 0x55 here, so the id has to come from this read.
    ASSERT_TRUE(bus.read(kBase + RangeDevice::kId, 4, v));
    EXPECT_EQ(v, 0x1Du);
}

TEST_F(RegisterDeviceTest, RowsAreNamedWithTheIndexOfARangeWord) {
    EXPECT_EQ(dev.name(), "test");
    EXPECT_EQ(dev.register_name(RangeDevice::kId), "id");
    // 0x100 + 3 * 8 = 0x118 is the start of word 3; the 4 bytes after a word, such as those at
    // 0x104 below, belong to no row and have an empty name.
    EXPECT_EQ(dev.register_name(RangeDevice::kWindow + 3 * RangeDevice::kStride), "window[3]");
    EXPECT_EQ(dev.register_name(RangeDevice::kWindow + 4), "");
}

}  // namespace
}  // namespace boardsim
