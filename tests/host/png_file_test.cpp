/*
 * Checks the PNG writer by decoding its output with libpng itself and comparing size and bytes, so
 * the writer is not judged by a reader of its own. Each test works in a directory emptied
 * beforehand, whose listing afterwards shows whether stray files remain.
 */
#include "host/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include "signal_measure.h"

namespace boardsim {
namespace {

// Works only inside a running test, since the directory takes that test's name.
std::string test_dir() {
    return test::fresh_dir(::testing::TempDir(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A file that cannot be decoded gives an empty image, which then fails the caller's comparisons.
RgbImage read_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbImage out;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return out;
    png.format = PNG_FORMAT_RGB;
    out.width = png.width;
    out.height = png.height;
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    // Row stride 0 means tightly packed rows, here 37 * 3 = 111 bytes each.
    if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) out = RgbImage{};
    return out;
}

TEST(PngFile, PixelsReadBackExactly) {
    const std::string dir = test_dir(), path = dir + "/shot.png";
    RgbImage image;
    image.width = 37;  // odd sizes: no row padding hides a stride fault
    image.height = 23;
    image.rgb.resize(37 * 23 * 3);
    for (unsigned y = 0; y < image.height; ++y)
        for (unsigned x = 0; x < image.width; ++x) {
            // Each channel follows its own formula, so swapped channels or axes show up.
            uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<uint8_t>(x * 7);
            p[1] = static_cast<uint8_t>(y * 11);
            p[2] = static_cast<uint8_t>((x ^ y) * 5);
        }
    image.pixel(0, 0)[0] = 255;
    write_png(path, image);
    RgbImage back = read_png(path);
    EXPECT_EQ(back.width, image.width);
    EXPECT_EQ(back.height, image.height);
    EXPECT_EQ(back.rgb, image.rgb);
    EXPECT_EQ(test::dir_entries(dir), std::vector<std::string>{"shot.png"});
}

TEST(PngFile, FailuresLeaveNothingBehind) {
    const std::string dir = test_dir();
    RgbImage one{1, 1, {1, 2, 3}};
    // In turn: a missing parent directory, a path that is itself a directory, and an image without
    // pixels.
    EXPECT_THROW(write_png(dir + "/missing/shot.png", one), std::runtime_error);
    EXPECT_THROW(write_png(dir, one), std::runtime_error);
    EXPECT_THROW(write_png(dir + "/empty.png", RgbImage{}), std::runtime_error);
    EXPECT_TRUE(test::dir_entries(dir).empty());
}

}  // namespace
}  // namespace boardsim
