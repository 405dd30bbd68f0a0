// Line in from a sound file: any format libsndfile reads (WAV, FLAC, AIFF,
// Ogg ...), any sample format and rate. A mono file feeds both channels; of
// more than two channels the first two are used.
//
// At the file's own rate the samples pass unchanged (libsndfile's
// left-justified integers, so a 24-bit WAV comes back bit for bit). At any
// other rate libsamplerate converts them, streaming, so a long file is never
// held in memory. A rate change part way carries on from the place reached
// in the file. At the end of the file the source either starts again from
// the top (loop; the converter sees one continuous signal, so the seam
// costs no click of its own) or gives silence from then on (pad).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_port.h"

namespace boardsim {

enum class LineInEnd { Loop, Pad };

class AudioFileSource : public AudioSource {
public:
    // Throws std::runtime_error with one line naming the file when it
    // cannot be opened or is not a sound file.
    AudioFileSource(const std::string& path, LineInEnd end);
    ~AudioFileSource() override;
    AudioFileSource(const AudioFileSource&) = delete;
    AudioFileSource& operator=(const AudioFileSource&) = delete;

    void set_rate(unsigned hz) override;
    AudioFrame next(uint64_t cycle) override;

    unsigned file_rate() const { return file_rate_; }
    uint64_t file_frames() const { return file_frames_; }

private:
    struct Handles;
    void refill();
    // Reads up to n frames of the file (wrapping when looping) as stereo
    // into out; returns how many, 0 at the end when padding.
    size_t read_file_int(int32_t* out, size_t n);
    size_t read_file_float(float* out, size_t n);
    static long resampler_input(void* self, float** data);

    std::unique_ptr<Handles> h_;
    std::string path_;
    LineInEnd end_;
    unsigned file_rate_ = 0;
    unsigned channels_ = 0;
    uint64_t file_frames_ = 0;
    unsigned rate_ = 0;
    bool ended_ = false;
    double consumed_ = 0;  // file frames handed out so far (converted)
    std::vector<int32_t> frames_;  // stereo frames ready to hand out
    size_t pos_ = 0;  // next frame in frames_
    std::vector<int32_t> wide_;  // one block of the file, all channels
    std::vector<float> wide_float_;
    std::vector<float> in_float_;  // stereo, for the converter
    std::vector<float> out_float_;
};

}  // namespace boardsim
