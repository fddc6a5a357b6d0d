// What the download, index and installer tests share: a temporary folder, the loopback HTTPS server trusted
// through the library's certificate setting, and environment variables set for one test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "dsp/gravlok/library/fetch.h"
#include "https_server.h"
#include "support/env_scope.h"

namespace packs_test {

// In a child about to run one test of this executable: the shard that ctest gave the parent is not the child's
// (its one test could lie in another shard, and it would then run nothing).
inline void unshard() {
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE"}) ::unsetenv(name);
}

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("korvane-packs-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loopback requests must not go through a proxy the machine may have configured.
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        server = std::make_unique<Server>(temp.path());
        dsp::gravlok::library::set_trusted_certificates(server->ca_file());
    }
    void TearDown() override {
        server.reset();
        dsp::gravlok::library::set_trusted_certificates({});
    }

    TempFolder temp;
    std::unique_ptr<Server> server;
};

}  // namespace packs_test
