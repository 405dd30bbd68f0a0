// libFuzzer target: line in from a sound file of any bytes, through
// libsndfile and libsamplerate. The input goes to a file in the working
// folder (the source reads files by name); the first byte picks loop or pad
// and the rate the codec asks for. A file that is no sound file is refused
// with an exception, as the CLI reports it; one that opens gives frames at
// every rate, looping or padding, without crashing or hanging.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/audio_file_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boardsim;
    if (size == 0) return 0;
    static const unsigned kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    const LineInEnd end = (data[0] & 1) ? LineInEnd::Loop : LineInEnd::Pad;
    const unsigned rate = kRates[(data[0] >> 1) % 7];
    const std::string path = "sound_file_fuzz.input";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    try {
        AudioFileSource source(path, end);
        source.set_rate(rate);
        for (int i = 0; i < 512; ++i) source.next(0);
        source.set_rate(kRates[(data[0] >> 4) % 7]);  // a change part way
        for (int i = 0; i < 512; ++i) source.next(0);
    } catch (const std::runtime_error&) {
        // not a sound file: refused, as the CLI says
    }
    std::remove(path.c_str());
    return 0;
}
