// Opens a library with thread-local state, touches it from the main thread and from threads that are still
// running at exit, and exits. Under AddressSanitizer the leak check then scans every thread; it must finish
// (exit status 0) and find no leak. A block of thread-local storage that the runtime recorded wrongly stops it
// with "Tracer caught signal 11" instead.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto touch = reinterpret_cast<long (*)()>(dlsym(library, "korvane_probe_touch"));
    if (!touch) {
        std::fprintf(stderr, "korvane_probe_touch: %s\n", dlerror());
        return 2;
    }
    // Enough threads that some blocks land at every offset within a page the allocator gives out.
    constexpr int kThreads = 64;
    std::atomic<int> touched{0};
    for (int i = 0; i < kThreads; ++i) {
        std::thread([&] {
            touch();
            touched.fetch_add(1);
            for (;;) pause();
        }).detach();
    }
    touch();
    while (touched.load() < kThreads) std::this_thread::yield();
    std::printf("%d threads hold thread-local blocks of the library\n", kThreads + 1);
    return 0;
}
