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
};

}  // namespace gui
