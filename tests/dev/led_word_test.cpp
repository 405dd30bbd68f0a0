/*
 * Checks the register behaviour of LedWord on a simulated clock: each accepted store to the LED
 * register becomes a history entry stamped with the current cycle, while a store to the direction
 * register or of a partial word leaves the history empty.
 */
#include "dev/led_word.h"

#include <gtest/gtest.h>

#include "board_time.h"

namespace boardsim {
namespace {

TEST(LedWord, ReadsBackWhatWasWrittenAndKeepsEveryStoreWithItsCycle) {
    test::BoardTime t;
    LedWord leds(t.sched);
    uint32_t v = 1;
    ASSERT_TRUE(leds.read(LedWord::kLeds, 4, v));
    EXPECT_EQ(v, 0u);
    t.advance_to(10);
    ASSERT_TRUE(leds.write(LedWord::kLeds, 4, 0xA5));
    t.advance_to(25);
    // Storing the same value again still adds an entry, and the two stores at cycle 25 stay
    // separate in the order made, so the history is more than a list of value changes.
    ASSERT_TRUE(leds.write(LedWord::kLeds, 4, 0xA5));
    ASSERT_TRUE(leds.write(LedWord::kLeds, 4, 0xFFFF0001));
    ASSERT_TRUE(leds.read(LedWord::kLeds, 4, v));
    EXPECT_EQ(v, 0xFFFF0001u);
    EXPECT_EQ(leds.value(), 0xFFFF0001u);
    const std::vector<LedWord::Change> expected = {{10, 0xA5}, {25, 0xA5}, {25, 0xFFFF0001}};
    EXPECT_EQ(leds.history(), expected);
}

TEST(LedWord, DirectionRegisterIsStorageAndDoesNotTouchTheLeds) {
    test::BoardTime t;
    LedWord leds(t.sched);
    ASSERT_TRUE(leds.write(LedWord::kDirection, 4, 0xFF));
    uint32_t v = 0;
    ASSERT_TRUE(leds.read(LedWord::kDirection, 4, v));
    EXPECT_EQ(v, 0xFFu);
    EXPECT_TRUE(leds.history().empty());
}

TEST(LedWord, OnlyWholeWordsAtItsTwoRegistersAreDecoded) {
    test::BoardTime t;
    LedWord leds(t.sched);
    uint32_t v = 0;
    EXPECT_FALSE(leds.write(LedWord::kLeds, 1, 1));
    EXPECT_FALSE(leds.read(LedWord::kLeds + 2, 2, v));
    EXPECT_FALSE(leds.read(LedWord::kWindowSize, 4, v));
    EXPECT_TRUE(leds.history().empty());
}

}  // namespace
}  // namespace boardsim
