// The console's outward port: where a UART's transmitted bytes go.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace boardsim {

// A device hands each byte over at the moment the firmware stores it. Input
// runs the other way by push: the host calls Uart::receive(), and the UART's
// line paces it, so no pull-side port is needed.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void put(uint8_t byte) = 0;
};

// Collects everything into a string (tests, the harness).
class StringSink : public ByteSink {
public:
    void put(uint8_t byte) override { text_.push_back(static_cast<char>(byte)); }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

// Forwards each byte to a function (the CLI's terminal and file ends).
class CallbackSink : public ByteSink {
public:
    explicit CallbackSink(std::function<void(uint8_t)> fn) : fn_(std::move(fn)) {}
    void put(uint8_t byte) override { fn_(byte); }

private:
    std::function<void(uint8_t)> fn_;
};

}  // namespace boardsim
