// The harness's ends of line in and line out from and to files and
// generators, and the screen as a PNG.
#include <stdexcept>

#include "harness/harness.h"
#include "host/line_in.h"
#include "host/png_file.h"
#include "host/wav_file_sink.h"

namespace boardsim {

// Line out goes to the test's sink and the WAV file, whichever are there.
struct Harness::Media : AudioSink {
    std::unique_ptr<AudioSource> line_in;
    std::unique_ptr<WavFileSink> wav;
    TestAudioSink* test_sink = nullptr;

    void set_rate(unsigned hz) override {
        if (test_sink) test_sink->set_rate(hz);
        if (wav) wav->set_rate(hz);
    }
    void put(uint64_t cycle, const AudioFrame& f) override {
        if (test_sink) test_sink->put(cycle, f);
        if (wav) wav->put(cycle, f);
    }
};

Harness::Media& Harness::media() {
    if (!media_) media_ = std::make_shared<Media>();
    return *media_;
}

void Harness::plug_line_out() {
    Media& m = media();
    m.test_sink = line_out_.get();
    // Plugged in afresh, so a newcomer learns the DAC's rate.
    board_->ac97().set_line_out(nullptr);
    board_->ac97().set_line_out(&m);
}

void Harness::feed_line_in(const std::string& source, LineInEnd end) {
    std::unique_ptr<AudioSource> s = make_line_in(source, end);
    board_->ac97().set_line_in(s.get());
    line_in_plugged_ = s.get();
    media().line_in = std::move(s);
}

void Harness::record_line_out(const std::string& wav_path) {
    auto wav = std::make_unique<WavFileSink>(wav_path);
    media().wav = std::move(wav);
    plug_line_out();
}

void Harness::finish_line_out() {
    Media& m = media();
    if (!m.wav) return;
    m.wav->finish();
    m.wav.reset();
}

void Harness::screenshot(const std::string& png_path) const { write_png(png_path, picture()); }

}  // namespace boardsim
