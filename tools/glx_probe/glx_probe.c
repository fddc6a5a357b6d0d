// A library to preload into a host that shows an editor (LD_PRELOAD): it counts the pictures the process shows
// through GLX (buffer swaps and sub-buffer copies) and writes the counts to stderr at exit, and with
// KORVANE_GLX_HIDE_COPY_SUB_BUFFER set it hides GLX_MESA_copy_sub_buffer from glXQueryExtensionsString's answer,
// as the X servers and drivers that lack that extension answer. For measuring an editor from outside.
#define _GNU_SOURCE
#include <GL/glx.h>
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kHidden[] = "GLX_MESA_copy_sub_buffer";
static atomic_ulong swaps, copies;

typedef void (*CopySubBuffer)(Display*, GLXDrawable, int, int, int, int);
typedef __GLXextFuncPtr (*GetProcAddress)(const GLubyte*);
static CopySubBuffer real_copy;

// The real function: the next definition in the global scope, else libGL's own (a plug-in that links libGL is
// loaded into a scope of its own, after this library).
static void* next_symbol(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        void* gl = dlopen("libGL.so.1", RTLD_LAZY);
        if (gl) f = dlsym(gl, name);
    }
    return f;
}

const char* glXQueryExtensionsString(Display* dpy, int screen) {
    static const char* (*real)(Display*, int);
    static char stripped[8192];
    if (!real) real = (const char* (*)(Display*, int))next_symbol("glXQueryExtensionsString");
    const char* answer = real ? real(dpy, screen) : NULL;
    if (!answer || !getenv("KORVANE_GLX_HIDE_COPY_SUB_BUFFER")) return answer;
    // Copies the answer word by word, leaving the hidden extension out.
    size_t n = 0;
    for (const char* p = answer; *p;) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        const size_t len = (size_t)(end - p);
        if (len && !(len == sizeof kHidden - 1 && memcmp(p, kHidden, len) == 0) && n + len + 2 < sizeof stripped) {
            memcpy(stripped + n, p, len);
            n += len;
            stripped[n++] = ' ';
        }
        p = end;
    }
    stripped[n] = 0;
    return stripped;
}

void glXSwapBuffers(Display* dpy, GLXDrawable drawable) {
    static void (*real)(Display*, GLXDrawable);
    if (!real) real = (void (*)(Display*, GLXDrawable))next_symbol("glXSwapBuffers");
    atomic_fetch_add(&swaps, 1);
    if (real) real(dpy, drawable);
}

static void counted_copy(Display* dpy, GLXDrawable drawable, int x, int y, int w, int h) {
    atomic_fetch_add(&copies, 1);
    if (real_copy) real_copy(dpy, drawable, x, y, w, h);
}

static __GLXextFuncPtr wrap(GetProcAddress real, const GLubyte* name) {
    __GLXextFuncPtr f = real ? real(name) : NULL;
    if (f && strcmp((const char*)name, "glXCopySubBufferMESA") == 0) {
        real_copy = (CopySubBuffer)f;
        return (__GLXextFuncPtr)counted_copy;
    }
    return f;
}

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) {
    static GetProcAddress real;
    if (!real) real = (GetProcAddress)next_symbol("glXGetProcAddressARB");
    return wrap(real, name);
}

__GLXextFuncPtr glXGetProcAddress(const GLubyte* name) {
    static GetProcAddress real;
    if (!real) real = (GetProcAddress)next_symbol("glXGetProcAddress");
    return wrap(real, name);
}

__attribute__((destructor)) static void report(void) {
    fprintf(stderr, "glx: %lu swaps, %lu sub-buffer copies\n", (unsigned long)atomic_load(&swaps),
            (unsigned long)atomic_load(&copies));
}
