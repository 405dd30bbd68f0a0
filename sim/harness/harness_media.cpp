// The harness's ends of line in, line out and the display.
#include <stdexcept>

#include "harness/harness.h"
#include "host/line_in.h"
#include "host/png_file.h"
#include "host/wav_file_sink.h"

namespace boardsim {

// Line out goes to the capture and the WAV file, whichever are there.
struct Harness::Media : AudioSink {
    std::unique_ptr<AudioSource> line_in;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<WavFileSink> wav;
    unsigned rate = 0;

    void set_rate(unsigned hz) override {
        rate = hz;
        if (capture) capture->set_rate(hz);
        if (wav) wav->set_rate(hz);
    }
    void put(uint64_t cycle, const AudioFrame& f) override {
        if (capture) capture->put(cycle, f);
        if (wav) wav->put(cycle, f);
    }
};

Harness::Media& Harness::media() {
    if (!media_) media_ = std::make_shared<Media>();
    return *media_;
}

void Harness::feed_line_in(const std::string& source, LineInEnd end) {
    std::unique_ptr<AudioSource> s = make_line_in(source, end);
    board_->ac97().set_line_in(s.get());
    media().line_in = std::move(s);
}

void Harness::set_line_in(AudioSource* source) {
    board_->ac97().set_line_in(source);
    media().line_in.reset();
}

void Harness::plug_line_out() {
    // Plugging in again tells the newcomer the DAC's rate.
    board_->ac97().set_line_out(nullptr);
    board_->ac97().set_line_out(&media());
}

AudioCapture& Harness::capture_line_out() {
    Media& m = media();
    if (!m.capture) {
        m.capture = std::make_unique<AudioCapture>();
        plug_line_out();
    }
    return *m.capture;
}

void Harness::record_line_out(const std::string& wav_path) {
    Media& m = media();
    m.wav = std::make_unique<WavFileSink>(wav_path);
    plug_line_out();
}

void Harness::finish_line_out() {
    Media& m = media();
    if (!m.wav) return;
    m.wav->finish();
    m.wav.reset();
}

RgbImage Harness::picture() { return board_->display().picture(); }

void Harness::screenshot(const std::string& png_path) { write_png(png_path, picture()); }

}  // namespace boardsim
