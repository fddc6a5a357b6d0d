#include "dsp/gravlok/library/fetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/background.h"
#include "packs_fixture.h"

namespace {

using namespace packs_test;
namespace library = dsp::gravlok::library;

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(PacksUrl, ReadAtEachCall) {
    struct Case {
        std::optional<std::string> env;
        std::string url;
    };
    const std::vector<Case> cases = {
        {std::nullopt, library::kDefaultPacksUrl},
        {"", library::kDefaultPacksUrl},  // empty counts as unset
        {"https://example.org/kits", "https://example.org/kits/"},
        {"https://example.org/kits/", "https://example.org/kits/"},
        {"file:///srv/packs", "file:///srv/packs/"},
        {std::string("https://x/\xff"), library::kDefaultPacksUrl},  // not UTF-8
    };
    for (const Case& c : cases) {
        // The variable changes on every turn, so an address remembered from the first call would
        // fail the later rows.
        testing_support::EnvScope env("KORVANE_PACKS_URL", c.env);
        EXPECT_EQ(library::packs_url(), c.url) << c.env.value_or("(unset)");
    }
    EXPECT_EQ(std::string(library::kDefaultPacksUrl).substr(0, 8), "https://");
}

TEST(Fetch, LocalFilesAndNonUrls) {
    TempFolder temp;
    const auto file = temp.path() / "index.json";
    // The stream is a temporary, closed at the end of this statement, so the two bytes are on disk
    // before the fetch.
    std::ofstream(file) << "[]";
    Reports reports;
    auto body = library::fetch("file://" + file.string(), [&](auto r, auto t) { reports.emplace_back(r, t); });
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(text_of(*body), "[]");
    // A single report for the whole file: 2 bytes received of 2.
    EXPECT_EQ(reports, (Reports{{2, 2}}));

    auto missing = library::fetch("file://" + (temp.path() / "nope.zip").string(), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read " + (temp.path() / "nope.zip").string() + ": No such file or directory");

    // The limit of 1 byte is below the file's 2; a local file over the limit fails with the
    // system's text for that error.
    auto too_big = library::fetch("file://" + file.string(), {}, 1);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), "cannot read " + file.string() + ": File too large");

    // A bare path, another scheme, a single slash after "file:", an upper-case scheme and an empty
    // text: the scheme is matched exactly, case included.
    for (const char* url : {"/index.json", "ftp://host/x", "file:/", "HTTPS://host/x", ""}) {
        auto r = library::fetch(url, {});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), std::string("not a URL: ") + url);
    }
}

TEST(Fetch, LocalFilesThatAreNotRegularAreRefusedWithoutWaiting) {
    TempFolder temp;
    const auto fifo = temp.path() / "pack.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the FIFO: an open that waited for a writer would never return. Given up on after 20 s,
    // when the test opens it for writing itself so that the waiting read ends.
    auto reading = std::async(std::launch::async, [&] { return library::fetch("file://" + fifo.string(), {}); });
    const bool returned = reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
        // Opening for writing lets the reader's blocked open return, and closing at once gives it
        // end of file. O_NONBLOCK makes this open fail instead of waiting should no reader be
        // there.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    // Must come after the release above: a failed ASSERT returns and destroys `reading`, and the
    // destructor of a future from std::async waits for its task.
    ASSERT_TRUE(returned) << "the read of a FIFO waited for a writer";
    auto r = reading.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot read " + fifo.string() + ": not a regular file");

    // A folder gets the system's own text, unlike the FIFO above and the device below.
    auto folder = library::fetch("file://" + temp.path().string(), {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "cannot read " + temp.path().string() + ": Is a directory");
    // /dev/zero never reaches an end, so it has to be refused by its kind and not by reading it.
    auto device = library::fetch("file:///dev/zero", {});
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), "cannot read /dev/zero: not a regular file");
}

TEST(Fetch, ALocalReadEndsWhenThePlugInIsClosing) {
    TempFolder temp;
    const auto file = temp.path() / "pack.zip";
    std::ofstream(file) << "PK";
    // A job that holds the closing open until the read below is done.
    std::promise<void> read_done;
    // The job keeps its own copy of the shared future. Its wait is capped at 20 s, so it ends even
    // if the promise is never fulfilled.
    std::shared_future<void> released = read_done.get_future().share();
    core::background::start([released] { released.wait_for(std::chrono::seconds(20)); });
    // On its own thread, because the stop is held up by the job above while this thread goes on to
    // fetch.
    std::thread closing([] { core::background::stop(); });
    // The read must not begin before the closing is visible, or it could simply succeed. Polls for
    // at most 2000 x 10 ms = 20 s.
    for (int i = 0; i < 2000 && !core::background::stopping(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto r = library::fetch("file://" + file.string(), {});
    // Release, then join, and only then assert: an ASSERT that returned with the thread still
    // joinable would terminate the whole test program.
    read_done.set_value();
    closing.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot read " + file.string() + ": the plug-in is closing");
}

class FetchHttps : public ServerTest {};

TEST_F(FetchHttps, BodyWithProgressEvery64KiB) {
    // 307217 bytes, four times 64 KiB plus 45073, so the last report covers a partial step.
    std::string body(300 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide 64 KiB, so a piece lost, doubled
    // or swapped changes the body.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7919 % 251);
    server->route("/pack.zip", {200, body});
    Reports reports;
    auto got = library::fetch(server->base() + "pack.zip", [&](auto r, auto t) { reports.emplace_back(r, t); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(text_of(*got), body);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t(body.size()), std::uint64_t(body.size())));
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, body.size());
        // The last report is exempt from the minimum step, since what is left may be less than 64
        // KiB. The first is measured from 0.
        if (i + 1 < reports.size()) {
            const std::uint64_t before = i == 0 ? 0 : reports[i - 1].first;
            EXPECT_GE(reports[i].first - before, 65536u) << "report " << i;
        }
    }
    // Steps of at least 65536 fit four times into 307217, and the final report makes five; steps
    // that overshoot a little may leave only four.
    EXPECT_GE(reports.size(), 4u);
    EXPECT_LE(reports.size(), 5u);
}

TEST_F(FetchHttps, StatusErrorsAndUnknownLengths) {
    // No route is registered for this name, so the server answers 404.
    auto missing = library::fetch(server->base() + "gone.zip", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "download failed (" + server->base() + "gone.zip): http status: 404");

    server->route("/broken", {500, "oops"});
    auto broken = library::fetch(server->base() + "broken", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "download failed (" + server->base() + "broken): http status: 500");

    // Without a length every report says total 0; a length the client cannot read fails the request.
    Response unsized{200, std::string(70000, 'a')};
    unsized.content_length = false;
    server->route("/unsized", unsized);
    Reports reports;
    auto got = library::fetch(server->base() + "unsized", [&](auto n, auto t) { reports.emplace_back(n, t); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 70000u);
    ASSERT_FALSE(reports.empty());
    for (const auto& [n, total] : reports) EXPECT_EQ(total, 0u);
    EXPECT_EQ(reports.back().first, 70000u);

    Response negative{200, "abc"};
    // Only the start of this error is compared: the reason behind it is the HTTP client's own
    // wording.
    negative.content_length_value = "-5";
    server->route("/negative", negative);
    auto refused = library::fetch(server->base() + "negative", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("download failed (" + server->base() + "negative): ", 0), 0u) << refused.error();
}

TEST_F(FetchHttps, BodiesPastTheExpectedSizeAreCutOff) {
    server->route("/big.zip", {200, std::string(200000, 'b')});
    // The announced length alone exceeds the limit of 1000, and the message gives both numbers.
    auto announced = library::fetch(server->base() + "big.zip", {}, 1000);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error(), "download interrupted: the server announces 200000 bytes, more than the 1000 expected");

    // A server that hides the length is stopped once the body passes the limit.
    Response hidden{200, std::string(200000, 'b')};
    hidden.content_length = false;
    server->route("/hidden.zip", hidden);
    Reports reports;
    auto cut = library::fetch(server->base() + "hidden.zip", [&](auto n, auto t) { reports.emplace_back(n, t); }, 100000);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "download interrupted: the body is longer than the 100000 bytes expected");
    // Progress must not show bytes beyond the limit, even though the piece that crossed it had
    // arrived.
    for (const auto& [n, total] : reports) EXPECT_LE(n, 100000u);
}

TEST_F(FetchHttps, RedirectsStayOnHttps) {
    server->route("/index.json", {200, "[]"});
    Response moved{302, ""};
    moved.location = server->base() + "index.json";
    server->route("/old.json", moved);
    auto followed = library::fetch(server->base() + "old.json", {});
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(text_of(*followed), "[]");

    // A second server that speaks plain http, as the target of a redirect that leaves https.
    Server plain(temp.path(), false);
    plain.route("/index.json", {200, "[]"});
    Response down{302, ""};
    down.location = plain.base() + "index.json";
    server->route("/down.json", down);
    auto refused = library::fetch(server->base() + "down.json", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("download failed (" + server->base() + "down.json): ", 0), 0u) << refused.error();
    // Shows that the redirect was refused before the plain server was contacted, not after its
    // answer was thrown away.
    EXPECT_EQ(plain.requests("/index.json"), 0);

    // Plain http itself still works for a server configured that way.
    auto direct = library::fetch(plain.base() + "index.json", {});
    // Also proves that the plain server was reachable, so the refusal above came from the redirect
    // and not from a dead address.
    ASSERT_TRUE(direct) << direct.error();
}

TEST_F(FetchHttps, CertificatesAreAlwaysVerified) {
    server->route("/index.json", {200, "[]"});
    library::set_trusted_certificates({});  // the system store does not know the test CA
    auto refused = library::fetch(server->base() + "index.json", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("download failed (" + server->base() + "index.json): ", 0), 0u);

    // Trusted again, but asked for by a name the certificate does not hold.
    library::set_trusted_certificates(server->ca_file());
    std::string by_name = server->base();
    by_name.replace(by_name.find("127.0.0.1"), 9, "localhost");
    auto wrong_name = library::fetch(by_name + "index.json", {});
    ASSERT_FALSE(wrong_name);
    // Counts both attempts: the connection must fail before any request is sent, so the server has
    // seen none.
    EXPECT_EQ(server->requests("/index.json"), 0);
}

}  // namespace
