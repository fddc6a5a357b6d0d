// korvane-state gravlok_pack_install from outside: it waits for the install (one still downloading too) and its
// reply carries what the kits folder's rule did meanwhile, so a user whose own folder stood at the pack's name
// learns where it went.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "build_paths.h"
#include "https_server.h"
#include "run_command.h"
#include "zip_writer.h"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

TEST(PackInstallNotes, TheStateToolPrintsWhereTheUsersEntryWent) {
    const fs::path folder = fs::temp_directory_path() / ("korvane-install-notes-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path kits = folder / "kits";
    const fs::path packs = folder / "packs";
    fs::create_directories(kits / "k");
    fs::create_directories(packs);
    std::ofstream(kits / "k" / "notes.txt") << "my notes";
    const packs_test::Bytes zip = packs_test::write_zip(
        {{packs_test::ZipEntry("kit.json", packs_test::bytes_of(R"({"id": "k", "name": "K"})"))}});
    std::ofstream(packs / "k.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
    std::ofstream(packs / "index.json") << R"([{"id": "k", "name": "K"}])";

    const host_tests::Ran r = host_tests::run_line(
        "KORVANE_SETTINGS_DIR=" + (folder / "settings").string() + " KORVANE_KITS_DIR=" + kits.string() +
        " KORVANE_PACKS_URL=file://" + packs.string() + "/ " + build_paths::state_exe +
        " gravlok gravlok_pack_install '{\"id\": \"k\"}' " + (folder / "out.json").string());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string note = "something that is not a kit stood at " + (kits / "k").string() + ": moved to " +
                             (kits / "k (kept)").string();
    EXPECT_NE(r.output.find("\"notes\":[\"" + note + "\"]"), std::string::npos) << r.output;
    std::ifstream kept(kits / "k (kept)" / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "my notes");
    fs::remove_all(folder);
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pack server holds the archive back until the tool has had time to end: a tool that ends before the
// install it started has finished leaves no pack, and must not say that it succeeded.
TEST(PackInstallNotes, TheStateToolEndsOnlyOnceTheInstallItStartedHasFinished) {
    const fs::path folder = fs::temp_directory_path() / ("korvane-install-wait-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path kits = folder / "kits";
    fs::create_directories(kits);
    const std::string doc = R"({"id": "k", "name": "K"})";
    const std::string kick = "RIFF-kick, held back by the server";
    const packs_test::Bytes zip = packs_test::write_zip({{packs_test::ZipEntry("kit.json", packs_test::bytes_of(doc)),
                                                          packs_test::ZipEntry("samples/kick.wav", packs_test::bytes_of(kick))}});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(zip.data(), zip.size(), digest, &size, EVP_sha256(), nullptr);
    std::string sha;
    for (unsigned int i = 0; i < size; ++i) sha += fmt::format("{:02x}", digest[i]);

    packs_test::Server server(folder, false);
    server.route("/index.json", {200, R"([{"id": "k", "name": "K", "sha256": ")" + sha + R"("}])"});
    packs_test::Response held{200, std::string(zip.begin(), zip.end())};
    held.hold = true;
    server.route("/k.zip", held);

    host_tests::Ran r;
    std::atomic<bool> ended{false};
    std::thread tool([&] {
        r = host_tests::run_line("NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 KORVANE_SETTINGS_DIR=" +
                                 (folder / "settings").string() + " KORVANE_KITS_DIR=" + kits.string() +
                                 " KORVANE_PACKS_URL=" + server.base() + " " + build_paths::state_exe +
                                 " gravlok gravlok_pack_install '{\"id\": \"k\"}' " + (folder / "out.json").string());
        ended = true;
    });
    while (!ended && server.requests("/k.zip") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Held a while longer: a tool that does not wait ends meanwhile (how long it takes is not asserted).
    for (int i = 0; i < 50 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.let_go();
    tool.join();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(server.requests("/k.zip"), 1);
    EXPECT_EQ(file_text(kits / "k" / "kit.json"), doc) << r.output;
    EXPECT_EQ(file_text(kits / "k" / "samples" / "kick.wav"), kick) << r.output;
    fs::remove_all(folder);
}

}  // namespace
