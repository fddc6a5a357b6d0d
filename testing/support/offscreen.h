// Offscreen editor frames without a display: an OpenGL 3.3 core context on Mesa's surfaceless EGL platform
// drawing into a framebuffer object, read back as RGBA pixels. For panel tests and the frame benchmark.
#pragma once

#include <memory>
#include <string>

#include "gui/gl_surface.h"
#include "support/png.h"

namespace korvane_test {

class Offscreen final : public gui::GlSurface {
public:
    // None (and a reason in `error`) when the platform has no surfaceless EGL with OpenGL 3.3 core. A surface
    // made with `keeps` false says it does not keep its pixels, as a window shown by swapping buffers.
    static std::unique_ptr<Offscreen> make(std::string& error, bool keeps = true);
    ~Offscreen() override;

    bool make_current() override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    std::uint32_t framebuffer() const override { return fbo_; }
    void present() override;
    bool keeps_pixels() const override { return keeps_; }  // a framebuffer object does, unless told
    void present_part(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
    // How many times a picture was shown, whole or in part.
    std::uint64_t presents() const { return presents_; }

    // The framebuffer's pixels, top row first (context current).
    Image read();

private:
    Offscreen() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
    std::uint32_t fbo_ = 0, colour_ = 0, width_ = 0, height_ = 0;
    bool keeps_ = true;
    std::uint64_t presents_ = 0;
};

}  // namespace korvane_test
