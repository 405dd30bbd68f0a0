// Line out to a WAV file: 24-bit PCM stereo, so every bit of the codec's
// 18-bit converter is kept (a frame read back with libsndfile's int calls
// is the frame that was put, bit for bit).
//
// The file's rate is the DAC's rate when the first sound (a frame that is
// not silence) arrives; the silence before it is kept as long as it lasted.
// If the firmware changes the rate after that, the frames at the new rate are
// converted to the file's rate (libsamplerate), so the file keeps one rate
// and its length is still the board time that passed; frames at the file's
// own rate stay bit-exact. rate_changes() tells how often that happened.
//
// The file is written under a temporary name and renamed into place by
// finish(); a sink destroyed without finish() leaves nothing behind. A
// write that fails (a full disk, the 4 GB a WAV can hold: about four hours
// at 48000 Hz) drops the rest of the run's frames and finish() reports it;
// put() itself never throws, so the board runs on.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_port.h"

namespace boardsim {

class WavFileSink : public AudioSink {
public:
    // Creates the temporary file; throws std::runtime_error (one line
    // naming the path) when it cannot.
    explicit WavFileSink(const std::string& path);
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    void set_rate(unsigned hz) override;
    void put(uint64_t cycle, const AudioFrame& frame) override;

    // Writes what is buffered, closes the file and renames it into place.
    // A run without a single frame still gives a valid (empty) WAV at the
    // rate last set. Throws std::runtime_error when the file cannot be
    // completed (it is removed then).
    void finish();

    const std::string& path() const;
    unsigned file_rate() const { return file_rate_; }
    uint64_t frames_written() const { return written_; }
    unsigned rate_changes() const { return rate_changes_; }

private:
    struct Handles;
    void open_file(unsigned rate);
    void open_after_silence();
    void flush_direct();
    void convert(bool end_of_input);
    void write(const int32_t* stereo, size_t frames);

    std::unique_ptr<Handles> h_;
    unsigned rate_ = 48000;  // the DAC's rate now
    unsigned file_rate_ = 0;  // 0 until the first frame
    unsigned rate_changes_ = 0;
    std::string error_;  // the first failure, for finish()
    uint64_t written_ = 0;
    double silent_seconds_ = 0;  // before the first sound
    std::vector<int32_t> direct_;  // stereo frames at the file's rate
    std::vector<float> pending_;  // stereo frames at another rate
    std::vector<float> converted_;
    std::vector<int32_t> converted_int_;
};

}  // namespace boardsim
