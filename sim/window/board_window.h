// The board on the desk: an SDL window that shows a WindowCanvas and turns
// the host's keyboard and mouse into the board's PS/2 keyboard and mouse.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/frame_sink.h"
#include "core/key_events.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace boardsim {

class Ps2Mouse;

class BoardWindow {
public:
    // Opens the window at the canvas's size (it may be resized; the picture
    // is scaled, keeping its shape). nullptr, with the reason in `error`,
    // when there is no display to open it on.
    static std::unique_ptr<BoardWindow> open(const std::string& title, std::string& error);
    ~BoardWindow();
    BoardWindow(const BoardWindow&) = delete;
    BoardWindow& operator=(const BoardWindow&) = delete;

    // Where host keys and mouse movement go; either may be nullptr (nothing
    // plugged in). The keyboard sees each key go down once and up once:
    // the host's own key repeat is left out, as the board's keyboard
    // repeats by itself.
    void set_inputs(KeyEvents* keys, Ps2Mouse* mouse) {
        keys_ = keys;
        mouse_ = mouse;
    }

    void show(const RgbImage& canvas);
    // Handles the events that have arrived. False once the window has been
    // closed (and from then on).
    bool poll();
    // One event, as poll() handles it (for tests that make their own).
    void handle(const SDL_Event& event);
    bool closed() const { return closed_; }

    // What the window shows now, at the canvas's size.
    RgbImage read_pixels();
    void set_title(const std::string& title);

private:
    BoardWindow() = default;
    void release_all_keys();
    void send_mouse();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    unsigned width_ = 0, height_ = 0;
    bool closed_ = false;
    KeyEvents* keys_ = nullptr;
    Ps2Mouse* mouse_ = nullptr;
    std::vector<bool> down_ = std::vector<bool>(kKeyCount, false);
    int mouse_dx_ = 0, mouse_dy_ = 0;
    uint32_t mouse_buttons_ = 0, mouse_buttons_sent_ = 0;
};

}  // namespace boardsim
