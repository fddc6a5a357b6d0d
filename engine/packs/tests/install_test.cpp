#include "dsp/gravlok/library/install.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/background.h"
#include "core/utf8.h"
#include "dsp/gravlok/library/changes.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/pack_index.h"
#include "packs_fixture.h"
#include "support/fixtures.h"
#include "support/lock_holder.h"
#include "zip_writer.h"

namespace {

using namespace packs_test;
using namespace std::string_literals;
namespace library = dsp::gravlok::library;
namespace fs = std::filesystem;

std::string kit_doc(std::string_view id, std::string_view sample = "samples/kick.wav") {
    return std::string(R"({"id": ")") + std::string(id) + R"(", "name": "Test Kit", "pads": [{"note": 36, )" +
           R"("layers": [{"vel": [1, 127], "rr": [{"files": {"main": ")" + std::string(sample) + R"("}}]}]}]})";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below a folder, relative, sorted; the installer's record in an installed kit (keep.h) left out.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(e.path(), folder).string();
        if (relative != ".korvane-installed") out.push_back(relative);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The process's peak resident memory is put back to what it holds now; peak_growth_mib is the growth since.
std::int64_t resident_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string_view(field).size()));
    }
    return 0;
}
std::int64_t reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return resident_kib("VmHWM:");
}
std::int64_t peak_growth_mib(std::int64_t since_kib) { return (resident_kib("VmHWM:") - since_kib) / 1024; }

// Records the ids installed_now tells while the test runs; the listener drops itself afterwards (listeners live
// as long as the process).
class Told {
public:
    Told() : state_(std::make_shared<State>()) {
        library::on_installed([state = state_](std::string_view id) {
            std::lock_guard lock(state->mutex);
            if (state->open) state->ids.emplace_back(id);
            return state->open;
        });
    }
    ~Told() {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    std::vector<std::string> ids() const {
        std::lock_guard lock(state_->mutex);
        return state_->ids;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> ids;
        bool open = true;
    };
    std::shared_ptr<State> state_;
};

// Sets the installer's unpack probe for the life of the object.
class Probe {
public:
    explicit Probe(library::UnpackProbe probe) { library::set_unpack_probe(std::move(probe)); }
    ~Probe() { library::set_unpack_probe({}); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
};

// Every link below a folder (the folder itself not followed), relative, sorted.
std::vector<std::string> links_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_symlink()) out.push_back(e.path().lexically_relative(folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Pack {
    Pack(std::string i, std::string n, Bytes a) : id(std::move(i)), name(std::move(n)), archive(std::move(a)) {}

    std::string id;
    std::string name;
    Bytes archive;
    bool with_size = true;
    bool with_sha = true;
    std::string sha_text;  // written in place of the archive's digest when not empty
};

class Install : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        kits = temp.path() / "Kits";
        fs::create_directories(kits);
        outside = temp.path() / "outside";
        fs::create_directories(outside);
    }

    // Publishes the packs: their archives and the index that lists them.
    void publish(const std::vector<Pack>& packs) {
        nlohmann::json index = nlohmann::json::array();
        for (const Pack& p : packs) {
            nlohmann::json r = {{"id", p.id}, {"name", p.name}};
            if (p.with_size) r["bytes"] = p.archive.size();
            if (p.with_sha) r["sha256"] = p.sha_text.empty() ? library::sha256_hex(p.archive) : p.sha_text;
            index.push_back(r);
            server->route("/" + p.id + ".zip", {200, std::string(p.archive.begin(), p.archive.end())});
        }
        server->route("/index.json", {200, index.dump()});
    }

    static Bytes kit_zip(std::string_view id, std::string prefix = "") {
        return write_zip({{ZipEntry(prefix + "kit.json", bytes_of(kit_doc(id))),
                           ZipEntry(prefix + "samples/kick.wav", bytes_of("RIFF-kick"))}});
    }

    core::Result<fs::path> run(const std::string& id, library::Asked asked = library::Asked::typed) {
        return library::install(kits, server->base(), id, asked);
    }

    // The kits folder holds nothing but these (hidden temporary folders included).
    void expect_kits(const std::vector<std::string>& expected) {
        std::vector<std::string> names;
        // The packs' lock files stay once made.
        for (const auto& e : fs::directory_iterator(kits)) {
            if (!e.path().filename().string().starts_with(".korvane-lock-")) names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected);
    }

    fs::path kits;
    fs::path outside;
};

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(library::sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(library::sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Install, InstallsACheckedPackAndTellsTheLibrary) {
    publish({{"deep-room", "Deep Room", kit_zip("deep-room")}});
    Told told;
    const auto before = library::generation();
    // What a crashed install of this pack left behind goes; another process's running install stays.
    const std::string dead = ".installing-deep-room-999999999-0";
    const std::string alive = ".installing-deep-room-" + std::to_string(::getppid()) + "-0";
    for (const auto& name : {dead, alive, std::string(".replacing-deep-room-999999999-3")}) {
        fs::create_directories(kits / name / "samples");
    }
    auto done = run("deep-room");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, kits / "deep-room");
    expect_kits({alive, ".packs-index.json", "deep-room"});
    fs::remove_all(kits / alive);
    EXPECT_EQ(tree(kits / "deep-room"), (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav"}));
    EXPECT_EQ(read_file(kits / "deep-room/samples/kick.wav"), "RIFF-kick");
    EXPECT_EQ(library::generation(), before + 1);
    EXPECT_EQ(told.ids(), std::vector<std::string>{"deep-room"});
    expect_kits({".packs-index.json", "deep-room"});
    ASSERT_EQ(library::installed(kits).size(), 1u);

    auto status = library::status_of("deep-room");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->stage, "done");
    EXPECT_EQ(status->path, kits / "deep-room");
    EXPECT_EQ(status->name, "Deep Room");
    EXPECT_EQ(status->bytes, status->total);
    EXPECT_FALSE(status->error);
    const auto json = library::status_json(*status);
    EXPECT_EQ(json["stage"], "done");
    EXPECT_TRUE(json["error"].is_null());
    EXPECT_EQ(json["path"], (kits / "deep-room").string());
}

TEST_F(Install, ARequestByNameInstallsThePackId) {
    publish({{"deep-room", "Deep Room", kit_zip("deep-room")}});
    Told told;
    auto done = run("deep ROOM");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, kits / "deep-room");
    EXPECT_EQ(told.ids(), (std::vector<std::string>{"deep-room", "deep ROOM"}));
    const auto archive_size = kit_zip("deep-room").size();
    for (const char* id : {"deep ROOM", "deep-room"}) {
        auto s = library::status_of(id);
        ASSERT_TRUE(s) << id;
        EXPECT_EQ(s->stage, "done") << id;
        EXPECT_EQ(s->path, kits / "deep-room") << id;
        EXPECT_EQ(s->name, "Deep Room") << id;
        EXPECT_EQ(s->bytes, archive_size) << id;  // the download's progress reached both records
        EXPECT_EQ(s->total, archive_size) << id;
    }
    std::vector<std::string> listed;
    for (const auto& s : library::install_status()) listed.push_back(s.id);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "deep ROOM"), listed.end());
}

// A request is the pack of that exact name or id, wherever the index lists it; another case, the slug or a part
// of a name only when one pack alone answers to any of them, else the install refuses, naming them.
TEST_F(Install, AnExactNameOrIdBeforeALooseMatchAndSeveralLooseMatchesRefused) {
    publish({{"rock-kit", "Rock", kit_zip("rock-kit")},
             {"rock", "Rock Kit", kit_zip("rock")},
             {"jazz", "Brushes", kit_zip("jazz")},
             {"Jazz-Set", "JAZZ", kit_zip("Jazz-Set")}});
    const struct {
        std::string request;
        std::optional<std::string> folder;  // none: refused with `error`
        std::string error = {};
    } cases[] = {
        {"rock", "rock"},          // not "rock-kit", whose name is "Rock"
        {"rock-kit", "rock-kit"},
        {"Rock Kit", "rock"},      // the name as typed, not the id its slug is
        {"jazz-set", "Jazz-Set"},  // the one id in another case
        {"JAZZ", "Jazz-Set"},      // the name as typed, before the id in another case
        {"brush", "jazz"},         // the one name holding it
        {"Jazz", std::nullopt,
         "'Jazz' could be any of 2 packs: jazz (\"Brushes\"), Jazz-Set (\"JAZZ\"); give its id"},
        {"ROCK", std::nullopt, "'ROCK' could be any of 2 packs: rock-kit (\"Rock\"), rock (\"Rock Kit\"); give its id"},
        {"ROCK KIT", std::nullopt,
         "'ROCK KIT' could be any of 2 packs: rock-kit (\"Rock\"), rock (\"Rock Kit\"); give its id"},
    };
    for (const auto& c : cases) {
        const auto done = run(c.request);
        if (c.folder) {
            ASSERT_TRUE(done) << c.request << ": " << done.error();
            EXPECT_EQ(*done, kits / *c.folder) << c.request;
            EXPECT_EQ(read_file(kits / *c.folder / "kit.json"), kit_doc(*c.folder)) << c.request;
        } else {
            ASSERT_FALSE(done) << c.request;
            EXPECT_EQ(done.error(), c.error);
        }
    }
}

// With one pack in the index, a request with nothing a loose match could go by (emoji, signs, a script the slug
// drops) installs nothing, and a blank one is refused as such. A stored id (a state's download) is that id alone:
// never a longer id, a name or another case.
TEST_F(Install, OnlyWhatTheRequestHasFindsAPack) {
    publish({{"ctrl-live", "Ctrl Live", kit_zip("ctrl-live")}});
    using library::Asked;
    const struct {
        std::string request;
        Asked asked;
        std::string error;  // empty: installed
    } cases[] = {
        {"\U0001F941", Asked::typed, "no pack '\U0001F941' in the index. Packs: ctrl-live"},  // 🥁
        {"!!!", Asked::typed, "no pack '!!!' in the index. Packs: ctrl-live"},
        {"-", Asked::typed, "no pack '-' in the index. Packs: ctrl-live"},
        {"\u30C9\u30E9\u30E0", Asked::typed, "no pack '\u30C9\u30E9\u30E0' in the index. Packs: ctrl-live"},
        {"", Asked::typed, "no pack given (the text is empty): give a pack's id or name"},
        {"   ", Asked::typed, "no pack given ('   ' is only white space): give a pack's id or name"},
        {"ctrl", Asked::stored, "no pack 'ctrl' in the index. Packs: ctrl-live"},
        {"Ctrl Live", Asked::stored, "no pack 'Ctrl Live' in the index. Packs: ctrl-live"},
        {"CTRL-LIVE", Asked::stored, "no pack 'CTRL-LIVE' in the index. Packs: ctrl-live"},
        {"ctrl", Asked::typed, ""},  // typed, the one loose match is taken
        {"ctrl-live", Asked::stored, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + (c.asked == Asked::stored ? " (stored)" : " (typed)"));
        fs::remove_all(kits / "ctrl-live");
        const auto done = run(c.request, c.asked);
        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(*done, kits / "ctrl-live");
        } else {
            ASSERT_FALSE(done) << *done;
            EXPECT_EQ(done.error(), c.error);
            EXPECT_FALSE(fs::exists(kits / "ctrl-live"));
        }
    }
}

// The installer's record is never taken from an archive, however the archive spells its name.
TEST_F(Install, AnArchivedRecordIsSkippedUnderAnySpelling) {
    for (const std::string name : {".korvane-installed", "./.korvane-installed", ".//.korvane-installed"}) {
        SCOPED_TRACE(name);
        std::vector<ZipEntry> entries{ZipEntry("kit.json", bytes_of(kit_doc("deep-room"))),
                                      ZipEntry("samples/kick.wav", bytes_of("RIFF-kick")),
                                      ZipEntry(name, bytes_of("f 1 0.0 kit.json\n"))};
        publish({{"deep-room", "Deep Room", write_zip(Zip(entries))}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        const auto done = run("deep-room");
        ASSERT_TRUE(done) << done.error();
        EXPECT_NE(read_file(kits / "deep-room/.korvane-installed"), "f 1 0.0 kit.json\n");
    }
}

TEST_F(Install, CachedIndexIsUsedAndUnknownIdsRefreshOnce) {
    publish({{"deep-room", "Deep Room", kit_zip("deep-room")}, {"tiny", "Tiny", kit_zip("tiny")}});
    ASSERT_TRUE(run("deep-room"));
    EXPECT_EQ(server->requests("/index.json"), 1);
    ASSERT_TRUE(run("tiny"));
    EXPECT_EQ(server->requests("/index.json"), 1);  // in the cached index: no refresh

    auto missing = run("nothing-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no pack 'nothing-here' in the index. Packs: deep-room, tiny");
    EXPECT_EQ(server->requests("/index.json"), 2);
    auto s = library::status_of("nothing-here");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->missing);
    EXPECT_EQ(s->stage, "failed");
    EXPECT_EQ(s->name, "Nothing Here");
}

TEST_F(Install, TamperedArchiveLeavesNothingBehind) {
    Bytes archive = kit_zip("deep-room");
    Pack pack{"deep-room", "Deep Room", archive};
    pack.sha_text = library::sha256_hex(archive);
    archive[40] ^= 1;  // served damaged, same size
    pack.archive = archive;
    publish({pack});
    const auto before = library::generation();
    auto failed = run("deep-room");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "checksum mismatch: the download is damaged or not the published pack (got " +
                                  library::sha256_hex(archive) + ")");
    expect_kits({".packs-index.json"});
    EXPECT_EQ(library::generation(), before);
    EXPECT_EQ(library::status_of("deep-room")->stage, "failed");
}

TEST_F(Install, DigestInAnyCaseWithWhiteSpacePasses) {
    const Bytes archive = kit_zip("deep-room");
    std::string upper = library::sha256_hex(archive);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    Pack pack{"deep-room", "Deep Room", archive};
    pack.sha_text = upper + "\n";
    publish({pack});
    auto done = run("deep-room");
    EXPECT_TRUE(done) << done.error();
}

TEST_F(Install, DownloadChecks) {
    const Bytes archive = kit_zip("p");
    struct Case {
        const char* what;
        Pack pack;
        std::string served;  // the archive route's body, when not the archive itself
        int status;
        std::string error;
    };
    const std::string big(archive.size() + 5000, 'x');
    Pack unsized{"p", "P", archive};
    unsized.with_size = false;
    Pack unsigned_pack{"p", "P", archive};
    unsigned_pack.with_sha = false;
    const std::vector<Case> cases = {
        {"more bytes than the index says", {"p", "P", archive}, big, 200,
         "download interrupted: the server announces " + std::to_string(big.size()) + " bytes, more than the " +
             std::to_string(archive.size()) + " expected"},
        {"fewer bytes than the index says", {"p", "P", archive}, std::string(10, 'x'), 200,
         "download size 10 does not match the index (" + std::to_string(archive.size()) + ")"},
        {"archive gone", {"p", "P", archive}, "", 404,
         "download failed (" + server->base() + "p.zip): http status: 404"},
        {"no size: the digest still catches it", unsized, std::string(10, 'x'), 200,
         "checksum mismatch: the download is damaged or not the published pack (got " +
             library::sha256_hex(bytes_of(std::string(10, 'x'))) + ")"},
        {"no digest for a network pack", unsigned_pack, "", 200,
         "pack 'p' has no sha256 in the index, so its download cannot be checked"},
        {"not an archive", {"p", "P", bytes_of("not a zip archive at all, just text")}, "", 200, "not a zip archive"},
        {"no kit", {"p", "P", write_zip({{ZipEntry("a/b/kit.json", bytes_of(kit_doc("p")))}})}, "", 200,
         "the pack has no kit.json"},
    };
    for (const Case& c : cases) {
        publish({c.pack});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        if (!c.served.empty() || c.status != 200) server->route("/p.zip", {c.status, c.served});
        auto r = run("p");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        expect_kits({".packs-index.json"});
    }
}

TEST_F(Install, PackIdsThatAreNotOneFolderName) {
    fs::create_directories(kits / "user" / "mine");
    std::ofstream(kits / "user" / "mine" / "kit.json") << kit_doc("mine");
    for (const std::string id : {"..", ".", "a/b", "/abs", "", "user", "USER", ".hidden", "./x"}) {
        publish({{id, "Odd", kit_zip("odd")}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        auto r = run(id.empty() ? "Odd" : id);  // an empty request is refused before the index is read
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "pack id '" + id + "' is not a folder name") << id;
        EXPECT_EQ(server->requests("/" + id + ".zip"), 0) << id;
    }
    EXPECT_TRUE(fs::exists(kits / "user" / "mine" / "kit.json"));
}

TEST_F(Install, HostileEntriesWriteNothingOutsideTheKitsFolder) {
    auto with_kit = [](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> entries{ZipEntry("kit.json", bytes_of(kit_doc("evil")))};
        for (auto& e : extra) entries.push_back(std::move(e));
        return write_zip(Zip(entries));
    };
    const std::string escape = "../../outside/escaped";
    struct Case {
        const char* what;
        Bytes archive;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"parent reference", with_kit({ZipEntry(escape, bytes_of("x"))}), "unsafe path in pack: " + escape},
        {"backslashed parent reference", with_kit({ZipEntry("..\\..\\outside\\escaped", bytes_of("x"))}),
         "unsafe path in pack: ../../outside/escaped"},
        {"absolute path", with_kit({ZipEntry(outside.string() + "/escaped", bytes_of("x"))}),
         "unsafe path in pack: " + outside.string() + "/escaped"},
        {"NUL in a name", with_kit({ZipEntry("samples/PWN_a\0.wav.exe"s, bytes_of("x"))}),
         "unsafe path in pack: " + "samples/PWN_a\0.wav.exe"s},
        {"line feed in a name", with_kit({ZipEntry("samples/a\nb.wav", bytes_of("x"))}),
         "unsafe path in pack: samples/a\nb.wav"},
        {"escape and delete in a name", with_kit({ZipEntry("samples/\x1b[2J\x7f.wav", bytes_of("x"))}),
         "unsafe path in pack: samples/\x1b[2J\x7f.wav"},
        {"sample path outside the kit", write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("evil", "/etc/passwd")))}}),
         "the kit names a sample outside its folder: /etc/passwd"},
        {"sample path climbing out", write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("evil", "samples/../../x.wav")))}}),
         "the kit names a sample outside its folder: samples/../../x.wav"},
    };
    for (const Case& c : cases) {
        publish({{"evil", "Evil", c.archive}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        auto r = run("evil");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        expect_kits({".packs-index.json"});
        EXPECT_TRUE(tree(outside).empty()) << c.what;
    }

    // A link entry, a drive letter and Mac resource files: the link is written as a plain file holding its
    // target, the drive is a folder name, the resource files ("._" alone included) are dropped.
    ZipEntry link("samples/link.wav", bytes_of("/etc/passwd"));
    link.external_attributes = 0120777u << 16;
    publish({{"evil", "Evil", with_kit({link, ZipEntry("C:/x.wav", bytes_of("c")),
                                        ZipEntry("__MACOSX/._kit.json", bytes_of("m")),
                                        ZipEntry("samples/._kick.wav", bytes_of("m")),
                                        ZipEntry("samples/._", bytes_of("k"))})}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    auto done = run("evil");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(kits / "evil"),
              (std::vector<std::string>{"C:", "C:/x.wav", "kit.json", "samples", "samples/link.wav"}));
    EXPECT_FALSE(fs::is_symlink(kits / "evil/samples/link.wav"));
    EXPECT_EQ(read_file(kits / "evil/samples/link.wav"), "/etc/passwd");
    EXPECT_TRUE(tree(outside).empty());
}

TEST_F(Install, ALinkAtATemporaryNameIsNeverWrittenThrough) {
    publish({{"evil", "Evil", kit_zip("evil")}});
    // Links at the names earlier installs would have used, at the kit's own name, and one put at the very name
    // the installer is about to make (as if it had been guessed): none is written through.
    std::vector<std::string> planted;
    for (int n = 0; n < 4; ++n) {
        planted.push_back(".installing-evil-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    }
    for (const std::string& name : planted) fs::create_directory_symlink(outside, kits / name);
    fs::create_directory_symlink(outside, kits / "evil");
    std::string guessed;
    Probe probe([&](std::string_view step, const fs::path& path) {
        if (step == "folder" && path.parent_path() == kits && guessed.empty()) {
            guessed = path.filename().string();
            fs::create_directory_symlink(outside, path);
        }
        return 0;
    });
    auto done = run("evil");
    ASSERT_TRUE(done) << done.error();
    ASSERT_FALSE(guessed.empty());
    EXPECT_TRUE(tree(outside).empty());
    EXPECT_FALSE(fs::is_symlink(kits / "evil"));
    EXPECT_EQ(tree(kits / "evil"), (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav"}));
    // The planted links are left where they were put, the one at the kit's name moved to a visible name beside
    // it (never removed: it is not the installer's); the installer made no name of its own but the kit.
    EXPECT_EQ(fs::read_symlink(kits / "evil (kept)"), outside);
    planted.push_back(guessed);
    planted.push_back("evil (kept)");
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(links_in(kits), planted);
    planted.insert(planted.end(), {".packs-index.json", "evil"});
    std::sort(planted.begin(), planted.end());
    expect_kits(planted);
}

TEST_F(Install, TheKitsFolderMayItselfBeALink) {
    const fs::path real = temp.path() / "real-kits";
    fs::create_directories(real);
    fs::remove(kits);
    fs::create_directory_symlink(real, kits);
    publish({{"deep-room", "Deep Room", kit_zip("deep-room")}});
    auto done = run("deep-room");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, kits / "deep-room");
    EXPECT_EQ(tree(real / "deep-room"), (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav"}));
}

TEST_F(Install, LinksPutIntoTheTreeDuringTheUnpackAreNeverWrittenThrough) {
    std::ofstream(outside / "victim.wav") << "keep";
    const fs::path victim = outside / "victim.wav";
    // Each case acts at one step of the unpack, on the temporary folder (found from the step's path).
    struct Case {
        const char* what;
        std::string step;   // when to act
        std::string entry;  // the path inside the kit whose step it is
        std::function<void(const fs::path& temp)> act;
        std::string error;  // empty: installs (with what was put there replaced); else after the temporary folder
    };
    const std::vector<Case> cases = {
        {"a link where a folder is to be made", "written", "kit.json",
         [&](const fs::path& t) { fs::create_directory_symlink(outside, t / "samples"); },
         "cannot create the folder {temp}/samples: a link stands there"},
        {"a link where a file is to be made", "file", "samples/kick.wav",
         [&](const fs::path& t) { fs::create_symlink(victim, t / "samples/kick.wav"); }, ""},
        {"a second name of a file outside where a file is to be made", "file", "samples/kick.wav",
         [&](const fs::path& t) { fs::create_hard_link(victim, t / "samples/kick.wav"); }, ""},
        {"a link added once everything is written", "written", "samples/kick.wav",
         [&](const fs::path& t) { fs::create_directory_symlink(outside, t / "samples/more"); },
         "the unpacked kit holds a link: {temp}/samples/more"},
        {"a second name of a file outside added once everything is written", "written", "samples/kick.wav",
         [&](const fs::path& t) { fs::create_hard_link(victim, t / "extra.wav"); },
         "the unpacked kit holds a file linked from elsewhere: {temp}/extra.wav"},
        {"a FIFO added once everything is written", "written", "samples/kick.wav",
         [&](const fs::path& t) { ASSERT_EQ(::mkfifo((t / "samples/pipe").c_str(), 0600), 0); },
         "the unpacked kit holds a special file: {temp}/samples/pipe"},
    };
    publish({{"evil", "Evil", kit_zip("evil")}});
    for (const Case& c : cases) {
        fs::path temp_folder;
        Probe probe([&](std::string_view step, const fs::path& path) {
            if (step == "folder" && path.parent_path() == kits) temp_folder = path;
            if (step == c.step && path == temp_folder / c.entry) c.act(temp_folder);
            return 0;
        });
        auto r = run("evil");
        ASSERT_FALSE(temp_folder.empty()) << c.what;
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error();
            EXPECT_EQ(read_file(kits / "evil/samples/kick.wav"), "RIFF-kick") << c.what;
            EXPECT_FALSE(fs::is_symlink(kits / "evil/samples/kick.wav")) << c.what;
            EXPECT_EQ(fs::hard_link_count(kits / "evil/samples/kick.wav"), 1u) << c.what;
            expect_kits({".packs-index.json", "evil"});
            fs::remove_all(kits / "evil");
        } else {
            ASSERT_FALSE(r) << c.what;
            std::string expected = c.error;
            expected.replace(expected.find("{temp}"), 6, temp_folder.string());
            EXPECT_EQ(r.error(), expected) << c.what;
            expect_kits({".packs-index.json"});
        }
        EXPECT_TRUE(links_in(kits).empty()) << c.what;
        EXPECT_EQ(tree(outside), std::vector<std::string>{"victim.wav"}) << c.what;
        EXPECT_EQ(read_file(victim), "keep") << c.what;
        EXPECT_EQ(fs::hard_link_count(victim), 1u) << c.what;
    }
}

TEST_F(Install, FailedStepsNameTheStepAndThePath) {
    // Real failures where a test can make them (a name too long, a file where a folder must be and the other
    // way round, a kits folder below a file); a full or read-only disk is injected at the step through the probe
    // (a small file system needs a mount, and permissions do not hold for root).
    const std::string long_name(300, 'n');
    auto zip_with = [](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> entries{ZipEntry("kit.json", bytes_of(kit_doc("evil")))};
        for (auto& e : extra) entries.push_back(std::move(e));
        return write_zip(Zip(entries));
    };
    struct Case {
        const char* what;
        Bytes archive;
        std::string step;   // with `error`: the step that fails as if the system had said so
        std::string entry;  // the path below the temporary folder of that step ("" the temporary folder)
        int error;
        std::string message;  // "{temp}" stands for the temporary folder, "{kits}" for the kits folder
    };
    const std::vector<Case> cases = {
        {"a file name too long", zip_with({ZipEntry("samples/" + long_name, bytes_of("x"))}), "", "", 0,
         "cannot write {temp}/samples/" + long_name + ": File name too long"},
        {"a folder name too long", zip_with({ZipEntry(long_name + "/kick.wav", bytes_of("x"))}), "", "", 0,
         "cannot create the folder {temp}/" + long_name + ": File name too long"},
        {"a file where a folder must be",
         zip_with({ZipEntry("samples", bytes_of("x")), ZipEntry("samples/kick.wav", bytes_of("x"))}), "", "", 0,
         "cannot create the folder {temp}/samples: Not a directory"},
        {"a folder where a file must be",
         zip_with({ZipEntry("samples/kick.wav", bytes_of("x")), ZipEntry("samples", bytes_of("x"))}), "", "", 0,
         "cannot write {temp}/samples: Is a directory"},
        {"read-only disk at the temporary folder", kit_zip("evil"), "folder", "", EROFS,
         "cannot create the temporary folder {temp}: Read-only file system"},
        {"full disk at a folder", kit_zip("evil"), "folder", "samples", ENOSPC,
         "cannot create the folder {temp}/samples: No space left on device"},
        {"full disk at a file", kit_zip("evil"), "file", "samples/kick.wav", ENOSPC,
         "cannot write {temp}/samples/kick.wav: No space left on device"},
        {"full disk once a file is written", kit_zip("evil"), "written", "kit.json", ENOSPC,
         "cannot write {temp}/kit.json: No space left on device"},
        {"something at the kit's name at the move", kit_zip("evil"), "move", "", EEXIST,
         "cannot move the kit into place at {kits}/evil: File exists"},
    };
    for (const Case& c : cases) {
        publish({{"evil", "Evil", c.archive}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        fs::path temp_folder;
        Probe probe([&](std::string_view step, const fs::path& path) {
            const bool making_temp = step == "folder" && path.parent_path() == kits;
            if (making_temp) temp_folder = path;
            if (c.error == 0 || step != c.step) return 0;
            const bool at = c.step == "move" || (c.entry.empty() ? making_temp : path == temp_folder / c.entry);
            return at ? c.error : 0;
        });
        auto r = run("evil");
        ASSERT_FALSE(r) << c.what;
        std::string expected = c.message;
        if (auto at = expected.find("{temp}"); at != std::string::npos) expected.replace(at, 6, temp_folder.string());
        if (auto at = expected.find("{kits}"); at != std::string::npos) expected.replace(at, 6, kits.string());
        EXPECT_EQ(r.error(), expected) << c.what;
        expect_kits({".packs-index.json"});
    }

    // Something put at the kit's name just before the move stays: the move never replaces it.
    {
        publish({{"evil", "Evil", kit_zip("evil")}});
        Probe probe([&](std::string_view step, const fs::path& path) {
            if (step == "move") fs::create_directory(path);
            return 0;
        });
        auto r = run("evil");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cannot move the kit into place at " + (kits / "evil").string() + ": File exists");
        EXPECT_TRUE(fs::is_empty(kits / "evil"));
        fs::remove(kits / "evil");
        expect_kits({".packs-index.json"});
    }

    // A move that fails puts the installed copy back as it was.
    {
        publish({{"evil", "Evil", kit_zip("evil")}});
        ASSERT_TRUE(run("evil"));
        std::ofstream(kits / "evil/samples/kick.wav") << "installed";
        Probe probe([](std::string_view step, const fs::path&) { return step == "move" ? ENOSPC : 0; });
        auto r = run("evil");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  "cannot move the kit into place at " + (kits / "evil").string() + ": No space left on device");
        EXPECT_EQ(read_file(kits / "evil/samples/kick.wav"), "installed");
        expect_kits({".packs-index.json", "evil"});
        fs::remove_all(kits / "evil");
    }

    // A kits folder that cannot be made: its parent is a file.
    std::ofstream(temp.path() / "file") << "x";
    const fs::path below_file = temp.path() / "file" / "Kits";
    publish({{"evil", "Evil", kit_zip("evil")}});
    auto r = library::install(below_file, server->base(), "evil");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot create the kits folder " + below_file.string() + ": Not a directory");
}

TEST_F(Install, AnInstalledKitIsNeverLostWhenTheMoveIntoPlaceFails) {
    // Each case runs on a file system that renames without replacing, and on one that cannot (faked: every
    // such rename answers EINVAL, as some network and FUSE file systems do).
    for (const bool replacing_fs : {false, true}) {
        SCOPED_TRACE(replacing_fs ? "a file system that cannot rename without replacing" : "RENAME_NOREPLACE");
        const fs::path kit = kits / "evil";
        const fs::path sample = kit / "samples/kick.wav";
        enum class AtMove { nothing, plant, eexist, enospc };
        auto install_with = [&](AtMove at_move) {
            Probe probe([&](std::string_view step, const fs::path& path) {
                if (step == "rename" && replacing_fs) return EINVAL;
                if (step != "move") return 0;
                if (at_move == AtMove::plant) fs::create_directory(path);
                return at_move == AtMove::eexist ? EEXIST : at_move == AtMove::enospc ? ENOSPC : 0;
            });
            return run("evil");
        };
        const std::string failed_at = "cannot move the kit into place at " + kit.string() + ": ";
        publish({{"evil", "Evil", kit_zip("evil")}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));

        // No installed copy: an empty folder planted at the kit's name is never replaced.
        auto planted = install_with(AtMove::plant);
        ASSERT_FALSE(planted);
        EXPECT_EQ(planted.error(), failed_at + "File exists");
        EXPECT_TRUE(fs::is_directory(kit) && fs::is_empty(kit));
        fs::remove(kit);

        // The installed copy, set aside for the move, comes back when the move fails as if something stood there.
        ASSERT_TRUE(install_with(AtMove::nothing));
        auto refused = install_with(AtMove::eexist);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), failed_at + "File exists");
        EXPECT_EQ(read_file(sample), "RIFF-kick");
        expect_kits({".packs-index.json", "evil"});

        // Something really stands at the name: it stays as planted, and the error names the visible name the
        // installed copy is kept at.
        auto kept_error = install_with(AtMove::plant);
        ASSERT_FALSE(kept_error);
        EXPECT_EQ(kept_error.error(), failed_at + "File exists; the installed copy was kept at " +
                                          (kits / "evil (kept)").string());
        EXPECT_TRUE(fs::is_directory(kit) && fs::is_empty(kit));
        EXPECT_EQ(read_file(kits / "evil (kept)/samples/kick.wav"), "RIFF-kick");

        // A later install takes the place of the empty folder (it holds nothing), and leaves the kept copy.
        ASSERT_TRUE(install_with(AtMove::nothing));
        EXPECT_EQ(read_file(sample), "RIFF-kick");
        expect_kits({".packs-index.json", "evil", "evil (kept)"});
        fs::remove_all(kits / "evil (kept)");

        // A kit the user changed is moved aside for the move, and back when the move fails; when something took
        // its place meanwhile, the error names where it is.
        std::ofstream(sample) << "installed";
        auto back = install_with(AtMove::eexist);
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error(), failed_at + "File exists");
        EXPECT_EQ(read_file(sample), "installed");
        expect_kits({".packs-index.json", "evil"});
        auto taken = install_with(AtMove::plant);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(),
                  failed_at + "File exists; what stood there is kept at " + (kits / "evil (kept)").string());
        EXPECT_EQ(read_file(kits / "evil (kept)/samples/kick.wav"), "installed");
        fs::remove_all(kits / "evil (kept)");
        fs::remove_all(kit);

        // A copy set aside by an install whose process ended between its renames is back before anything else
        // (here the install then fails, so the copy stays in place).
        fs::create_directories(kits / ".replacing-evil-999999999-3/samples");
        std::ofstream(kits / ".replacing-evil-999999999-3/kit.json") << kit_doc("evil");
        std::ofstream(kits / ".replacing-evil-999999999-3/samples/kick.wav") << "set aside";
        auto full = install_with(AtMove::enospc);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), failed_at + "No space left on device");
        EXPECT_EQ(read_file(sample), "set aside");
        expect_kits({".packs-index.json", "evil"});

        // With a kit in place, such a copy goes only when it holds nothing, or nothing the kit does not hold
        // byte for byte; otherwise it is kept under a visible name.
        ASSERT_TRUE(install_with(AtMove::nothing));  // "evil (kept)": the kit above, changed by the user
        fs::create_directories(kits / ".replacing-evil-999999999-4/samples/empty");
        fs::create_directories(kits / ".replacing-evil-999999999-5/samples");
        std::ofstream(kits / ".replacing-evil-999999999-5/samples/kick.wav") << "RIFF-kick";
        fs::create_directories(kits / ".replacing-evil-999999999-6/samples");
        std::ofstream(kits / ".replacing-evil-999999999-6/samples/kick.wav") << "only here";
        ASSERT_TRUE(install_with(AtMove::nothing));
        EXPECT_EQ(read_file(sample), "RIFF-kick");
        EXPECT_EQ(read_file(kits / "evil (kept)/samples/kick.wav"), "set aside");
        EXPECT_EQ(read_file(kits / "evil (kept 2)/samples/kick.wav"), "only here");
        expect_kits({".packs-index.json", "evil", "evil (kept 2)", "evil (kept)"});
        fs::remove_all(kits / "evil (kept)");
        fs::remove_all(kits / "evil (kept 2)");
        fs::remove_all(kit);
    }
}

TEST_F(Install, KitInOneTopFolderAndReplacingAnInstalledKit) {
    std::vector<ZipEntry> entries{ZipEntry("Deep Room/kit.json", bytes_of(kit_doc("deep-room"))),
                                  ZipEntry("Deep Room/samples/kick.wav", bytes_of("new")),
                                  ZipEntry("readme.txt", bytes_of("dropped"))};
    publish({{"deep-room", "Deep Room", write_zip(Zip(entries))}});
    fs::create_directories(kits / "deep-room/samples");
    std::ofstream(kits / "deep-room/kit.json") << kit_doc("deep-room");
    std::ofstream(kits / "deep-room/samples/kick.wav") << "old";
    std::ofstream(kits / "deep-room/samples/old-only.wav") << "old";

    // A kit the installer did not make is moved to a visible name beside it, and the record says so.
    auto done = run("deep-room");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(kits / "deep-room"), (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav"}));
    EXPECT_EQ(read_file(kits / "deep-room/samples/kick.wav"), "new");
    EXPECT_EQ(read_file(kits / "deep-room (kept)/samples/old-only.wav"), "old");
    expect_kits({".packs-index.json", "deep-room", "deep-room (kept)"});
    EXPECT_EQ(library::status_of("deep-room")->notes,
              std::vector<std::string>{"a kit that this install did not make, or that was changed since, stood at " +
                                       (kits / "deep-room").string() + ": moved to " +
                                       (kits / "deep-room (kept)").string()});
    EXPECT_EQ(library::status_json(*library::status_of("deep-room"))["notes"].size(), 1u);

    // Its own unchanged kit is replaced, and nothing is said.
    ASSERT_TRUE(run("deep-room"));
    expect_kits({".packs-index.json", "deep-room", "deep-room (kept)"});
    EXPECT_TRUE(library::status_of("deep-room")->notes.empty());

    // Once the user changed it (a file added, one rewritten), it is theirs: kept.
    for (const char* file : {"samples/mine.wav", "samples/kick.wav"}) {
        std::ofstream(kits / "deep-room" / file) << "mine";
        ASSERT_TRUE(run("deep-room"));
        EXPECT_EQ(read_file(kits / "deep-room (kept 2)" / file), "mine") << file;
        EXPECT_EQ(read_file(kits / "deep-room/samples/kick.wav"), "new");
        expect_kits({".packs-index.json", "deep-room", "deep-room (kept 2)", "deep-room (kept)"});
        fs::remove_all(kits / "deep-room (kept 2)");
    }
    // A new copy that is not a kit leaves the installed one as it was.
    publish({{"deep-room", "Deep Room", write_zip({{ZipEntry("kit.json", bytes_of("{not json"))}})}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    auto failed = run("deep-room");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("is not a valid kit"), std::string::npos) << failed.error();
    EXPECT_EQ(read_file(kits / "deep-room/samples/kick.wav"), "new");
    expect_kits({".packs-index.json", "deep-room", "deep-room (kept)"});
}

TEST_F(Install, LocalFolderPacksNeedNoDigest) {
    const fs::path folder = temp.path() / "local";
    fs::create_directories(folder);
    const Bytes archive = kit_zip("local-kit");
    std::ofstream(folder / "local-kit.zip", std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    std::ofstream(folder / "index.json") << R"([{"id": "local-kit"}])";
    auto done = library::install(kits, "file://" + folder.string() + "/", "local-kit");
    ASSERT_TRUE(done) << done.error();
    auto s = library::status_of("local-kit");
    EXPECT_EQ(s->total, archive.size());  // the announced length, as the index gives none
    EXPECT_EQ(s->bytes, archive.size());
}

// A pack the index lists without a digest is refused from a pack server of either scheme, before its archive is
// asked for: over plain http nothing else vouches for the bytes on the way.
TEST_F(Install, APackWithNoDigestIsRefusedOverHttpAsOverHttps) {
    Server plain(temp.path(), false);
    const Bytes archive = kit_zip("p");
    for (Server* at : {server.get(), &plain}) {
        SCOPED_TRACE(at->base());
        at->route("/index.json", {200, nlohmann::json::array({{{"id", "p"}, {"name", "P"}, {"bytes", archive.size()}}}).dump()});
        at->route("/p.zip", {200, std::string(archive.begin(), archive.end())});
        ASSERT_TRUE(library::pack_index(kits, at->base(), true));
        const auto r = library::install(kits, at->base(), "p");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "pack 'p' has no sha256 in the index, so its download cannot be checked");
        EXPECT_EQ(at->requests("/p.zip"), 0);
        expect_kits({".packs-index.json"});
    }
}

TEST_F(Install, OneInstallOfAnIdAtATime) {
    const Bytes archive = kit_zip("slow");
    publish({{"slow", "Slow", archive}});
    Response held{200, std::string(archive.begin(), archive.end())};
    held.hold = true;
    server->route("/slow.zip", held);

    library::install_async(kits, server->base(), "slow");
    server->wait_held();
    EXPECT_EQ(library::status_of("slow")->stage, "downloading");

    auto second = run("slow");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "an install of 'slow' is already running");
    auto by_name = run("SLOW");  // the same pack by its name
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error(), "an install of 'slow' is already running");
    library::install_async(kits, server->base(), "slow");  // a double click changes nothing
    EXPECT_EQ(library::status_of("slow")->stage, "downloading");

    server->let_go();
    for (int i = 0; i < 3000 && library::status_of("slow")->stage == "downloading"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 3000 && library::status_of("slow")->stage != "done"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(library::status_of("slow")->stage, "done");
    EXPECT_EQ(server->requests("/slow.zip"), 1);
    // The thread lets the id go after its last update.
    for (int i = 0; i < 3000 && !run("slow"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(library::status_of("slow")->stage, "done");
    expect_kits({".packs-index.json", "slow"});
}

TEST_F(Install, EnsureDownloadTriesOncePerProcess) {
    publish({{"deep-room", "Deep Room", kit_zip("deep-room")}});
    server->route("/deep-room.zip", {500, "down"});
    testing_support::EnvScope kits_env("KORVANE_KITS_DIR", kits.string());
    testing_support::EnvScope url_env("KORVANE_PACKS_URL", server->base());
    auto wait_settled = [] {
        for (int i = 0; i < 3000; ++i) {
            auto s = library::status_of("deep-room");
            if (s && (s->stage == "done" || s->stage == "failed")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    library::ensure_download("deep-room");
    wait_settled();
    EXPECT_EQ(library::status_of("deep-room")->stage, "failed");
    EXPECT_EQ(server->requests("/deep-room.zip"), 1);

    server->route("/deep-room.zip", {200, [] { auto a = kit_zip("deep-room"); return std::string(a.begin(), a.end()); }()});
    library::ensure_download("deep-room");  // tried already: nothing happens
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server->requests("/deep-room.zip"), 1);

    library::install_async(kits, server->base(), "deep-room");  // an explicit request does try again
    for (int i = 0; i < 3000 && library::status_of("deep-room")->stage != "done"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(library::status_of("deep-room")->stage, "done");
    EXPECT_EQ(server->requests("/deep-room.zip"), 2);

    // What a state asks for is the pack of that exact id: a part of another's id installs nothing, and a user kit
    // of that id does not stand in for the pack (its download is tried, and finds no such pack).
    ASSERT_TRUE(fs::create_directories(kits / "user" / "deep"));
    std::ofstream(kits / "user" / "deep" / "kit.json") << kit_doc("deep");
    for (const char* id : {"deep", "room"}) {
        library::ensure_download(id);
        for (int i = 0; i < 3000; ++i) {
            const auto s = library::status_of(id);
            if (s && (s->stage == "done" || s->stage == "failed")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(library::status_of(id)) << id;
        EXPECT_TRUE(library::status_of(id)->missing) << id;
    }
    EXPECT_EQ(server->requests("/deep-room.zip"), 2);
}

TEST_F(Install, IdsThatOnlyLookLikeOneFolderName) {
    // Each would name another folder than itself at the system: a normalised "user" (the user kits' folder,
    // in any letter case), a name cut at a NUL, a name with control characters, or one too long for the
    // temporary names made from it.
    const std::vector<std::string> ids = {"user/", "user/.", "USER//", "User/./", "user\0"s, "evil\0junk"s,
                                          "tab\tid", "del\x7f", std::string(229, 'a'), std::string(255, 'b')};
    for (const bool user_folder : {false, true}) {
        if (user_folder) {
            fs::create_directories(kits / "user" / "mine");
            std::ofstream(kits / "user" / "mine" / "kit.json") << kit_doc("mine");
        }
        for (const std::string& id : ids) {
            publish({{id, "Odd", kit_zip("odd")}});
            ASSERT_TRUE(library::pack_index(kits, server->base(), true));
            auto r = run(id);
            ASSERT_FALSE(r) << id;
            // Quoted as every name is: its control characters escaped, a long one cut.
            EXPECT_EQ(r.error(), "pack id '" + core::shown_text(id, false) + "' is not a folder name") << id;
            EXPECT_EQ(server->requests("/" + id + ".zip"), 0) << id;
            if (user_folder) {
                expect_kits({".packs-index.json", "user"});
                EXPECT_EQ(tree(kits / "user"), (std::vector<std::string>{"mine", "mine/kit.json"})) << id;
            } else {
                expect_kits({".packs-index.json"});
            }
        }
    }
    // The longest id that is taken still installs.
    const std::string longest(200, 'k');
    publish({{longest, "Long", kit_zip(longest)}});
    auto done = run(longest);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(fs::exists(kits / longest / "kit.json"));
}

TEST_F(Install, StatusRepliesAreValidUtf8WhateverTheIndexHolds) {
    struct Case {
        const char* what;
        std::string index;  // served as the index
        std::string id;     // requested
    };
    const std::vector<Case> cases = {
        {"ill-formed byte in the index", "[{\"id\":\"ev\xffil\"}]", "evil"},
        {"ill-formed byte in the request", R"([{"id":"other"}])", "ev\xffil"},
        {"truncated character in the index", "[{\"id\":\"\xe2\x82\"}]", "x"},
    };
    for (const Case& c : cases) {
        server->route("/index.json", {200, c.index});
        auto r = run(c.id);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(core::is_utf8(r.error())) << c.what;
        auto s = library::status_of(c.id);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->stage, "failed") << c.what;
        std::string reply;
        EXPECT_NO_THROW(reply = library::status_json(*s).dump()) << c.what;
        EXPECT_NE(reply.find("\"failed\""), std::string::npos) << c.what;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : library::install_status()) list.push_back(library::status_json(s));
    EXPECT_NO_THROW((void)list.dump());
}

TEST_F(Install, ArchivesThatUnpackToFarMoreThanTheyHoldAreRefusedBeforeAnyWrite) {
    auto deflated = [](std::string name, const Bytes& packed, std::uint32_t size) {
        ZipEntry e{std::move(name), {}};
        e.deflate = true;
        e.packed = packed;
        e.declared_size = size;
        return e;
    };
    const Bytes gib_packed = deflate_zeros(1024);
    const Bytes sparse_4mib = deflate_repeated(sparse_mib(), 4);
    // Entries that share one entry's local record and data.
    auto sharing = [&](std::size_t references) {
        std::vector<ZipEntry> entries{ZipEntry("kit.json", bytes_of(kit_doc("bomb"))),
                                      deflated("samples/0.wav", sparse_4mib, 4u << 20)};
        for (std::size_t i = 1; i < references; ++i) {
            ZipEntry ref{"samples/" + std::to_string(i) + ".wav", {}};
            ref.shares = 1;
            entries.push_back(ref);
        }
        return write_zip(Zip(entries));
    };
    // Many entries, each a MiB of zeros: each alone is too small to judge by its ratio, together they are not.
    std::vector<ZipEntry> small_zeros{ZipEntry("kit.json", bytes_of(kit_doc("bomb")))};
    const Bytes mib_packed = deflate_zeros(1);
    for (int i = 0; i < 200; ++i) {
        small_zeros.push_back(deflated("samples/" + std::to_string(i) + ".wav", mib_packed, 1u << 20));
    }
    const Bytes many_small = write_zip(Zip(small_zeros));
    struct Case {
        const char* what;
        Bytes archive;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"three entries of a GiB of zeros each",
         write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("bomb"))), deflated("samples/a.wav", gib_packed, 1u << 30),
                     deflated("samples/b.wav", gib_packed, 1u << 30),
                     deflated("samples/c.wav", gib_packed, 1u << 30)}}),
         "samples/a.wav declares 1073741824 bytes from " + std::to_string(gib_packed.size()) +
             ": more than 100 times its compressed size"},
        {"four entries sharing one entry's data", sharing(4),
         "the entries samples/0.wav and samples/1.wav share data in the archive"},
        {"forty entries sharing one entry's data", sharing(40),
         "the entries samples/0.wav and samples/1.wav share data in the archive"},
        {"a stored entry declaring more than it holds",
         [] {
             ZipEntry e{"samples/kick.wav", bytes_of("RIFF")};
             e.declared_size = 1u << 30;
             return write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("bomb"))), e}});
         }(),
         "samples/kick.wav: size does not match the archive"},
        {"two hundred entries of a MiB of zeros each", many_small,
         "the archive declares " + std::to_string((200u << 20) + kit_doc("bomb").size()) + " bytes from " +
             std::to_string(many_small.size()) + ": more than 100 times its size"},
    };
    for (const Case& c : cases) {
        publish({{"bomb", "Bomb", c.archive}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        int steps = 0;
        Probe probe([&](std::string_view, const fs::path&) { return ++steps, 0; });
        auto r = run("bomb");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(steps, 0) << c.what;  // not even the temporary folder was made
        expect_kits({".packs-index.json"});
    }
}

TEST_F(Install, LargeEntriesStreamToDisk) {
    // 64 MiB like a long quiet sample, from about 2.4 MB: inflated a piece at a time, never held whole.
    ZipEntry big{"samples/long.wav", {}};
    big.deflate = true;
    big.packed = deflate_repeated(sparse_mib(), 64);
    big.declared_size = 64u << 20;
    const ZipEntry doc("kit.json", bytes_of(kit_doc("long", "samples/long.wav")));
    publish({{"long", "Long", write_zip({{doc, big}})}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    const std::int64_t before = reset_peak();
    auto r = run("long");
    const std::int64_t grown = peak_growth_mib(before);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::file_size(kits / "long/samples/long.wav"), 64u << 20);
    EXPECT_LT(grown, 32);
}

TEST_F(Install, TheFixtureKitPackedAsAPackInstallsWithASilentSample) {
    const fs::path fixture = testing_support::fixtures_dir() / "kits" / "black-pearl";
    if (!fs::exists(fixture / "kit.json")) GTEST_SKIP() << "no fixture kit at " << fixture;
    std::vector<ZipEntry> entries;
    std::vector<std::string> expected;
    for (const auto& e : fs::recursive_directory_iterator(fixture)) {
        const std::string name = e.path().lexically_relative(fixture).string();
        expected.push_back(name);
        if (!e.is_regular_file()) continue;
        ZipEntry entry{"black-pearl/" + name, bytes_of(read_file(e.path()))};
        entry.deflate = true;
        entries.push_back(entry);
    }
    // Four seconds of digital silence: it deflates about a thousand to one, and still installs.
    ZipEntry silence{"black-pearl/samples/silence.wav", Bytes(4 * 48000 * 2 * 3, 0)};
    silence.deflate = true;
    entries.push_back(silence);
    expected.push_back("samples/silence.wav");
    std::sort(expected.begin(), expected.end());
    publish({{"black-pearl", "Black Pearl", write_zip(Zip(entries))}});
    auto done = run("black-pearl");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(kits / "black-pearl"), expected);
    EXPECT_EQ(read_file(kits / "black-pearl/kit.json"), read_file(fixture / "kit.json"));
    EXPECT_EQ(fs::file_size(kits / "black-pearl/samples/silence.wav"), silence.data.size());
}

// Zip tools on Unix write an entry's time stamps and owner into its local record at another length than into the
// directory (or there only): each entry's data begins after its own local record's extra field. Stored and
// deflated entries, an extra field in both records or in the local one alone, and a folder entry.
TEST_F(Install, AnArchiveWhoseLocalExtraFieldsDifferFromItsDirectoryInstalls) {
    std::vector<ZipEntry> entries{ZipEntry("deep-room/", {}), ZipEntry("deep-room/kit.json", bytes_of(kit_doc("deep-room"))),
                                  ZipEntry("deep-room/samples/kick.wav", bytes_of("RIFF-kick, stored")),
                                  ZipEntry("deep-room/samples/snare.wav", bytes_of("RIFF-snare, deflated, local only"))};
    entries[1].deflate = true;
    entries[3].deflate = true;
    for (ZipEntry& e : entries) {
        e.local_extra = unix_local_extra();
        if (&e != &entries[3]) e.central_extra = unix_central_extra();
    }
    publish({{"deep-room", "Deep Room", write_zip(Zip(entries))}});
    auto done = run("deep-room");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(tree(kits / "deep-room"),
              (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav", "samples/snare.wav"}));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        EXPECT_EQ(bytes_of(read_file(kits / name)), entries[i].data) << name;
    }
}

TEST_F(Install, AnArchiveOfMoreEntriesThanItsDirectoryCountsIsRefused) {
    // 100,000 entries: the 16-bit count wraps to 34,464, which all hold the kit.
    std::vector<ZipEntry> entries{ZipEntry("kit/kit.json", bytes_of(kit_doc("many"))),
                                  ZipEntry("kit/samples/kick.wav", bytes_of("k"))};
    for (int i = 2; i < 100000; ++i) entries.emplace_back("junk/" + std::to_string(i), Bytes{});
    publish({{"many", "Many", write_zip(Zip(entries))}});
    auto r = run("many");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the archive holds more entries than its directory counts");
    expect_kits({".packs-index.json"});
}

// Stops the background jobs as the plug-in's deinit does, giving up after 20 s (then `unblock` is called, so
// that the test can end); true when the stop returned in time.
bool stop_background(const std::function<void()>& unblock = {}) {
    std::promise<void> returned;
    auto done = returned.get_future();
    std::thread stopper([&] {
        core::background::stop();
        returned.set_value();
    });
    const bool in_time = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!in_time && unblock) unblock();
    stopper.join();
    return in_time;
}

// Waits, giving up after 20 s, until the plug-in's closing has begun.
void wait_for_stopping() {
    for (int i = 0; i < 2000 && !core::background::stopping(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(Install, ClosingThePlugInStopsAnUnpackBetweenEntriesAndWithinOne) {
    // Many empty entries (only the check between entries can stop them), or one long entry (only the check
    // within an entry can stop it before its end). The closing begins at the given step of the given entry.
    std::vector<ZipEntry> many{ZipEntry("kit.json", bytes_of(kit_doc("many")))};
    for (int i = 0; i < 2000; ++i) many.emplace_back("samples/" + std::to_string(i) + ".wav", Bytes{});
    ZipEntry long_entry{"samples/long.wav", {}};
    long_entry.deflate = true;
    long_entry.packed = deflate_repeated(sparse_mib(), 64);
    long_entry.declared_size = 64u << 20;
    struct Case {
        const char* what;
        Bytes archive;
        std::string step;
        std::string entry;
    };
    const std::vector<Case> cases = {
        {"between entries", write_zip(Zip(many)), "written", "kit.json"},
        {"within a long entry", write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("many"))), long_entry}}), "file",
         "samples/long.wav"},
    };
    for (const Case& c : cases) {
        publish({{"many", "Many", c.archive}});
        ASSERT_TRUE(library::pack_index(kits, server->base(), true));
        std::promise<void> reached;
        auto reached_future = reached.get_future();
        std::atomic<int> written_after{0};
        fs::path temp_folder;
        Probe probe([&](std::string_view step, const fs::path& path) {
            if (step == "folder" && path.parent_path() == kits) temp_folder = path;
            if (core::background::stopping() && step == "written") ++written_after;
            if (step == c.step && path == temp_folder / c.entry) {
                reached.set_value();
                wait_for_stopping();
            }
            return 0;
        });
        library::install_async(kits, server->base(), "many");
        ASSERT_EQ(reached_future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
        ASSERT_TRUE(stop_background()) << c.what;
        auto s = library::status_of("many");
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->stage, "failed") << c.what;
        EXPECT_EQ(s->error, "the install was stopped: the plug-in is closing") << c.what;
        EXPECT_EQ(written_after.load(), 0) << c.what;  // nothing more was written once the closing began
        expect_kits({".packs-index.json"});
    }
}

// A holder that never lets go: the install gives up after the patience (shortened here) and changes nothing.
TEST_F(Install, AnInstallGivesUpOnALockThatAnotherProcessNeverLetsGo) {
    publish({{"held", "Held", kit_zip("held")}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    const fs::path lock_file = kits / ".korvane-lock-held";
    testing_support::LockHolder holder(lock_file);
    ASSERT_TRUE(holder.held());
    ::setenv("KORVANE_LOCK_PATIENCE_MS", "200", 1);
    auto installed = library::install(kits, server->base(), "held");
    ::unsetenv("KORVANE_LOCK_PATIENCE_MS");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "another process's install of this pack held " + lock_file.string() +
                                     " for 0.2 s (a process that stopped or hangs): the pack was not installed; "
                                     "nothing was changed");
    expect_kits({".packs-index.json"});
}

TEST_F(Install, ClosingThePlugInEndsTheWaitForALockThatAnotherProcessNeverLetsGo) {
    publish({{"held", "Held", kit_zip("held")}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    // A child process takes the pack's lock and keeps it (as a stopped or hung install would) until killed.
    const fs::path lock_file = kits / ".korvane-lock-held";
    testing_support::LockHolder holder(lock_file);
    ASSERT_TRUE(holder.held());

    std::promise<void> reached;
    auto reached_future = reached.get_future();
    Probe probe([&](std::string_view step, const fs::path&) {
        if (step == "lock") reached.set_value();
        return 0;
    });
    library::install_async(kits, server->base(), "held");
    ASSERT_EQ(reached_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(stop_background([&] { holder.release(); }))
        << "the plug-in's closing waited on a lock that another process holds";
    auto s = library::status_of("held");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stage, "failed");
    EXPECT_EQ(s->error, "the install was stopped: the plug-in is closing while another process's install of this "
                        "pack holds " + lock_file.string());
    expect_kits({".packs-index.json"});  // nothing of the install
}

TEST_F(Install, ClosingThePlugInWhileALocalPackIsAFifoReturns) {
    const fs::path folder = temp.path() / "local";
    fs::create_directories(folder);
    std::ofstream(folder / "index.json") << R"([{"id": "piped"}])";
    const fs::path fifo = folder / "piped.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string url = "file://" + folder.string() + "/";
    // With the index cached the install reads nothing but the archive, whenever the closing begins.
    ASSERT_TRUE(library::pack_index(kits, url, true));
    library::install_async(kits, url, "piped");
    const bool returned = stop_background([&] {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open go on
        if (writer >= 0) ::close(writer);
    });
    ASSERT_TRUE(returned) << "the plug-in's closing waited on an install reading a FIFO";
    auto s = library::status_of("piped");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stage, "failed");
    EXPECT_EQ(s->error, "cannot read " + fifo.string() + ": not a regular file");
    expect_kits({".packs-index.json"});
}

// Run in a child process by the test below: installs one pack and ends the process between the installer's two
// renames, with the installed kit already set aside and the new one not yet in place, as a crash there would.
TEST(InstallChild, EndsBetweenTheRenames) {
    const char* kits = std::getenv("KORVANE_PACKS_TEST_KITS");
    const char* url = std::getenv("KORVANE_PACKS_TEST_URL");
    const char* ca = std::getenv("KORVANE_PACKS_TEST_CA");
    const char* id = std::getenv("KORVANE_PACKS_TEST_ID");
    if (!kits || !url || !ca || !id) {
        GTEST_SKIP() << "run by Install.AKitSetAsideByACrashIsBackAtTheNextScanOrInstall";
    }
    library::set_trusted_certificates(ca);
    Probe probe([](std::string_view step, const fs::path&) {
        if (step == "move") ::_exit(3);
        return 0;
    });
    (void)library::install(kits, url, id);
    ::_exit(4);  // the move was never reached
}

TEST_F(Install, AKitSetAsideByACrashIsBackAtTheNextScanOrInstall) {
    // Hidden names end "-{pid}-{random}": a pack whose name holds hyphens, digits between them included, must
    // be told apart from them.
    publish({{"evil", "Evil", kit_zip("evil")},
             {"deep-room-808", "Deep Room 808", kit_zip("deep-room-808")},
             {"other", "Other", kit_zip("other")}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));  // the child reads the cached index
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const std::string id : {"evil", "deep-room-808"}) {
        SCOPED_TRACE(id);
        const fs::path sample = kits / id / "samples/kick.wav";
        const std::function<void()> next_scan = [&] {
            const auto listed = library::installed(kits);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].id, id);
        };
        const std::function<void()> next_install = [&] { ASSERT_TRUE(run("other")); };
        for (const auto& [what, next] :
             {std::pair{"a scan", next_scan}, std::pair{"another pack's install", next_install}}) {
            SCOPED_TRACE(what);
            ASSERT_TRUE(run(id));  // unchanged since, so the next install sets it aside to replace it

            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::setenv("KORVANE_PACKS_TEST_KITS", kits.c_str(), 1);
                ::setenv("KORVANE_PACKS_TEST_URL", server->base().c_str(), 1);
                ::setenv("KORVANE_PACKS_TEST_CA", server->ca_file().c_str(), 1);
                ::setenv("KORVANE_PACKS_TEST_ID", id.c_str(), 1);
                unshard();
                ::execl(self.c_str(), self.c_str(), "--gtest_filter=InstallChild.EndsBetweenTheRenames", nullptr);
                ::_exit(127);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 3) << "the child did not end between the renames";
            // The installed kit is hidden under its set-aside name, and the library does not list it.
            ASSERT_FALSE(fs::exists(kits / id));
            std::vector<std::string> aside;
            for (const auto& e : fs::directory_iterator(kits)) {
                const std::string name = e.path().filename().string();
                if (name.rfind(".replacing-" + id + "-" + std::to_string(pid) + "-", 0) == 0) aside.push_back(name);
            }
            ASSERT_EQ(aside.size(), 1u);

            next();
            EXPECT_EQ(read_file(sample), "RIFF-kick");
            EXPECT_FALSE(fs::exists(kits / aside[0]));
            fs::remove_all(kits / "other");
        }
        fs::remove_all(kits / id);
    }
}

// What a crash leaves at a kit's name beside the copy an install set aside (its process gone): the library's
// scans never move or remove what stands at the name (only a folder holding nothing but folders goes: the claim
// a rename leaves on a file system that cannot rename without replacing); the copy goes back when the name is
// free, and is kept under a visible name, and listed, when it is not.
TEST_F(Install, TwoScansLoseNoKitWhateverStandsAtItsName) {
    struct Layout {
        const char* what;
        std::function<void(const fs::path& at)> plant;  // makes what stands at kits/a (nothing when empty)
        std::string kept;                                // a ".kept-a-..." file that is not a kit, when not empty
        std::string at_a;                                // what kits/a holds afterwards (read back by `shown`)
        std::string at_kept;                             // what "kits/a (kept)" holds afterwards, or ""
        std::vector<std::string> listed;                 // the kits listed, by folder name
    };
    const auto shown = [](const fs::path& p) -> std::string {
        const auto st = fs::symlink_status(p);
        if (fs::is_symlink(st)) return "-> " + fs::read_symlink(p).string();
        if (fs::is_directory(st)) {
            return fs::exists(p / "kit.json") ? "kit " + read_file(p / "samples/kick.wav") : read_file(p / "notes.txt");
        }
        return fs::exists(st) ? read_file(p) : "";
    };
    const std::vector<std::string> at_a{"a"};
    const std::vector<std::string> kept_only{"a (kept)"};
    const std::vector<Layout> layouts{
        {"an empty folder (a claim left by a crash)", [](const fs::path& at) { fs::create_directories(at / "x"); },
         "", "kit set aside", "", at_a},
        {"a file", [](const fs::path& at) { std::ofstream(at) << "a file"; }, "", "a file", "kit set aside",
         kept_only},
        {"a dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }, "", "-> nowhere",
         "kit set aside", kept_only},
        {"a folder without kit.json",
         [](const fs::path& at) {
             fs::create_directory(at);
             std::ofstream(at / "notes.txt") << "notes";
         },
         "", "notes", "kit set aside", kept_only},
        {"a link to a folder without kit.json",
         [&](const fs::path& at) {
             fs::create_directories(outside / "elsewhere");
             fs::create_symlink(outside / "elsewhere", at);
         },
         "", "-> " + (outside / "elsewhere").string(), "kit set aside", kept_only},
        {"nothing, and a kept entry that is not a kit", nullptr, "kept, not a kit", "kit set aside",
         "kept, not a kit", at_a},
        {"an empty folder, and a kept entry that is not a kit", [](const fs::path& at) { fs::create_directory(at); },
         "kept, not a kit", "kit set aside", "kept, not a kit", at_a},
        {"a kit (the install had replaced it)",
         [](const fs::path& at) {
             fs::create_directories(at / "samples");
             std::ofstream(at / "kit.json") << kit_doc("a");
             std::ofstream(at / "samples/kick.wav") << "standing";
         },
         "", "kit standing", "kit set aside", {"a", "a (kept)"}},
    };
    const std::string aside = ".replacing-a-999999999-3";
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        fs::remove_all(kits);
        fs::create_directories(kits / aside / "samples");
        std::ofstream(kits / aside / "kit.json") << kit_doc("a");
        std::ofstream(kits / aside / "samples/kick.wav") << "set aside";
        if (l.plant) l.plant(kits / "a");
        const std::string kept = ".kept-a-999999999-4";
        if (!l.kept.empty()) std::ofstream(kits / kept) << l.kept;

        for (int scan = 0; scan < 2; ++scan) {
            std::vector<std::string> listed;
            for (const auto& k : library::installed(kits)) listed.push_back(k.path.filename().string());
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, l.listed) << "scan " << scan;
        }
        EXPECT_EQ(shown(kits / "a"), l.at_a);
        EXPECT_EQ(shown(kits / "a (kept)"), l.at_kept);
        std::vector<std::string> names;
        // The packs' lock files stay once made.
        for (const auto& e : fs::directory_iterator(kits)) {
            if (!e.path().filename().string().starts_with(".korvane-lock-")) names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> both{"a", "a (kept)"};
        EXPECT_EQ(names, l.at_kept.empty() ? at_a : both);
    }
}

// Run in child processes by the test below: installs one pack over and over and writes how many installs
// failed, and the first failure, to a file the parent reads.
TEST(InstallChild, InstallsOnePackRepeatedly) {
    const char* kits = std::getenv("KORVANE_PACKS_TEST_KITS");
    const char* url = std::getenv("KORVANE_PACKS_TEST_URL");
    const char* ca = std::getenv("KORVANE_PACKS_TEST_CA");
    const char* answer = std::getenv("KORVANE_PACKS_TEST_ANSWER");
    if (!kits || !url || !ca || !answer) GTEST_SKIP() << "run by Install.ProcessesInstallingOnePackKeepOutOfEachOther";
    library::set_trusted_certificates(ca);
    int failed = 0;
    std::string first;
    for (int i = 0; i < 60; ++i) {
        auto r = library::install(kits, url, "shared");
        if (!r && failed++ == 0) first = r.error();
    }
    std::ofstream(answer) << failed << " " << first;
}

TEST_F(Install, ProcessesInstallingOnePackKeepOutOfEachOther) {
    // A small kit: the installs spend their time on the moves that can collide.
    publish({{"shared", "Shared", kit_zip("shared")}});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));  // the children read the cached index

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("KORVANE_PACKS_TEST_KITS", kits.c_str(), 1);
            ::setenv("KORVANE_PACKS_TEST_URL", server->base().c_str(), 1);
            ::setenv("KORVANE_PACKS_TEST_CA", server->ca_file().c_str(), 1);
            ::setenv("KORVANE_PACKS_TEST_ANSWER", (temp.path() / ("answer" + std::to_string(i))).c_str(), 1);
            unshard();
            ::execl(self.c_str(), self.c_str(), "--gtest_filter=InstallChild.InstallsOnePackRepeatedly", nullptr);
            ::_exit(127);
        }
        children.push_back(pid);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(temp.path() / ("answer" + std::to_string(i))), "0 ") << "child " << i;
    }
    // Nothing but the kit: no temporary, put-aside or lock file is left.
    expect_kits({".packs-index.json", "shared"});
    EXPECT_EQ(tree(kits / "shared"), (std::vector<std::string>{"kit.json", "samples", "samples/kick.wav"}));
}

}  // namespace
