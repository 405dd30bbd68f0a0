#include "host/audio_file_source.h"

#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace boardsim {

namespace {

// Frames read or converted at a time: small enough that a rate change loses
// nothing audible, big enough that the file calls cost nothing.
constexpr size_t kBlock = 1024;

int32_t to_int(float v) {
    double s = std::nearbyint(static_cast<double>(v) * 2147483648.0);
    return static_cast<int32_t>(std::clamp(s, -2147483648.0, 2147483647.0));
}

}  // namespace

struct AudioFileSource::Handles {
    SNDFILE* file = nullptr;
    SRC_STATE* resampler = nullptr;
    ~Handles() {
        if (resampler) src_delete(resampler);
        if (file) sf_close(file);
    }
};

AudioFileSource::AudioFileSource(const std::string& path, LineInEnd end)
    : h_(std::make_unique<Handles>()), path_(path), end_(end) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw std::runtime_error(path + ": is a directory, not a sound file");
    SF_INFO info{};
    h_->file = sf_open(path.c_str(), SFM_READ, &info);
    if (!h_->file)
        throw std::runtime_error(path + ": not a sound file that can be read (" + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1)
        throw std::runtime_error(path + ": a sound file without channels or rate");
    // Float files beyond full scale clip instead of wrapping round.
    sf_command(h_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    file_rate_ = static_cast<unsigned>(info.samplerate);
    channels_ = static_cast<unsigned>(info.channels);
    file_frames_ = static_cast<uint64_t>(std::max<sf_count_t>(0, info.frames));
    rate_ = file_rate_;
    wide_.resize(kBlock * channels_);
    wide_float_.resize(kBlock * channels_);
}

AudioFileSource::~AudioFileSource() = default;

void AudioFileSource::set_rate(unsigned hz) {
    if (hz == 0 || hz == rate_) return;
    // Carry on from the place in the file the frames handed out so far
    // reached: drop what was converted ahead and start the converter afresh.
    if (consumed_ > 0 && !ended_ && file_frames_ > 0) {
        auto at = static_cast<sf_count_t>(consumed_) % static_cast<sf_count_t>(file_frames_);
        sf_seek(h_->file, at, SEEK_SET);
    }
    frames_.clear();
    pos_ = 0;
    if (h_->resampler) {
        src_delete(h_->resampler);
        h_->resampler = nullptr;
    }
    rate_ = hz;
    if (rate_ != file_rate_) {
        int error = 0;
        h_->resampler = src_callback_new(&AudioFileSource::resampler_input, SRC_SINC_MEDIUM_QUALITY, 2, &error, this);
        if (!h_->resampler) throw std::runtime_error(path_ + ": rate conversion: " + src_strerror(error));
    }
}

namespace {

// Reads up to n frames of `file` as stereo into out through `wide` (one
// block of all channels), with readf (sf_readf_int or sf_readf_float). At
// the end of the file it goes round again when looping, unless the file has
// nothing in it (a second wrap without a frame between); when padding it
// stops there.
template <typename T, typename ReadFrames>
size_t read_stereo(SNDFILE* file, unsigned channels, LineInEnd end, std::vector<T>& wide, T* out, size_t n,
                   size_t block, ReadFrames readf) {
    size_t got = 0;
    bool wrapped = false;
    while (got < n) {
        sf_count_t want = static_cast<sf_count_t>(std::min(n - got, block));
        sf_count_t r = readf(file, wide.data(), want);
        for (sf_count_t i = 0; i < r; ++i) {
            const T* f = &wide[static_cast<size_t>(i) * channels];
            out[2 * got] = f[0];
            out[2 * got + 1] = channels > 1 ? f[1] : f[0];
            ++got;
        }
        if (r == want) continue;
        if (end == LineInEnd::Pad || (wrapped && r == 0)) break;
        wrapped = r == 0;
        sf_seek(file, 0, SEEK_SET);
    }
    return got;
}

}  // namespace

size_t AudioFileSource::read_file_int(int32_t* out, size_t n) {
    return read_stereo(h_->file, channels_, end_, wide_, out, n, kBlock, sf_readf_int);
}

size_t AudioFileSource::read_file_float(float* out, size_t n) {
    return read_stereo(h_->file, channels_, end_, wide_float_, out, n, kBlock, sf_readf_float);
}

long AudioFileSource::resampler_input(void* self, float** data) {
    auto* s = static_cast<AudioFileSource*>(self);
    s->in_float_.resize(2 * kBlock);
    size_t n = s->read_file_float(s->in_float_.data(), kBlock);
    *data = s->in_float_.data();
    return static_cast<long>(n);
}

void AudioFileSource::refill() {
    frames_.resize(2 * kBlock);
    pos_ = 0;
    size_t n;
    if (!h_->resampler) {
        n = read_file_int(frames_.data(), kBlock);
    } else {
        out_float_.resize(2 * kBlock);
        double ratio = static_cast<double>(rate_) / static_cast<double>(file_rate_);
        long r = src_callback_read(h_->resampler, ratio, static_cast<long>(kBlock), out_float_.data());
        n = r > 0 ? static_cast<size_t>(r) : 0;
        for (size_t i = 0; i < 2 * n; ++i) frames_[i] = to_int(out_float_[i]);
    }
    frames_.resize(2 * n);
    if (n == 0) ended_ = true;
}

AudioFrame AudioFileSource::next(uint64_t) {
    if (ended_) return {};
    if (pos_ * 2 >= frames_.size()) {
        refill();
        if (ended_) return {};
    }
    AudioFrame f{frames_[2 * pos_], frames_[2 * pos_ + 1]};
    ++pos_;
    consumed_ += static_cast<double>(file_rate_) / static_cast<double>(rate_);
    return f;
}

}  // namespace boardsim
