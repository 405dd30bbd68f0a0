#include "host/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace boardsim {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (path_.empty()) throw std::runtime_error("an empty file name");
    if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw std::runtime_error(path_ + ": is a directory");
    // "name.partXXXXXX" beside the target: hidden from nothing, but clearly
    // not the finished file.
    std::string pattern = path_ + ".partXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw std::runtime_error(path_ + ": cannot create: " + std::strerror(errno));
    temp_ = name.data();
    // mkstemp makes the file 0600; the finished file gets the usual
    // permissions a new file of this user would have.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

int OutputFile::release_fd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void OutputFile::commit() {
    if (committed_) return;
    if (fd_ >= 0) {
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) throw std::runtime_error(path_ + ": cannot write: " + std::strerror(errno));
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        throw std::runtime_error(path_ + ": cannot rename into place: " + std::strerror(errno));
    committed_ = true;
}

std::string OutputFile::check_writable(const std::string& path) {
    try {
        OutputFile probe(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace boardsim
