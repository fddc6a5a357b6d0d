/*
 * Renders without a window: make() builds a context on EGL's surfaceless platform and returns an
 * object only once that context is current. With no surface there is no default framebuffer, so
 * resize() must create the framebuffer object and its colour storage before anything is drawn or
 * read back. The GL calls act on whichever context is current, so make_current() comes first after
 * another was bound.
 */
#include "support/offscreen.h"

#include <algorithm>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

namespace korvane_test {

std::unique_ptr<Offscreen> Offscreen::make(std::string& error, bool keeps) {
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
        error = "no eglGetPlatformDisplayEXT";
        return nullptr;
    }
    EGLDisplay dpy = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
        error = "no surfaceless EGL display";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL cannot bind desktop OpenGL";
        return nullptr;
    }
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is needed, because the context is never bound to a surface.
    EGLContext ctx = eglCreateContext(dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctx_attrs);
    if (ctx == EGL_NO_CONTEXT) {
        error = "no OpenGL 3.3 core context";
        return nullptr;
    }
    std::unique_ptr<Offscreen> out(new Offscreen());
    out->display_ = dpy;
    out->context_ = ctx;
    out->keeps_ = keeps;
    // The object owns the context by now, so on failure its destructor destroys it.
    if (!out->make_current()) {
        error = "the context cannot be made current";
        return nullptr;
    }
    return out;
}

Offscreen::~Offscreen() {
    if (!context_) return;
    if (make_current()) {
        if (fbo_) glDeleteFramebuffers(1, &fbo_);
        if (colour_) glDeleteRenderbuffers(1, &colour_);
    }
    // Released first, as EGL puts off destroying a context that is still current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
}

bool Offscreen::make_current() { return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

void Offscreen::resize(std::uint32_t width, std::uint32_t height) {
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    if (!colour_) glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    // Each call allocates new storage, so earlier pixels are lost even at an unchanged size.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(width), GLsizei(height));
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    width_ = width;
    height_ = height;
}

void Offscreen::present() {
    glFinish();
    ++presents_;
}

void Offscreen::present_part(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { present(); }

Image Offscreen::read() {
    Image image{width_, height_, std::vector<std::uint8_t>(std::size_t(width_) * height_ * 4)};
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // Rows without padding: at width 3 a row is 12 bytes, which an alignment of 8 would stretch to
    // 16, past the buffer's end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<std::uint8_t> flipped(image.rgba.size());
    glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    const std::size_t row = std::size_t(width_) * 4;
    // OpenGL returns the bottom row first: at height 3, output row 0 comes from row 2.
    for (std::uint32_t y = 0; y < height_; ++y)
        std::copy_n(&flipped[(height_ - 1 - y) * row], row, &image.rgba[std::size_t(y) * row]);
    return image;
}

}  // namespace korvane_test
