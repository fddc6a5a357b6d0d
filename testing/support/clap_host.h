// The host record as the project's hosts (the test host, the GUI host, tests and benchmarks) start it: this ABI
// version, a name, no extensions, every request ignored. Each host then sets what it offers and what it counts.
// Depends on the CLAP declarations only.
#pragma once

#include "clap_abi.h"

namespace korvane_test {

inline clap_host_t plain_host(void* data, const char* name) {
    clap_host_t h{};
    h.clap_version = CLAP_VERSION_INIT;
    h.host_data = data;
    h.name = name;
    h.vendor = "Korvane";
    h.url = "";
    h.version = "1";
    h.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    h.request_restart = [](const clap_host_t*) {};
    h.request_process = [](const clap_host_t*) {};
    h.request_callback = [](const clap_host_t*) {};
    return h;
}

}  // namespace korvane_test
