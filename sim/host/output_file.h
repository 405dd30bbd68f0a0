// A file that appears whole or not at all: written under a temporary name in
// the directory it goes to, renamed into place once complete. A run that
// stops early, a write that fails or an exception leaves no half-written
// file behind (the temporary is removed).
#pragma once
#include <string>

namespace boardsim {

class OutputFile {
public:
    // Creates the temporary file next to `path` (same directory, so the
    // rename cannot cross file systems). Throws std::runtime_error with one
    // line naming the path and the reason when that directory cannot take
    // a file or `path` is a directory.
    explicit OutputFile(std::string path);
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // Where to write until commit().
    const std::string& temp_path() const { return temp_; }
    // An open descriptor on the temporary file; the caller may close it
    // (release_fd) or leave it to commit/destruction.
    int fd() const { return fd_; }
    int release_fd();
    // Renames the temporary onto path. Throws std::runtime_error on failure
    // (the temporary is removed then).
    void commit();
    bool committed() const { return committed_; }

    // Whether a file could be written at `path` (the same checks as the
    // constructor, leaving nothing behind); "" when it can, else the
    // one-line reason.
    static std::string check_writable(const std::string& path);

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace boardsim
