// The application with line-in and line-out attached, and helpers for
// reading recordings back from the mode-1 buffer.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app_image.h"
#include "audio_ports.h"

namespace boardsim::app_test {

constexpr uint32_t kRecordWords = 28'800'000;
constexpr uint64_t kSecond = 50'000'000;

class Audio : public AppImage {
protected:
    void before_boot() override {
        h.board().ac97().set_line_in(&line_in);
        h.board().ac97().set_line_out(&line_out);
    }
    // Sends a key and returns the cycle at which main wrote the control word
    // that it leads to.
    Cycle key_starting(char k, const std::string& printed) {
        h.enable_access_log();
        h.clear_access_log();
        h.send(std::string(1, k));
        h.expect(printed);
        EXPECT_TRUE(run_until([&] { return !control_writes().empty(); }, kSecond / 10, 1000));
        for (const BusAccess& a : h.access_log())
            if (a.write && a.addr == kAc97Stat) {
                h.enable_access_log(false);
                return a.cycle;
            }
        return 0;
    }
    // Frames of the mode-1 buffer (both words).
    std::vector<std::pair<int32_t, int32_t>> buffer_frames(uint32_t first, uint32_t count) {
        std::vector<uint8_t> bytes = h.read_bytes(word("buffer") + 8 * first, 8 * size_t(count));
        auto at = [&](size_t i) {
            return static_cast<int32_t>(uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 |
                                        uint32_t(bytes[i + 2]) << 8 | bytes[i + 3]);
        };
        std::vector<std::pair<int32_t, int32_t>> out;
        for (uint32_t k = 0; k < count; ++k) out.push_back({at(8 * size_t(k)), at(8 * size_t(k) + 4)});
        return out;
    }
    // The line-in index a buffer run starts with, and how many frames of the
    // run follow the line-in frame for frame from there.
    static size_t consecutive_run(const std::vector<std::pair<int32_t, int32_t>>& frames, uint64_t& start) {
        if (frames.empty()) return 0;
        start = IndexedLineIn::index_of(frames[0].first);
        size_t k = 0;
        while (k < frames.size() && frames[k].first == IndexedLineIn::left(start + k) &&
               frames[k].second == IndexedLineIn::right(start + k))
            ++k;
        return k;
    }

    static constexpr unsigned kSinePeriod = 200;  // 240 Hz: four periods across the screen
    IndexedLineIn line_in;
    SineLineIn sine{100000, kSinePeriod};
    TestAudioSink line_out;
};

}  // namespace boardsim::app_test
