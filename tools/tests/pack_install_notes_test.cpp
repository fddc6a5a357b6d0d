// korvane-state gravlok_pack_install from outside: it waits for the install and its reply carries what the kits
// folder's rule did meanwhile, so a user whose own folder stood at the pack's name learns where it went.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_paths.h"
#include "run_command.h"
#include "zip_writer.h"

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

}  // namespace
