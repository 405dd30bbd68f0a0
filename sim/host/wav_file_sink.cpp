/*
 * Writes the DAC's frames to a stereo WAV file, directly or through a sample rate converter. put()
 * only adds up time until the first sound opens the file, then fills direct_ while the DAC runs at
 * the file's rate, or pending_ while a resampler exists. set_rate() drains both buffers before it
 * switches between the two, and finish() drains them before it closes and commits the file. Once
 * error_ is set, put() and write() drop their frames and finish() throws.
 */
#include "host/wav_file_sink.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/output_file.h"

namespace boardsim {

namespace {

constexpr size_t kBlock = 4096;  // frames buffered before a write

int32_t to_int(float v) {
    // A float of 1.0 scales to 2147483648, one more than an int32_t holds, and the converter's
    // filter can overshoot full scale, so the value is clamped before the cast.
    double s = std::nearbyint(static_cast<double>(v) * 2147483648.0);
    return static_cast<int32_t>(std::clamp(s, -2147483648.0, 2147483647.0));
}

}  // namespace

struct WavFileSink::Handles {
    OutputFile out;
    SNDFILE* file = nullptr;
    SRC_STATE* resampler = nullptr;
    explicit Handles(const std::string& path) : out(path) {}
    // This body runs before the out member is destroyed, so libsndfile has closed the descriptor
    // by the time OutputFile's destructor runs.
    ~Handles() {
        if (resampler) src_delete(resampler);
        if (file) sf_close(file);
    }
};

WavFileSink::WavFileSink(const std::string& path) : h_(std::make_unique<Handles>(path)) {}

// Defined here because unique_ptr needs the complete Handles type to delete it, and the header
// only declares it.
WavFileSink::~WavFileSink() = default;

const std::string& WavFileSink::path() const { return h_->out.path(); }

void WavFileSink::open_file(unsigned rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // libsndfile takes over the descriptor (and closes it).
    h_->file = sf_open_fd(h_->out.release_fd(), SFM_WRITE, &info, SF_TRUE);
    // A nonzero file_rate_ marks the opening as done, even when it failed; error_ then keeps
    // write() away from the null handle.
    file_rate_ = rate;
    if (!h_->file) error_ = std::string("cannot write a WAV file (") + sf_strerror(nullptr) + ")";
}

void WavFileSink::write(const int32_t* stereo, size_t frames) {
    if (frames == 0 || !error_.empty()) return;
    sf_count_t n = sf_writef_int(h_->file, stereo, static_cast<sf_count_t>(frames));
    // The run goes on; finish() reports the failure and removes the file.
    if (n != static_cast<sf_count_t>(frames)) error_ = std::string("write failed (") + sf_strerror(h_->file) + ")";
    written_ += frames;
}

void WavFileSink::flush_direct() {
    write(direct_.data(), direct_.size() / 2);
    direct_.clear();
}

void WavFileSink::convert(bool end_of_input) {
    if (!h_->resampler) return;
    SRC_DATA d{};
    d.data_in = pending_.data();
    d.input_frames = static_cast<long>(pending_.size() / 2);
    // Output rate over input rate: a DAC at 24000 Hz and a file at 48000 give 2, two frames out
    // for each one in. rate_ must still be the rate at which the pending frames were put.
    d.src_ratio = static_cast<double>(file_rate_) / static_cast<double>(rate_);
    d.end_of_input = end_of_input ? 1 : 0;
    // One pass yields at most kBlock frames, so a full buffer converted upwards takes several.
    for (;;) {
        converted_.resize(2 * kBlock);
        d.data_out = converted_.data();
        d.output_frames = static_cast<long>(kBlock);
        int error = src_process(h_->resampler, &d);
        if (error) {
            error_ = std::string("rate conversion: ") + src_strerror(error);
            break;
        }
        converted_int_.resize(2 * static_cast<size_t>(d.output_frames_gen));
        for (size_t i = 0; i < converted_int_.size(); ++i) converted_int_[i] = to_int(converted_[i]);
        write(converted_int_.data(), static_cast<size_t>(d.output_frames_gen));
        d.data_in += 2 * d.input_frames_used;
        d.input_frames -= d.input_frames_used;
        // In mid-stream it is enough that the input is used up, as the resampler carries its state
        // to the next call. At the end the passes go on until one yields nothing, which drains the
        // filter's tail.
        if (d.input_frames == 0 && (!end_of_input || d.output_frames_gen == 0)) break;
    }
    pending_.clear();
}

void WavFileSink::set_rate(unsigned hz) {
    if (hz == 0 || hz == rate_) return;
    if (file_rate_ != 0) {
        // Finish the frames of the old rate before the new ones start.
        flush_direct();
        // Ends the old resampler's stream, tail included, while rate_ still holds its input rate;
        // that is why rate_ is assigned last.
        convert(true);
        if (h_->resampler) {
            src_delete(h_->resampler);
            h_->resampler = nullptr;
        }
        ++rate_changes_;
        // Back at the file's own rate there is no resampler, and put() returns to the direct path.
        if (hz != file_rate_) {
            int error = 0;
            h_->resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
            if (!h_->resampler) error_ = std::string("rate conversion: ") + src_strerror(error);
        }
    }
    rate_ = hz;
}

void WavFileSink::open_after_silence() {
    open_file(rate_);
    // The silence before, as long at the file's rate as it lasted.
    auto frames = static_cast<size_t>(std::llround(silent_seconds_ * rate_));
    // One block of zeros serves for any length: one second at 48000 Hz is 11 writes of 4096 frames
    // and one of 2944.
    std::vector<int32_t> zeros(2 * std::min(frames, kBlock), 0);
    while (frames > 0 && error_.empty()) {
        size_t n = std::min(frames, kBlock);
        write(zeros.data(), n);
        frames -= n;
    }
}

void WavFileSink::put(uint64_t, const AudioFrame& frame) {
    if (!error_.empty()) return;
    if (file_rate_ == 0) {
        // The file takes the rate of the first sound: a firmware that sets
        // its rate before it plays gets a file at that rate, bit-exact.
        if (frame == AudioFrame{}) {
            // Counted in seconds, not frames, since the rate may change during the silence: 48000
            // frames at 48000 Hz and 24000 at 24000 make 2 seconds.
            silent_seconds_ += 1.0 / rate_;
            return;
        }
        open_after_silence();
    }
    // Opening the file or writing the silence may just have failed.
    if (!error_.empty()) return;
    if (!h_->resampler) {
        direct_.push_back(frame.left);
        direct_.push_back(frame.right);
        if (direct_.size() >= 2 * kBlock) flush_direct();
        return;
    }
    pending_.push_back(static_cast<float>(frame.left / 2147483648.0));
    pending_.push_back(static_cast<float>(frame.right / 2147483648.0));
    if (pending_.size() >= 2 * kBlock) convert(false);
}

void WavFileSink::finish() {
    if (h_->out.committed()) return;
    // No sound ever came, so the file is opened now, at the current rate and with the whole
    // silence in it.
    if (file_rate_ == 0) open_after_silence();
    if (error_.empty()) {
        flush_direct();
        convert(true);
    }
    if (!error_.empty()) throw std::runtime_error(h_->out.path() + ": " + error_);
    int rc = sf_close(h_->file);
    // Cleared before the result is checked, so that ~Handles does not close the file a second time
    // when this throws.
    h_->file = nullptr;
    if (rc != 0)
        throw std::runtime_error(h_->out.path() + ": cannot complete the WAV file (" + sf_error_number(rc) + ")");
    h_->out.commit();
}

}  // namespace boardsim
