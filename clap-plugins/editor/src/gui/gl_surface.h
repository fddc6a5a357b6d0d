// A current-able OpenGL 3.3 core context and the framebuffer an editor draws into: a window of the native
// view, or an offscreen framebuffer for tests and benchmarks. Depends on nothing.
#pragma once

#include <cstdint>

namespace gui {

class GlSurface {
public:
    virtual ~GlSurface() = default;
    // [main thread] Makes the context current on this thread; false when it cannot be.
    virtual bool make_current() = 0;
    // [main thread] The drawable's size in pixels changed (context current).
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    // [main thread] The framebuffer object to draw into (0: the window's own).
    virtual std::uint32_t framebuffer() const { return 0; }
    // [main thread] Shows what was drawn (context current).
    virtual void present() = 0;
    // [main thread] Whether what was drawn stays in the framebuffer after it is shown, so that a frame may draw
    // only the parts that changed.
    virtual bool keeps_pixels() const { return false; }
    // [main thread] Shows what was drawn in a rectangle of pixels, x and y from the top left (context current);
    // the rest of the view shows what it showed. A surface that does not keep its pixels shows all of it.
    virtual void present_part(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
        (void)x, (void)y, (void)width, (void)height;
        present();
    }
};

}  // namespace gui
