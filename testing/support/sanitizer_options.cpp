// AddressSanitizer's defaults for the executables that load the bundle (the test executables and the test host).
// An ASAN_OPTIONS variable still overrides each of them.
//
// intercept_tls_get_addr=0: the leak check at exit must not scan the thread-local blocks it recorded for the
// libraries the process opened (the bundle keeps thread-local state). GCC 12's runtime records such a block from
// the address __tls_get_addr returns, and where that address lies 16 bytes past a page boundary it takes the
// 16 bytes before it for an old glibc's block header. They are the allocator's own chunk header, so it records a
// range of nonsense (its start made of a thread and a stack number); the leak check then scans it and stops the
// process with "Tracer caught signal 11" after every test has passed. Without the interception the blocks stay
// roots all the same: the dynamic linker allocates them, and the leak check counts what it allocates as
// reachable, so a heap block held only by a thread-local variable is still not a leak.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
