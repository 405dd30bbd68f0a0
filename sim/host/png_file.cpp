/*
 * Encodes a picture with libpng into an OutputFile's temporary and commits it only once both the
 * encoder and the closing of the stream have succeeded.
 */
#include "host/png_file.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

#include "host/output_file.h"

namespace boardsim {

void write_png(const std::string& path, const RgbImage& image) {
    // Exactly three bytes a pixel, as libpng goes by width and height: 640x480 needs 921600.
    if (image.width == 0 || image.height == 0 || image.rgb.size() != size_t(image.width) * image.height * 3)
        throw std::runtime_error(path + ": no picture to write (" + std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + ")");
    OutputFile out(path);
    std::FILE* f = fdopen(out.release_fd(), "wb");
    if (!f) throw std::runtime_error(path + ": cannot open for writing");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    int ok = png_image_write_to_stdio(&png, f, 0, image.rgb.data(), 0, nullptr);
    std::string why = ok ? "" : png.message;
    png_image_free(&png);
    // Closing flushes what stdio still buffers, so a full disk may show only here.
    bool closed = std::fclose(f) == 0;
    if (!ok) throw std::runtime_error(path + ": cannot write the PNG (" + why + ")");
    if (!closed) throw std::runtime_error(path + ": cannot write the PNG");
    out.commit();
}

}  // namespace boardsim
