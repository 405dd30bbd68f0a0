/*
 * Shows canvases in an SDL window and passes the host's keys and mouse on to the board's devices.
 * Each canvas goes through one streaming texture to the renderer. poll() hands queued events to
 * handle(), which forwards keys at once but only adds up mouse movement and buttons; send_mouse()
 * then sends at most one packet per poll. Once closed_ is set it stays set: poll() returns false
 * and show() draws nothing.
 */
#include "window/board_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dev/ps2_mouse.h"
#include "window/sdl_keymap.h"
#include "window/window_canvas.h"

namespace boardsim {

namespace {

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// SDL falls back to drawing into memory when there is no display; a user
// who asked for a window gets told instead, unless SDL_VIDEODRIVER asks
// for such a driver on purpose (as the tests do).
bool invisible_driver(const char* name) {
    return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

}  // namespace

std::unique_ptr<BoardWindow> BoardWindow::open(const std::string& title, std::string& error) {
    const bool driver_asked = env_set("SDL_VIDEODRIVER");
    if (!driver_asked && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
        error = "no display: DISPLAY and WAYLAND_DISPLAY are not set";
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    if (!driver_asked && invisible_driver(SDL_GetCurrentVideoDriver())) {
        // No BoardWindow exists yet whose destructor would undo the initialization, so it is
        // undone by hand.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = "no display SDL can reach";
        return nullptr;
    }
    // From here on the destructor undoes the initialization and frees whatever has been created,
    // also on the failure return below.
    std::unique_ptr<BoardWindow> w(new BoardWindow);
    w->width_ = WindowCanvas::kWidth;
    w->height_ = WindowCanvas::kHeight;
    w->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(w->width_),
                                  int(w->height_), SDL_WINDOW_RESIZABLE);
    // Each step runs only if the one before it succeeded, so the single test of texture_ below
    // catches a failure of any of the three.
    if (w->window_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
    if (w->renderer_) {
        SDL_RenderSetLogicalSize(w->renderer_, int(w->width_), int(w->height_));
        w->texture_ = SDL_CreateTexture(w->renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                        int(w->width_), int(w->height_));
    }
    if (!w->texture_) {
        // Copied before the return destroys the window, as the SDL calls made there could replace
        // the message.
        error = SDL_GetError();
        return nullptr;
    }
    w->show(WindowCanvas().image());
    return w;
}

BoardWindow::~BoardWindow() {
    // The texture goes first: destroying a renderer also frees its textures, and the pointer would
    // then be stale.
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void BoardWindow::show(const RgbImage& canvas) {
    // The upload reads height_ rows of width_ * 3 bytes, so a canvas of another size could be read
    // past its end.
    if (closed_ || canvas.width != width_ || canvas.height != height_) return;
    SDL_UpdateTexture(texture_, nullptr, canvas.rgb.data(), int(width_ * 3));
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

RgbImage BoardWindow::read_pixels() {
    RgbImage out;
    out.width = width_;
    out.height = height_;
    out.rgb.assign(size_t(width_) * height_ * 3, 0);
    // Drawn again before reading, because the back buffer's contents are not defined after
    // SDL_RenderPresent.
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_Rect all{0, 0, int(width_), int(height_)};
    // On failure the image keeps its width and height but has no pixels; callers can tell by the
    // empty rgb.
    if (SDL_RenderReadPixels(renderer_, &all, SDL_PIXELFORMAT_RGB24, out.rgb.data(), int(width_ * 3)) != 0)
        out.rgb.clear();
    return out;
}

void BoardWindow::set_title(const std::string& title) {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
}

bool BoardWindow::poll() {
    SDL_Event e;
    while (!closed_ && SDL_PollEvent(&e)) handle(e);
    send_mouse();
    return !closed_;
}

void BoardWindow::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            closed_ = true;
            // poll() stops taking events once closed_ is set, so releases still in the queue would
            // not reach the board.
            release_all_keys();
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                closed_ = true;
                release_all_keys();
            }
            // Keys held when the focus goes would never see their release.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all_keys();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            std::optional<Key> key = key_for_scancode(e.key.keysym.scancode);
            // Without a keyboard the key is not recorded in down_ either, so its later release is
            // ignored even if one is plugged in meanwhile.
            if (!key || !keys_) break;
            // The key's numeric value is its index in down_; release_all_keys() casts the index
            // back.
            auto i = static_cast<unsigned>(*key);
            bool down = e.type == SDL_KEYDOWN;
            if (down == down_[i]) break;  // the host's repeat, or a release never pressed here
            down_[i] = down;
            if (down)
                keys_->key_down(*key);
            else
                keys_->key_up(*key);
            break;
        }
        case SDL_MOUSEMOTION:
            mouse_dx_ += e.motion.xrel;
            mouse_dy_ -= e.motion.yrel;  // the mouse counts up as positive
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button >= 1 && e.button.button <= 3) {
                // SDL numbers left, middle and right 1, 2 and 3, which become the bits 1, 2 and 4
                // that send_mouse() tests. Further buttons are ignored.
                uint32_t bit = 1u << (e.button.button - 1);
                mouse_buttons_ = e.type == SDL_MOUSEBUTTONDOWN ? mouse_buttons_ | bit : mouse_buttons_ & ~bit;
            }
            break;
        default: break;
    }
}

void BoardWindow::release_all_keys() {
    for (unsigned i = 0; i < kKeyCount; ++i) {
        if (!down_[i]) continue;
        // Cleared here, so the host's own release, should it still arrive, matches down_ and is
        // not sent twice.
        down_[i] = false;
        if (keys_) keys_->key_up(static_cast<Key>(i));
    }
}

// One packet for the movement since the last one, once the mouse has sent
// what it had: a firmware that reads slowly gets bigger steps, not a queue.
void BoardWindow::send_mouse() {
    if (!mouse_ || mouse_->input_waiting()) return;
    // Buttons are compared with those last sent, so a click without movement still makes a packet.
    if (mouse_dx_ == 0 && mouse_dy_ == 0 && mouse_buttons_ == mouse_buttons_sent_) return;
    constexpr int kStep = 255;  // what one packet carries without overflow
    // Movement beyond one packet stays in the totals for later polls: 600 to the right goes out as
    // 255, 255 and 90.
    int dx = std::clamp(mouse_dx_, -kStep, kStep), dy = std::clamp(mouse_dy_, -kStep, kStep);
    MouseButtons b;
    b.left = mouse_buttons_ & 1;
    b.middle = mouse_buttons_ & 2;
    b.right = mouse_buttons_ & 4;
    mouse_->move(dx, dy, b);
    mouse_dx_ -= dx;
    mouse_dy_ -= dy;
    mouse_buttons_sent_ = mouse_buttons_;
}

}  // namespace boardsim
