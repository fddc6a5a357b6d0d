// The panels' host services: the session's track names, web addresses opened with xdg-open (an argument
// vector, http and https only; an opener that cannot start is reported; the opener keeps none of the host's
// descriptors or signal settings), and the hyperlink label clicked with the pointer or activated from the keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit_frame.h"
#include "panels/host/link.h"
#include "panels/host/session.h"

namespace {

namespace fs = std::filesystem;
using panels::host::Session;

TEST(Session, TrackNameIsTheFirstExactMatch) {
    const Session empty;
    const Session s{{{"t1", "Drums", 0xFF0000}, {"t2", "Bass", 0}, {"t1", "Shadowed", 0}, {"", "Unnamed id", 0}}};
    struct Case {
        const Session& session;
        const char* id;
        std::optional<std::string> want;
    };
    for (const Case& c : std::vector<Case>{{s, "t1", "Drums"},
                                           {s, "t2", "Bass"},
                                           {s, "T1", std::nullopt},   // exact: case counts
                                           {s, "t1 ", std::nullopt},  // no trimming
                                           {s, "", "Unnamed id"},
                                           {s, "t3", std::nullopt},
                                           {empty, "t1", std::nullopt},
                                           {empty, "", std::nullopt}})
        EXPECT_EQ(c.session.track_name(c.id), c.want) << "'" << c.id << "'";
}

// A stand-in xdg-open first on PATH that appends its argument count and arguments to a file, a line a call.
class FakeOpener : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kit-opener-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        log_ = dir_ / "opened.txt";
        // One write per call: openers started together must not interleave their lines.
        write_opener("line=$(printf '%s|' \"$#\" \"$@\")\nprintf '%s\\n' \"$line\" >> '" + log_.string() + "'\n");
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // The stand-in's shell script.
    void write_opener(const std::string& body) {
        const fs::path script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n" << body;
        chmod(script.c_str(), 0755);
    }
    // The lines the opener wrote, after waiting for `n` of them (or 30 seconds: a loaded machine may take long
    // to start the opener).
    std::vector<std::string> opened(std::size_t n) {
        std::vector<std::string> lines;
        for (int i = 0; i < 6000; ++i) {
            lines.clear();
            std::ifstream in(log_);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= n && n > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return lines;
    }

    fs::path dir_, log_;
    std::string saved_path_;
};

TEST_F(FakeOpener, OpensOnlyWebAddressesEachAsOneArgument) {
    const std::vector<std::string> refused{"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/",
                                           "", "www.example.org", " https://lead.space", "mailto:a@b.c"};
    for (const std::string& t : refused) EXPECT_FALSE(panels::host::open_url(t).ok()) << t;
    const std::vector<std::string> opened_ok{"https://korvane.example/", "http://example.org/a b",
                                             "https://x.example/?q=1;touch /tmp/kit-pwned&r=$(id)"};
    for (const std::string& t : opened_ok) EXPECT_TRUE(panels::host::open_url(t).ok()) << t;
    auto lines = opened(opened_ok.size());
    ASSERT_EQ(lines.size(), opened_ok.size());
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want;
    for (const std::string& t : opened_ok) want.push_back("1|" + t + "|");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
    EXPECT_FALSE(fs::exists("/tmp/kit-pwned"));
}

TEST_F(FakeOpener, AnOpenerThatCannotStartIsReportedWithTheAddress) {
    setenv("PATH", (dir_ / "nowhere").c_str(), 1);
    const core::Status failed = panels::host::open_url("https://korvane.example/");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No program to open links was found (install xdg-utils): https://korvane.example/");
    // The failed start leaves nothing behind that spoils the next one.
    setenv("PATH", dir_.c_str(), 1);
    EXPECT_TRUE(panels::host::open_url("https://korvane.example/next").ok());
    EXPECT_EQ(opened(1), std::vector<std::string>{"1|https://korvane.example/next|"});
}

// The status line of /proc/<pid>/status that starts with `key` (e.g. "SigBlk:"), its value trimmed.
std::string proc_status(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key)) continue;
        const std::size_t at = line.find_first_not_of(" \t", key.size());
        return at == std::string::npos ? "" : line.substr(at);
    }
    return "";
}

// The opener keeps nothing of the host's: only the standard streams are open in it, whatever the host left open
// without close-on-exec, and no signal is blocked or ignored, whatever the host's thread blocked or ignored. The
// stand-in writes its process id and becomes `sleep`: exec keeps exactly the descriptors it was started with
// (the shell's own are close-on-exec), and the test reads them from outside.
TEST_F(FakeOpener, TheOpenerInheritsOnlyTheStandardStreams) {
    const fs::path pid_file = dir_ / "pid";
    write_opener("echo $$ >> '" + pid_file.string() + "'\nexec /bin/sleep 60\n");

    const int leaked_file = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a host's may be
    int leaked_pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe(leaked_pipe), 0);
    ASSERT_GE(leaked_file, 3);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
    struct sigaction ignore {}, saved_action {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &saved_action);

    const core::Status opened_link = panels::host::open_url("https://korvane.example/");

    sigaction(SIGUSR2, &saved_action, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    ::close(leaked_file);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);
    ASSERT_TRUE(opened_link.ok()) << opened_link.error();

    // Up to 30 seconds for the stand-in to start and become sleep.
    pid_t pid = 0;
    bool sleeping = false;
    for (int i = 0; i < 6000 && !sleeping; ++i) {
        if (pid == 0) {
            std::ifstream in(pid_file);
            std::string line;
            if (std::getline(in, line) && !in.eof()) pid = pid_t(std::stol(line));
        }
        std::error_code ec;
        if (pid > 0) {
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            sleeping = !ec && exe.filename() == "sleep";
        }
        if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sleeping) << "the stand-in opener did not start";
    // `sleep` opens files of its own while it starts (its locale): read its descriptors once it sleeps, inside
    // its nanosleep call (x86-64: clock_nanosleep 230, nanosleep 35).
    const auto in_its_sleep = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long call = -1;
        return bool(in >> call) && (call == 230 || call == 35);
    };
    for (int i = 0; i < 6000 && !in_its_sleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(in_its_sleep()) << "the stand-in opener never reached its sleep";

    std::set<int> open_fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open_fds.insert(std::stoi(entry.path().filename().string()));
    EXPECT_EQ(open_fds, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(proc_status(pid, "SigBlk:"), "0000000000000000");
    // glibc's spawn leaves its own two signals (32 and 33, which nothing else uses) ignored in every child.
    const std::uint64_t glibc_own = std::uint64_t(3) << 31;
    EXPECT_EQ(std::stoull(proc_status(pid, "SigIgn:"), nullptr, 16) & ~glibc_own, 0u)
        << proc_status(pid, "SigIgn:");
    ::kill(pid, SIGKILL);
}

// A host that keeps the status lines a link sets.
struct StatusHost {
    std::vector<std::pair<std::string, bool>> said;
    void status(std::string_view text, bool is_error) { said.emplace_back(std::string(text), is_error); }
};

// One frame of a link at (100, 50) anchored left-top, with the input set before it.
panels::host::Rect link_frame(kit_test::Frame&, StatusHost& host) {
    return panels::host::link(host, 100, 50, {0, 0}, "made by Korvane", "https://korvane.example/link", "test",
                              {110, 117, 127}, {230, 234, 242});
}

// Hovers the link, then presses and releases the primary button over it, a frame each.
void click_link(kit_test::Frame& f, StatusHost& host) {
    const auto r = link_frame(f, host);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    f.next();
    link_frame(f, host);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    io.MouseDown[0] = true;
    f.next();
    link_frame(f, host);
    io.MouseDown[0] = false;
    f.next();
    link_frame(f, host);
}

TEST_F(FakeOpener, LinkOpensItsTargetOnAClickAndOnKeyboardActivation) {
    StatusHost host;
    {
        kit_test::Frame f;
        click_link(f, host);
        EXPECT_EQ(opened(1), std::vector<std::string>{"1|https://korvane.example/link|"});
    }
    fs::remove(log_);
    {
        kit_test::Frame f;
        ImGuiIO& io = ImGui::GetIO();
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        io.KeyMap[ImGuiKey_Space] = 32;
        io.MousePos = ImVec2(-1000, -1000);
        link_frame(f, host);
        // Keyboard focus on the link, then the activation key.
        ImGui::PushID("panel_link");
        ImGui::PushID("test");
        const ImGuiID id = ImGui::GetID("link");
        ImGui::PopID();
        ImGui::PopID();
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
        ImGui::SetFocusID(id, ImGui::GetCurrentWindow());
        GImGui->NavDisableHighlight = false;  // as after a Tab: the keyboard drives
        f.next();
        link_frame(f, host);
        io.KeysDown[32] = true;
        f.next();
        link_frame(f, host);
        io.KeysDown[32] = false;
        f.next();
        link_frame(f, host);
        EXPECT_EQ(opened(1), std::vector<std::string>{"1|https://korvane.example/link|"});
    }
    EXPECT_TRUE(host.said.empty());
}

TEST_F(FakeOpener, ALinkClickedWithoutAnOpenerSaysSoWithItsAddress) {
    setenv("PATH", "", 1);
    StatusHost host;
    kit_test::Frame f;
    click_link(f, host);
    ASSERT_EQ(host.said.size(), 1u);
    EXPECT_EQ(host.said[0].first, panels::host::no_opener_message("https://korvane.example/link"));
    EXPECT_TRUE(host.said[0].second);  // an error
}

TEST(Link, ReturnsTheTextRectanglePlacedByItsAnchor) {
    kit_test::Frame f;
    StatusHost host;
    const auto left = panels::host::link(host, 100, 50, {0, 0}, "made by Korvane", "", "a", {}, {});
    const auto right = panels::host::link(host, 400, 50, {1, 0.5f}, "made by Korvane", "", "b", {}, {});
    EXPECT_EQ(left.x0, 100);
    EXPECT_EQ(left.y0, 50);
    EXPECT_GT(left.x1 - left.x0, 40);
    EXPECT_FLOAT_EQ(right.x1, 400);
    EXPECT_FLOAT_EQ((right.y0 + right.y1) / 2, 50);
    EXPECT_FLOAT_EQ(right.x1 - right.x0, left.x1 - left.x0);
}

}  // namespace
