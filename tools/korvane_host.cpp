// korvane-host: drives a CLAP bundle through the ABI only, as a host does.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/bundle.h"

namespace {

int usage() {
    std::fputs(
        "usage: korvane-host list FILE.clap\n"
        "  list   print every plug-in descriptor and the information factories' answers\n",
        stderr);
    return 2;
}

int cmd_list(const std::string& path) {
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    if (!bundle) {
        std::fprintf(stderr, "korvane-host: %s\n", error.c_str());
        return 1;
    }
    if (!bundle->plugin_factory()) {
        std::fprintf(stderr, "korvane-host: %s has no plug-in factory\n", path.c_str());
        return 1;
    }
    std::fputs(host::format_listing(*bundle, host::list(*bundle)).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string cmd = argv[1];
    if (cmd == "list" && argc == 3) return cmd_list(argv[2]);
    return usage();
}
