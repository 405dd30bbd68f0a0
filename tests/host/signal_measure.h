// Measurements on captured audio for the tests: frequency from the rising
// zero crossings, level in dBFS.
#pragma once
#include <dirent.h>
#include <sndfile.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/audio_port.h"

namespace boardsim::test {

inline std::vector<int32_t> left_of(const std::vector<AudioFrame>& frames, size_t from = 0, size_t n = SIZE_MAX) {
    std::vector<int32_t> out;
    for (size_t i = from; i < frames.size() && out.size() < n; ++i) out.push_back(frames[i].left);
    return out;
}

// Hertz, from the first to the last rising zero crossing (interpolated
// between samples); 0 with fewer than two crossings.
inline double frequency(const std::vector<int32_t>& s, unsigned rate) {
    double first = -1, last = -1;
    size_t count = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double t = static_cast<double>(i - 1) +
                       -static_cast<double>(s[i - 1]) / (static_cast<double>(s[i]) - static_cast<double>(s[i - 1]));
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0;
    return static_cast<double>(count - 1) * rate / (last - first);
}

inline double peak_dbfs(const std::vector<int32_t>& s) {
    double peak = 0;
    for (int32_t v : s) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    return 20 * std::log10(peak / 2147483648.0);
}

inline double rms_dbfs(const std::vector<int32_t>& s) {
    double sum = 0;
    for (int32_t v : s) sum += static_cast<double>(v) * v;
    return 20 * std::log10(std::sqrt(sum / static_cast<double>(s.size())) / 2147483648.0);
}

// Names in a directory (without . and ..), to prove nothing was left behind.
inline std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    return out;
}

// A fresh empty directory for one test.
inline std::string fresh_dir(const std::string& base, const std::string& name) {
    std::string dir = base + "/boardsim_" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return base;
    return dir;
}

// A sound file read back with libsndfile: its header and its first two
// channels as frames (left-justified integers). No frames if it cannot be
// opened.
struct WavContents {
    SF_INFO info{};
    std::vector<AudioFrame> frames;
};

inline WavContents read_wav(const std::string& path) {
    WavContents w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!f) return w;
    std::vector<int32_t> buf(static_cast<size_t>(w.info.frames * w.info.channels));
    sf_readf_int(f, buf.data(), w.info.frames);
    for (size_t i = 0; i + 1 < buf.size(); i += 2) w.frames.push_back({buf[i], buf[i + 1]});
    sf_close(f);
    return w;
}

}  // namespace boardsim::test
