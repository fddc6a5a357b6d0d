#include "dsp/gravlok/library/pack_index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packs_fixture.h"

namespace {

using namespace packs_test;
namespace library = dsp::gravlok::library;
namespace fs = std::filesystem;

std::vector<std::string> ids(const std::vector<library::PackInfo>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs) out.push_back(p.id);
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* kIndex = R"([
  {"id": "deep-room", "name": "Deep Room", "category": "acoustic", "tags": ["dry", "wood"], "about": "a",
   "license": "CC0", "credit": "c", "bytes": 1234, "sha256": "ab", "extra": {"ignored": true}},
  {"id": "tiny"}
] )";

TEST(PackIndexDocument, RecordsAndTheirFaults) {
    auto packs = library::read_index(kIndex);
    ASSERT_TRUE(packs) << packs.error();
    ASSERT_EQ(packs->size(), 2u);
    const library::PackInfo expected{"deep-room", "Deep Room", "acoustic", {"dry", "wood"}, "a", "CC0", "c", 1234, "ab"};
    EXPECT_EQ((*packs)[0], expected);
    library::PackInfo tiny;
    tiny.id = "tiny";
    EXPECT_EQ((*packs)[1], tiny);

    struct Case {
        const char* text;
        const char* error;  // how the reader's description starts
    };
    const Case bad[] = {
        {R"([{"name": "x"}])", "missing field `id`"},
        {R"([{"id": "a", "id": "b"}])", "duplicate field `id`"},
        {R"([{"id": 5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"id": "a", "bytes": -1}])", "invalid type: integer `-1`, expected u64"},
        {R"([{"id": "a", "bytes": 1.5}])", "invalid type: floating point `1.5`, expected u64"},
        {R"([{"id": "a", "tags": "x"}])", "invalid type: string \"x\", expected a sequence"},
        {R"({"id": "a"})", "invalid type: map, expected a sequence"},
        {R"([] x)", "parse error at line 1, column 4"},
    };
    for (const Case& c : bad) {
        auto r = library::read_index(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.text << " -> " << r.error();
    }
    auto big = library::read_index(R"([{"id": "a", "bytes": 18446744073709551615}])");
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)[0].bytes, 18446744073709551615ull);
}

TEST(PackIndexDocument, CacheFileHoldsEveryKeyInOrder) {
    auto packs = library::read_index(kIndex);
    ASSERT_TRUE(packs);
    EXPECT_EQ(library::write_index_cache("https://h/p/", *packs),
              R"(["https://h/p/",[{"id":"deep-room","name":"Deep Room","category":"acoustic","tags":["dry","wood"],)"
              R"("about":"a","license":"CC0","credit":"c","bytes":1234,"sha256":"ab"},)"
              R"({"id":"tiny","name":"","category":"","tags":[],"about":"","license":"","credit":"","bytes":0,"sha256":""}]])");
}

class PackIndex : public ServerTest {};

TEST_F(PackIndex, RefreshFillsBothCachesAndFailuresKeepThem) {
    const fs::path kits = temp.path() / "Kits";
    const std::string url = server->base();
    server->route("/index.json", {200, kIndex});

    auto offline = library::pack_index(kits, url, false);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->empty());

    auto fresh = library::pack_index(kits, url, true);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(ids(*fresh), (std::vector<std::string>{"deep-room", "tiny"}));
    const std::string cache_text = read_file(kits / ".packs-index.json");
    EXPECT_EQ(cache_text, library::write_index_cache(url, *fresh));
    EXPECT_EQ(cache_text.find("extra"), std::string::npos);

    // Failed refreshes leave both caches as they were.
    server->route("/index.json", {200, R"([{"name": "no id"}])"});
    auto invalid = library::pack_index(kits, url, true);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "the pack index is not valid: missing field `id`");
    server->route("/index.json", {404, ""});
    auto gone = library::pack_index(kits, url, true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "download failed (" + url + "index.json): http status: 404");
    EXPECT_EQ(read_file(kits / ".packs-index.json"), cache_text);
    const int before = server->requests("/index.json");
    auto cached = library::pack_index(kits, url, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, *fresh);
    EXPECT_EQ(server->requests("/index.json"), before);  // cache-only calls never go online

    // An index belongs to its base URL.
    auto other = library::pack_index(kits, url + "other/", false);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->empty());

    // An empty index is an index too. The file is replaced whole, never rewritten in place: a reader that has
    // the old file open reads the old document to its end.
    const int reader = ::open((kits / ".packs-index.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    server->route("/index.json", {200, "[]"});
    auto empty = library::pack_index(kits, url, true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(read_file(kits / ".packs-index.json"), "[\"" + url + "\",[]]");
    std::string old(cache_text.size() + 16, '\0');
    const ssize_t got = ::read(reader, old.data(), old.size());
    ::close(reader);
    ASSERT_GE(got, 0);
    old.resize(std::size_t(got));
    EXPECT_EQ(old, cache_text);
}

// An index asked for over https stays on https: a redirect to plain http (at once, or after a hop on https),
// whatever its status, is refused before anything is asked of the http side, whose index (its own packs and
// sha256 sums) is used nowhere: the refresh fails naming the URL asked for, and both caches keep the index the
// last good refresh gave. A redirect that stays on https is followed.
TEST_F(PackIndex, ARedirectToPlainHttpIsRefusedAndNothingFromThereIsUsed) {
    const fs::path kits = temp.path() / "Kits";
    const std::string url = server->base();
    server->route("/index.json", {200, kIndex});
    auto good = library::pack_index(kits, url, true);
    ASSERT_TRUE(good) << good.error();
    const std::string cache_text = read_file(kits / ".packs-index.json");

    Server plain(temp.path(), false);
    const std::string planted = R"([{"id": "deep-room", "bytes": 99, "sha256": ")" + std::string(64, 'e') + R"("}])";
    plain.route("/index.json", {200, planted});
    plain.route("/hop.json", {200, planted});
    for (const int status : {301, 302, 303, 307, 308}) {
        for (const bool hop : {false, true}) {
            const std::string name = std::to_string(status) + (hop ? " after a hop on https" : "");
            Response to_plain{status, ""};
            to_plain.location = plain.base() + (hop ? "hop.json" : "index.json");
            Response redirect = to_plain;
            if (hop) {
                server->route("/hop.json", to_plain);
                redirect.location = url + "hop.json";
            }
            server->route("/index.json", redirect);
            auto refused = library::pack_index(kits, url, true);
            ASSERT_FALSE(refused) << name;
            EXPECT_EQ(refused.error().rfind("download failed (" + url + "index.json): ", 0), 0u) << name << ": " << refused.error();
            EXPECT_EQ(plain.requests("/index.json") + plain.requests("/hop.json"), 0) << name;
            EXPECT_EQ(read_file(kits / ".packs-index.json"), cache_text) << name;
            auto kept = library::pack_index(kits, url, false);
            ASSERT_TRUE(kept) << name;
            EXPECT_EQ(*kept, *good) << name;
        }
    }

    // On https a redirect is followed.
    server->route("/moved.json", {200, "[]"});
    Response moved{301, ""};
    moved.location = url + "moved.json";
    server->route("/index.json", moved);
    auto followed = library::pack_index(kits, url, true);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_TRUE(followed->empty());
}

TEST_F(PackIndex, DiskCacheIsReadWhenMemoryHoldsAnotherUrl) {
    const fs::path kits = temp.path() / "Kits";
    server->route("/index.json", {200, kIndex});
    ASSERT_TRUE(library::pack_index(kits, server->base(), true));
    ASSERT_TRUE(fs::exists(kits / ".packs-index.json"));

    // Another base URL (a local folder, another kits folder) now fills the memory cache...
    const fs::path local = temp.path() / "local";
    fs::create_directories(local);
    std::ofstream(local / "index.json") << R"([{"id": "local-kit"}])";
    const std::string local_url = "file://" + local.string() + "/";
    auto other = library::pack_index(temp.path() / "OtherKits", local_url, true);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(ids(*other), std::vector<std::string>{"local-kit"});

    // ...so the first URL's list can only come from its file.
    auto from_disk = library::pack_index(kits, server->base(), false);
    ASSERT_TRUE(from_disk);
    EXPECT_EQ(ids(*from_disk), (std::vector<std::string>{"deep-room", "tiny"}));

    // A damaged file is no index.
    std::ofstream(kits / ".packs-index.json", std::ios::trunc) << R"(["x"])";
    auto damaged = library::pack_index(kits, "https://nowhere.invalid/", false);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->empty());
}

// Run in a child process by the test below: reads the cache the parent wrote, with a fresh memory cache, and
// writes the ids it found to a file the parent reads.
TEST(PackIndexChild, ReadsTheDiskCache) {
    const char* kits = std::getenv("KORVANE_PACKS_TEST_KITS");
    const char* url = std::getenv("KORVANE_PACKS_TEST_URL");
    const char* answer = std::getenv("KORVANE_PACKS_TEST_ANSWER");
    if (!kits || !url || !answer) GTEST_SKIP() << "run by PackIndex.NewProcessReadsTheDiskCache";
    auto packs = library::pack_index(kits, url, false);
    ASSERT_TRUE(packs);
    std::string joined;
    for (const auto& id : ids(*packs)) joined += id + ",";
    std::ofstream(answer) << joined;
}

TEST_F(PackIndex, NewProcessReadsTheDiskCache) {
    const fs::path kits = temp.path() / "Kits";
    const std::string url = server->base();
    server->route("/index.json", {200, kIndex});
    ASSERT_TRUE(library::pack_index(kits, url, true));
    server.reset();  // the child must not need the network

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path answer = temp.path() / "answer.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("KORVANE_PACKS_TEST_KITS", kits.c_str(), 1);
        ::setenv("KORVANE_PACKS_TEST_URL", url.c_str(), 1);
        ::setenv("KORVANE_PACKS_TEST_ANSWER", answer.c_str(), 1);
        unshard();
        ::execl(self.c_str(), self.c_str(), "--gtest_filter=PackIndexChild.ReadsTheDiskCache", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(answer), "deep-room,tiny,");
}

}  // namespace
