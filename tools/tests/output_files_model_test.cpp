// The command-line tools write their output into folders where the user keeps things: korvane-riff its WAV,
// korvane-state its state document, korvane-host its WAV and (--save-state) its state. Each replaces the file
// it was told to write and nothing else: the user's "out.wav.tmp", ".out.wav.tmp", "out.wav~", links to and
// beside the output and files of other names stay byte for byte, nothing outside the folder changes, and no
// temporary file is left. An output that is a link is written through it into the file it names (the link
// stays), one with other hard links under all its names, and what the user set on a file (its mode, its links)
// stays. A FIFO or a device at an output is written into, never replaced, or the tool fails; so does an output
// the user may not write, or one behind a link another account planted in a shared folder. A table of the
// folders the user has, and a seeded model of them.
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
#include "support/other_user.h"
#include "support/user_files.h"

namespace {

namespace fs = std::filesystem;

enum class Tool { riff, state, host };
const char* tool_name(Tool t) { return t == Tool::riff ? "korvane-riff" : t == Tool::state ? "korvane-state" : "korvane-host"; }

// One folder of the user's and one folder outside it, made fresh for each run.
struct ToolOutputFolder : testing::Test {
    fs::path root = fs::temp_directory_path() / ("korvane-output-files-" + std::to_string(::getpid()));
    fs::path user = root / "user";
    fs::path outside = root / "outside";

    void SetUp() override { fresh(); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void fresh() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(user);
        fs::create_directories(outside);
        std::ofstream(outside / "mine.wav", std::ios::binary) << "the user's recording outside";
        std::string error;
        ASSERT_TRUE(host::write_wav((root / "in.wav").string(),
                                    host::Audio{std::vector<float>(480, 0.1f), std::vector<float>(480, 0.1f), 48000.0},
                                    error))
            << error;
    }
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories((user / name).parent_path());
        std::ofstream(user / name, std::ios::binary) << bytes;
    }

    // Runs the tool with its output at `out` in the user's folder (and, for the host, its state at `state`, there
    // too unless it is absolute): the names it wrote, or a failure's text in `error`. `env` comes first on the line,
    // `redirect` (a redirection of the tool's standard output) last; `said` gets what it printed on standard error
    // (with standard output, unless that is redirected).
    std::vector<std::string> run(Tool tool, const std::string& out, const std::string& state, std::string& error,
                                 const std::string& env = {}, const std::string& redirect = {},
                                 std::string* said = nullptr) const {
        const std::string o = "'" + (user / out).string() + "'";
        std::string line = env;
        std::vector<std::string> wrote{out};
        switch (tool) {
            case Tool::riff: line += std::string(build_paths::riff_exe) + " guitar 8000 " + o; break;
            case Tool::state:
                line += "KORVANE_SETTINGS_DIR=" + (root / "settings").string() + " " + build_paths::state_exe +
                        " toskel toskel_load '{\"rig\":\"crunch\"}' " + o;
                break;
            case Tool::host:
                line += std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " toskel " +
                        (root / "in.wav").string() + " " + o + " --save-state '" + (user / state).string() + "'";
                wrote.push_back(state);
                break;
        }
        // The tree's environment goes on the tool's own command, inside the group the redirection needs.
        const host_tests::Ran r = redirect.empty()
                                      ? host_tests::run(line)
                                      : host_tests::run_line("{ " + std::string(build_paths::host_env()) + line + " " +
                                                             redirect + "; }");
        if (r.status != 0) error = fmt::format("{} exited {}: {}", tool_name(tool), r.status, r.output);
        if (said) *said = r.output;
        return wrote;
    }

    // The two folders as a run finds them: their entries, what the user set on them, and the file identities
    // and link targets that tell which files an output reaches.
    struct Before {
        std::map<std::string, std::string> user, outside, user_settings, outside_settings;
        std::map<std::string, fs::path> leads_to;                // user entry -> the file it names, links followed
        std::map<fs::path, std::set<fs::path>> names;            // file -> every name of it in both folders
    };
    Before take() const {
        Before b{testing_support::snapshot(user), testing_support::snapshot(outside), testing_support::settings_of(user),
                 testing_support::settings_of(outside), {}, {}};
        const fs::path real_root = fs::canonical(root);
        for (const auto& [path, what] : b.user) {
            // Links followed by hand: a link to nothing names the file an output through it makes.
            fs::path p = user / path;
            for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p)); ++hops) {
                const fs::path to = fs::read_symlink(p);
                p = to.is_absolute() ? to : p.parent_path() / to;
            }
            b.leads_to[path] = fs::weakly_canonical(p);
        }
        std::map<std::pair<dev_t, ino_t>, std::set<fs::path>> by_id;
        for (const fs::path& folder : {real_root / "user", real_root / "outside"}) {
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                struct stat st {};
                if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) by_id[{st.st_dev, st.st_ino}].insert(e.path());
            }
        }
        for (const auto& [id, paths] : by_id) {
            for (const fs::path& p : paths) b.names[p] = paths;
        }
        return b;
    }

    // What went wrong between a run's Before and now, the run having written `wrote`: a lost entry or link, a
    // change outside, a file left behind, an output that is not a file or that did not reach the file its link
    // names, a mode or hard link of the user's that changed. With `failed`, the run was refused: an output need
    // not be there.
    std::string check(const Before& before, const std::vector<std::string>& wrote, bool failed = false) const {
        const auto after = testing_support::snapshot(user);
        const fs::path real_user = fs::canonical(user), real_outside = fs::canonical(outside);
        const auto inside = [](const fs::path& p, const fs::path& folder) {
            const fs::path rel = p.lexically_relative(folder);
            return rel.empty() || *rel.begin() == ".." ? std::string() : rel.string();
        };
        // The files the outputs reach: each output's file (through its links) with all its other names.
        std::set<std::string> replaced, replaced_outside;
        for (const std::string& w : wrote) {
            const fs::path lands = before.leads_to.count(w) ? before.leads_to.at(w) : fs::weakly_canonical(user / w);
            const auto names = before.names.count(lands) ? before.names.at(lands) : std::set<fs::path>{lands};
            for (const fs::path& n : names) {
                if (const std::string rel = inside(n, real_user); !rel.empty()) replaced.insert(rel);
                if (const std::string rel = inside(n, real_outside); !rel.empty()) replaced_outside.insert(rel);
            }
            const auto it = before.user.find(w);
            if (it == before.user.end() || !it->second.starts_with("-> ")) replaced.insert(w);
            if (!failed && !fs::is_regular_file(lands)) return fmt::format("the output \"{}\" is not a file", w);
        }
        if (const std::string lost = testing_support::first_lost(before.user, after, replaced); !lost.empty()) {
            return fmt::format("the user's \"{}\" is gone", lost);
        }
        const auto outside_after = testing_support::snapshot(outside);
        for (const auto& [path, what] : before.outside) {
            const auto it = outside_after.find(path);
            if (it == outside_after.end() || (it->second != what && !replaced_outside.count(path))) {
                return "something outside the folder changed";
            }
        }
        if (outside_after.size() != before.outside.size()) return "something outside the folder changed";
        for (const auto& [path, what] : after) {
            if (!before.user.count(path) && !replaced.count(path)) return fmt::format("\"{}\" was left behind", path);
        }
        const auto settings = testing_support::settings_of(user);
        for (const auto& [path, set] : before.user_settings) {
            const auto it = settings.find(path);
            if (it != settings.end() && it->second != set) return fmt::format("\"{}\" was {}, is {}", path, set, it->second);
        }
        if (testing_support::settings_of(outside) != before.outside_settings) return "a mode outside the folder changed";
        return {};
    }
};

// The folders users have: the output's own temporary-file look-alikes beside it, the output as a link (written
// through it: the link stays and the file it names gets the output, a link to nothing gets that file made), a
// private output, an output with another name outside, a folder of the temporary's name.
TEST_F(ToolOutputFolder, TheToolsReplaceTheirOutputAndNothingElse) {
    const struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name -> bytes; "-> target" makes a link
    } cases[] = {
        {"the user's out.wav.tmp", {{"out.wav.tmp", "mine"}, {"out.json.tmp", "mine too"}, {"state.json.tmp", "and this"}}},
        {"hidden look-alikes", {{".out.wav.tmp", "a"}, {".out.json.tmp", "b"}, {".state.json.tmp", "c"}, {"out.wav~", "d"}}},
        {"the outputs there already", {{"out.wav", "old"}, {"out.json", "old"}, {"state.json", "old"}}},
        {"the outputs as links", {{"out.wav", "-> ../outside/mine.wav"}, {"out.json", "-> kept.json"},
                                  {"kept.json", "kept"}, {"state.json", "-> nowhere"}}},
        {"a folder of the temporary's name", {{"out.wav.tmp/inner", "x"}, {"out.json.tmp/inner", "y"}}},
        {"private outputs", {{"out.wav", "old 0600"}, {"out.json", "old 0640"}, {"state.json", "old 0600"}}},
        {"outputs with other names", {{"kept.json", "kept"}, {"out.wav", "=> ../outside/mine.wav"},
                                      {"out.json", "=> kept.json"}, {"state.json", "=> kept.json"}}},
    };
    for (const Case& c : cases) {
        for (const Tool tool : {Tool::riff, Tool::state, Tool::host}) {
            fresh();
            for (const auto& [name, bytes] : c.files) {
                if (bytes.starts_with("-> ")) {
                    fs::create_symlink(bytes.substr(3), user / name);
                } else if (bytes.starts_with("=> ")) {
                    fs::create_hard_link(user / bytes.substr(3), user / name);
                } else {
                    put(name, bytes);
                    if (bytes.ends_with(" 0600")) fs::permissions(user / name, fs::perms(0600));
                    if (bytes.ends_with(" 0640")) fs::permissions(user / name, fs::perms(0640));
                }
            }
            const Before before = take();
            std::string error;
            const auto wrote = run(tool, tool == Tool::state ? "out.json" : "out.wav", "state.json", error);
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(check(before, wrote), "") << c.what << ", " << tool_name(tool);
        }
    }
}

// Reads a FIFO from before a tool opens it until the tool is done with it: what it was sent.
struct FifoReader {
    int fd = -1, held = -1;  // `held` keeps a writer on the FIFO, so that reading waits for the tool's bytes
    std::thread thread;
    std::string got;

    explicit FifoReader(const fs::path& fifo) {
        fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        held = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        thread = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
                if (n > 0) got.append(buffer, std::size_t(n));
                else if (errno != EINTR) break;
            }
        });
    }
    // After the tool ended: everything it wrote.
    const std::string& all() {
        if (held >= 0) ::close(held);
        held = -1;
        if (thread.joinable()) thread.join();
        return got;
    }
    ~FifoReader() {
        all();
        ::close(fd);
    }
};

// Whether `bytes` are one whole output of the tool: a WAV file whose RIFF size is its length, or a JSON object.
bool whole_output(Tool tool, const std::string& bytes) {
    if (tool == Tool::state) return bytes.starts_with("{") && bytes.find_last_not_of("\n") == bytes.rfind('}');
    if (bytes.size() < 8 || !bytes.starts_with("RIFF")) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return std::uint64_t(b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24) + 8 == bytes.size();
}

// What stands at an output and is no file: a FIFO a program reads gets the whole output and stays a FIFO; a FIFO
// nobody reads and a device that takes no bytes are refused, a null device takes the output. In the user's folder
// made shared (sticky and writable by all), an output that is a link another account made is refused and one
// the folder's owner made is followed. A read-only output is refused and a write-only one written, the tools run
// as another account when the test runs as root (root may write both). korvane-host's state that cannot be
// written fails the run and leaves the output as it was, whether it is refused at once (a socket) or fails at its
// write (a device that takes no bytes). A WAV larger than the file-size limit (ulimit -f) or the room left on a
// full file system fails with the system's reason, not a signal. A refusal names the output and changes nothing
// the user had, and leaves no temporary file; an output written reaches what the user named and changes nothing
// else.
TEST_F(ToolOutputFolder, WhatStandsAtAnOutputIsWrittenIntoOrRefused) {
    enum class At { read_fifo, unread_fifo, null_device, full_device, planted_link, owners_link, read_only, write_only,
                    state_socket, state_full, state_same, state_link, state_hard_link, size_limit, full_disk };
    const struct Case {
        const char* what;
        At at;
        const char* error;  // what a refusal's message holds after the output's path; null: written
    } cases[] = {
        {"a FIFO a program reads", At::read_fifo, nullptr},
        {"a FIFO nobody reads", At::unread_fifo, " is a FIFO that no program is reading from"},
        {"a null device", At::null_device, nullptr},
        {"a device that takes no bytes", At::full_device, ": No space left on device"},
        {"another account's link in the shared folder", At::planted_link, " is a link of uid 4321"},
        {"the folder owner's link in the shared folder", At::owners_link, nullptr},
        {"a read-only output", At::read_only, ": Permission denied"},
        {"a write-only output", At::write_only, nullptr},
        {"korvane-host's state at a socket", At::state_socket, " is a socket, which cannot be written as a file"},
        {"korvane-host's state at a device that takes no bytes", At::state_full, ": No space left on device"},
        {"korvane-host's state at the output's own name", At::state_same, " and --save-state "},
        {"korvane-host's state at a link to the output", At::state_link, " and --save-state "},
        {"korvane-host's state at another name of the output", At::state_hard_link, " and --save-state "},
        {"a file-size limit (ulimit -f)", At::size_limit, ": File too large"},
        {"a full file system", At::full_disk, ": No space left on device"},
    };
    const std::set<At> state_rows{At::read_fifo, At::full_device, At::planted_link, At::read_only};
    const std::set<At> state_of_host{At::state_socket, At::state_full, At::state_same, At::state_link,
                                     At::state_hard_link};
    std::set<At> host_rows{At::read_fifo, At::planted_link, At::size_limit, At::full_disk};
    host_rows.insert(state_of_host.begin(), state_of_host.end());
    const bool as_root = testing_support::running_as_root();
    for (const Case& c : cases) {
        if (!as_root && (c.at == At::planted_link || c.at == At::owners_link)) {
            std::printf("%s: skipped, giving links to other accounts needs root\n", c.what);
            continue;
        }
        if (!as_root && c.at == At::full_disk) {
            std::printf("%s: skipped, mounting a small file system needs root\n", c.what);
            continue;
        }
        for (const Tool tool : {Tool::riff, Tool::state, Tool::host}) {
            // korvane-riff runs every row on its WAV (host::WavWriter, through a file descriptor); korvane-state,
            // whose bytes go through core::write_file, and korvane-host, whose WAV is korvane-riff's, a few.
            if (tool == Tool::state && !state_rows.count(c.at)) continue;
            if (tool == Tool::host ? !host_rows.count(c.at) : state_of_host.count(c.at) > 0) continue;
            fresh();
            // The user's folder as a small file system of its own, unmounted whatever the row's end.
            struct Mounted {
                fs::path at;
                ~Mounted() {
                    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
                }
            } mounted;
            const std::string out = tool == Tool::state ? "out.json" : "out.wav";
            // The host's state goes beside the folders, but where the row is about it.
            std::string state = (root / "state.json").string();
            const bool state_at_output = c.at == At::state_same || c.at == At::state_link || c.at == At::state_hard_link;
            const fs::path at = user / (state_of_host.count(c.at) && !state_at_output ? "state.json" : out);
            std::optional<FifoReader> reader;
            std::string env = "timeout -k 5 300 env ";  // a tool that waits for ever fails the row instead
            switch (c.at) {
                case At::read_fifo:
                case At::unread_fifo:
                    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
                    if (c.at == At::read_fifo) reader.emplace(at);
                    break;
                case At::null_device:
                case At::full_device: {
                    const unsigned minor_number = c.at == At::null_device ? 3 : 7;
                    if (!as_root || ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, minor_number)) != 0) {
                        fs::create_symlink(c.at == At::null_device ? "/dev/null" : "/dev/full", at);
                    }
                    break;
                }
                case At::planted_link:
                case At::owners_link: {
                    const uid_t owner =
                        c.at == At::planted_link ? testing_support::kOtherUid : testing_support::kFolderOwnerUid;
                    ASSERT_EQ(::chown(user.c_str(), c.at == At::planted_link ? 0 : owner, 0), 0);
                    ASSERT_EQ(::chmod(user.c_str(), 01777), 0);
                    fs::create_symlink("../outside/mine.wav", at);
                    ASSERT_EQ(::lchown(at.c_str(), owner, 0), 0);
                    break;
                }
                case At::read_only:
                case At::write_only:
                    put(out, "the user's old output");
                    fs::permissions(at, fs::perms(c.at == At::read_only ? 0444 : 0200));
                    if (as_root) {
                        for (const auto& e : fs::recursive_directory_iterator(root)) {
                            const uid_t uid = testing_support::kOtherUid;
                            ASSERT_EQ(::lchown(e.path().c_str(), uid, testing_support::kOtherGid), 0);
                        }
                        ASSERT_EQ(::chown(root.c_str(), testing_support::kOtherUid, testing_support::kOtherGid), 0);
                    }
                    env += "HOME=" + root.string() + " XDG_CACHE_HOME=" + root.string() + "/cache XDG_CONFIG_HOME=" +
                          root.string() + "/config ";
                    break;
                case At::state_socket: {
                    put(out, "the user's old output");
                    state = "state.json";
                    ASSERT_TRUE(testing_support::make_socket(at)) << at;
                    break;
                }
                case At::state_full:
                    // Opened as any device is; the failure comes at the state's write, after the render.
                    put(out, "the user's old output");
                    state = "state.json";
                    if (!as_root || ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
                        fs::create_symlink("/dev/full", at);
                    }
                    break;
                case At::state_same:
                case At::state_link:
                case At::state_hard_link:
                    put(out, "the user's old output");
                    state = c.at == At::state_same ? out : "state.json";
                    if (c.at == At::state_link) fs::create_symlink(out, user / state);
                    if (c.at == At::state_hard_link) fs::create_hard_link(at, user / state);
                    break;
                case At::size_limit:
                    // sh counts the limit in blocks of 512 bytes: less than any WAV the tools write here.
                    put(out, "the user's old output");
                    env = "ulimit -f 2 && " + env;
                    break;
                case At::full_disk: {
                    // Four pages, all taken.
                    ASSERT_EQ(::mount("tmpfs", user.c_str(), "tmpfs", 0, "size=16k,mode=0755"), 0) << std::strerror(errno);
                    mounted.at = user;
                    std::ofstream(user / "filler", std::ios::binary) << std::string(16384, 'x');
                    break;
                }
            }
            const Before before = take();
            std::string error;
            std::vector<std::string> wrote;
            if (c.at == At::read_only || c.at == At::write_only) {
                error = testing_support::as_unprivileged_user([&] {
                    std::string e;
                    run(tool, out, state, e, env);
                    return e;
                });
                wrote = {out};
            } else {
                wrote = run(tool, out, state, error, env);
            }
            const std::string where = fmt::format("{}, {}", c.what, tool_name(tool));
            if (c.error) {
                EXPECT_NE(error.find(at.string() + c.error), std::string::npos) << where << ": " << error;
                EXPECT_EQ(testing_support::snapshot(user), before.user) << where;
                EXPECT_EQ(testing_support::snapshot(outside), before.outside) << where;
                EXPECT_EQ(testing_support::settings_of(user), before.user_settings) << where;
                EXPECT_EQ(testing_support::settings_of(outside), before.outside_settings) << where;
                continue;
            }
            EXPECT_EQ(error, "") << where;
            if (reader) {
                EXPECT_TRUE(whole_output(tool, reader->all())) << where << ": " << reader->all().size() << " bytes";
            }
            if (c.at == At::read_fifo || c.at == At::null_device) {
                // Written into, not replaced: the folders are as they were.
                EXPECT_EQ(testing_support::snapshot(user), before.user) << where;
                EXPECT_EQ(testing_support::settings_of(user), before.user_settings) << where;
                EXPECT_EQ(testing_support::snapshot(outside), before.outside) << where;
            } else {
                EXPECT_EQ(check(before, wrote), "") << where;
                const fs::path lands = c.at == At::owners_link ? outside / "mine.wav" : at;
                ::chmod(lands.c_str(), 0600);
                EXPECT_TRUE(whole_output(tool, testing_support::file_bytes(lands))) << where;
            }
        }
    }
}

// The bytes of a file written from a string, for the readers that take only a path.
fs::path bytes_file(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// The frames a WAV's bytes hold, read by libsndfile (through the host's reader); -1 when it cannot read them.
long wav_frames(const fs::path& scratch, const std::string& bytes) {
    host::Audio audio;
    std::string error;
    if (!host::read_audio(bytes_file(scratch, bytes).string(), audio, error)) return -1;
    return long(audio.left.size());
}

// An output named /dev/stdout is the tool's standard output as the shell set it up: a file opened for appending
// (>>) keeps what it held and gains the whole output after it; a file with a second hard link (>) is written
// under both names, never replaced. The tool's report goes to standard error then, never into the output.
TEST_F(ToolOutputFolder, AnOutputAtStandardOutputIsWrittenIntoThatStream) {
    const struct Case {
        const char* what;
        bool append;  // >> onto prior content, else > onto a file with a second name
    } cases[] = {
        {"standard output appending to a file with content", true},
        {"standard output onto a file with a second hard link", false},
    };
    const std::string old = "old\n";
    for (const Case& c : cases) {
        for (const Tool tool : {Tool::riff, Tool::state, Tool::host}) {
            fresh();
            put("log", old);
            if (!c.append) fs::create_hard_link(user / "log", user / "other name");
            const std::string where = fmt::format("{}, {}", c.what, tool_name(tool));
            std::string error, said;
            run(tool, "/dev/stdout", "state.json", error, {},
                std::string(c.append ? ">>" : ">") + " '" + (user / "log").string() + "'", &said);
            EXPECT_EQ(error, "") << where;
            const std::string log = testing_support::file_bytes(user / "log");
            const std::string written = c.append ? log.substr(std::min(log.size(), old.size())) : log;
            if (c.append) {
                EXPECT_TRUE(log.starts_with(old)) << where << ": what the log held is gone";
            }
            EXPECT_TRUE(whole_output(tool, written)) << where << ": " << written.size() << " bytes";
            if (tool != Tool::state) {
                EXPECT_GT(wav_frames(root / "scratch.wav", written), 0) << where;
            }
            if (!c.append) {
                EXPECT_EQ(testing_support::file_bytes(user / "other name"), log) << where;
            }
            // The report: on standard error, not in the output.
            const char* report = tool == Tool::riff ? "guitar riff: " : tool == Tool::state ? "{" : "plugin: com.korvane.toskel";
            EXPECT_NE(said.find(report), std::string::npos) << where << ": " << said;
            EXPECT_EQ(written.find(tool == Tool::state ? "\n{" : report), std::string::npos) << where;
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(user)) names.insert(e.path().filename().string());
            std::set<std::string> expected{"log"};
            if (!c.append) expected.insert("other name");
            if (tool == Tool::host) expected.insert("state.json");
            EXPECT_EQ(names, expected) << where;
        }
    }
}

// What a shell may hand the tools as their standard streams: one closed (>&-, 2>&-, <&-), or one open file behind
// two of a run's outputs and its report (> onto an output's file, 2>&1). A closed stream is held on /dev/null, so
// that no file the tool opens takes its number: a target that names it is refused and nothing is made, and a
// run that names none writes whole outputs (the report goes nowhere). Two outputs that would go into one open
// file (one stream, one name not made yet) are refused before anything is written; else the report moves to the
// stream no output goes into, or the run is refused when outputs go into both. No output ever holds the report.
TEST_F(ToolOutputFolder, ClosedAndSharedStandardStreams) {
    enum class Holds { wav, state, nothing, message };  // `message`: the tool's error and nothing else
    const struct Case {
        const char* what;
        std::string line;      // {riff} {state} {host}, {b} the bundle, {in} the input, {u} the user's folder
        std::string redirect;  // the tool's own redirections
        int status;
        const char* says;  // in what the test reads of the tool's streams (those not redirected), or null
        std::map<std::string, Holds> files;  // the user's folder afterwards
    } cases[] = {
        {"riff at a closed standard output", "{riff} guitar 8000 /dev/stdout", ">&-", 2,
         "korvane-riff: could not write /dev/stdout: standard output is closed", {}},
        {"state at /dev/fd/1, closed", "{state} /dev/fd/1", ">&-", 2,
         "korvane-state: could not write /dev/fd/1: standard output is closed", {}},
        {"host's WAV at a closed standard output, its state in a file", "{host} /dev/stdout --save-state {u}/s.json",
         ">&-", 2, "korvane-host: could not write /dev/stdout: standard output is closed", {}},
        {"host's state at /proc/self/fd/2, closed", "{host} {u}/out.wav --save-state /proc/self/fd/2", "2>&-", 2,
         nullptr, {}},
        {"host reading a closed standard input", "{hostin} /dev/stdin {u}/out.wav", "<&-", 2,
         "korvane-host: cannot read /dev/stdin: standard input is closed", {}},
        {"gui's picture at a closed standard output", "{gui} --seconds 1 --shot /dev/stdout", ">&-", 2,
         "korvane-host: could not write /dev/stdout: standard output is closed", {}},
        {"riff with standard output closed, writing a file", "{riff} guitar 8000 {u}/out.wav", ">&-", 0, nullptr,
         {{"out.wav", Holds::wav}}},
        {"state with standard output closed, writing a file", "{state} {u}/out.json", ">&-", 0, nullptr,
         {{"out.json", Holds::state}}},
        {"host with standard output closed, writing files", "{host} {u}/out.wav --save-state {u}/s.json", ">&-", 0,
         nullptr, {{"out.wav", Holds::wav}, {"s.json", Holds::state}}},
        {"host's state at /dev/stdout, standard output onto s.json",
         "{host} {u}/out.wav --save-state /dev/stdout", "> {u}/s.json", 0, "plugin: com.korvane.toskel",
         {{"out.wav", Holds::wav}, {"s.json", Holds::state}}},
        {"host's state at s.json, standard output onto it", "{host} {u}/out.wav --save-state {u}/s.json",
         "> {u}/s.json", 0, "plugin: com.korvane.toskel", {{"out.wav", Holds::wav}, {"s.json", Holds::state}}},
        {"state at out.json, standard output onto it", "{state} {u}/out.json", "> {u}/out.json", 0, "{\"rig\":",
         {{"out.json", Holds::state}}},
        {"riff at out.wav, standard output appending to it", "{riff} guitar 8000 {u}/out.wav", ">> {u}/out.wav", 0,
         "guitar riff: ", {{"out.wav", Holds::wav}}},
        {"host's state at /dev/stderr, both streams onto st.json", "{host} {u}/out.wav --save-state /dev/stderr",
         "> {u}/st.json 2>&1", 1, nullptr, {{"st.json", Holds::message}}},
        // The status is cat's: what the pipe carried tells.
        {"state at /dev/stdout, both streams onto one pipe", "{state} /dev/stdout", "2>&1 | cat > {u}/piped", 0,
         nullptr, {{"piped", Holds::message}}},
        {"host's WAV at /dev/stdout and state at /dev/stderr", "{host} /dev/stdout --save-state /dev/stderr",
         "> {u}/a.wav 2> {u}/b.json", 1, nullptr, {{"a.wav", Holds::nothing}, {"b.json", Holds::message}}},
        {"host's WAV and state at one stream", "{host} /dev/stdout --save-state /dev/fd/1", "> {u}/both", 1,
         "korvane-host: /dev/stdout and --save-state /dev/fd/1 are one file", {{"both", Holds::nothing}}},
        {"host's WAV and state at one name not made yet", "{host} {u}/new.wav --save-state {u}/new.wav", "", 1,
         "new.wav and --save-state ", {}},
        {"gui's picture and state at one name not made yet", "{gui} --seconds 1 --shot {u}/x --save-state {u}/x", "",
         1, "korvane-host: --shot ", {}},
        // One folder by two paths (a bind mount, in a mount namespace of the tool's own): one name in it is one file.
        {"host's WAV and state at one name not made yet, by two paths",
         "unshare -m sh -c 'mount --make-rprivate / && mkdir {u}/a {u}/b && mount --bind {u}/a {u}/b && "
         "{host} {u}/a/new.wav --save-state {u}/b/new.wav; s=$?; umount {u}/b; rmdir {u}/a {u}/b; exit $s'",
         "", 1, "new.wav and --save-state ", {}},
        // A descriptor the shell did not open for the tool names none of its outputs: above 2, the first ones the
        // tool opens would take its number (the other output's temporary file, its folder).
        {"host's WAV at a descriptor not open", "{host} /dev/fd/5 --save-state {u}/s.json", "3>&- 4>&- 5>&-", 2,
         "korvane-host: could not write /dev/fd/5: descriptor 5 was not open when korvane-host started (a shell's 5> "
         "FILE opens it)", {}},
        // A file read is pointed at `N<`, which leaves the user's file as it is (`N>` would empty it), whichever
        // option or command key names it.
        {"host reading its input at a descriptor not open", "{hostin} /dev/fd/5 {u}/out.wav", "3>&- 4>&- 5>&-", 2,
         "korvane-host: cannot read /dev/fd/5: descriptor 5 was not open when korvane-host started (a shell's 5< "
         "FILE opens it)", {}},
        {"host's --load-state at a descriptor not open", "{host} {u}/out.wav --load-state /dev/fd/9", "9>&-", 2,
         "korvane-host: cannot read /dev/fd/9: descriptor 9 was not open when korvane-host started (a shell's 9< "
         "FILE opens it)", {}},
        {"host's --load-state-at at a descriptor not open", "{host} {u}/out.wav --load-state-at /dev/fd/9@0", "9>&-",
         2, "korvane-host: cannot read /dev/fd/9: descriptor 9 was not open when korvane-host started (a shell's 9< "
         "FILE opens it)", {}},
        {"gui's --load-state at a descriptor not open", "{gui} --seconds 1 --load-state /dev/fd/9", "9>&-", 2,
         "korvane-host: cannot read /dev/fd/9: descriptor 9 was not open when korvane-host started", {}},
        {"riff at a descriptor not open", "{riff} guitar 8000 /dev/fd/9", "9>&-", 2,
         "korvane-riff: could not write /dev/fd/9: descriptor 9 was not open when korvane-riff started (a shell's 9> "
         "FILE opens it)", {}},
        {"host's --sidechain at a descriptor not open", "{host} {u}/out.wav --sidechain /dev/fd/9", "9>&-", 2,
         "korvane-host: cannot read /dev/fd/9: descriptor 9 was not open when korvane-host started (a shell's 9< "
         "FILE opens it)", {}},
        {"state's --state at a descriptor not open", "{state} {u}/out.json --state /dev/fd/9", "9>&-", 2,
         "korvane-state: cannot read /dev/fd/9: descriptor 9 was not open when korvane-state started (a shell's 9< "
         "FILE opens it)", {}},
        // The first descriptors the tool opens (its output's temporary file) would take these numbers.
        {"a command's file at a descriptor not open", "{stateexe} toskel toskel_load '{{\"file\":\"/dev/fd/4\"}}' "
         "{u}/out.json", "3>&- 4>&-", 2, "korvane-state: file: cannot read /dev/fd/4: descriptor 4 was not open when "
         "korvane-state started (a shell's 4< FILE opens it); nothing was run and nothing written", {}},
        {"a command's source at a descriptor not open", "{stateexe} pruv pruv '{{\"source\":\"/proc/self/fd/3\"}}' "
         "{u}/out.json", "3>&-", 2, "korvane-state: source: cannot read /proc/self/fd/3: descriptor 3 was not open "
         "when korvane-state started (a shell's 3< FILE opens it); nothing was run", {}},
        {"host reading its input from a descriptor the shell opened", "{hostin} /dev/fd/5 {u}/out.wav",
         "5< {u}/../in.wav", 0, "plugin: com.korvane.toskel", {{"out.wav", Holds::wav}}},
        {"host's state at a descriptor not open", "{host} {u}/out.wav --save-state /proc/self/fd/4", "3>&- 4>&-", 2,
         "korvane-host: could not write /proc/self/fd/4: descriptor 4 was not open when korvane-host started", {}},
        {"gui's state at a descriptor not open", "{gui} --seconds 1 --save-state /dev/fd/4", "3>&- 4>&-", 2,
         "korvane-host: could not write /dev/fd/4: descriptor 4 was not open", {}},
        {"state at a descriptor not open", "{state} /dev/fd/3", "3>&-", 2,
         "korvane-state: could not write /dev/fd/3: descriptor 3 was not open when korvane-state started", {}},
        {"host's state at a descriptor the shell opened onto s.json", "{host} {u}/out.wav --save-state /dev/fd/5",
         "5> {u}/s.json", 0, "plugin: com.korvane.toskel", {{"out.wav", Holds::wav}, {"s.json", Holds::state}}},
    };
    const std::string bundle = build_paths::bundle_unpinned, in = (root / "in.wav").string();
    for (const Case& c : cases) {
        if (c.line.starts_with("unshare") && !testing_support::running_as_root()) {
            std::cout << c.what << ": skipped, a bind mount needs root\n";
            continue;
        }
        fresh();
        const std::string u = user.string();
        const std::string line = fmt::format(
            fmt::runtime(c.line), fmt::arg("u", u), fmt::arg("riff", build_paths::riff_exe),
            fmt::arg("state", fmt::format("KORVANE_SETTINGS_DIR={} {} toskel toskel_load '{{\"rig\":\"crunch\"}}'",
                                          (root / "settings").string(), build_paths::state_exe)),
            fmt::arg("host", fmt::format("{} process {} toskel {}", build_paths::host_exe, bundle, in)),
            fmt::arg("hostin", fmt::format("{} process {} toskel", build_paths::host_exe, bundle)),
            fmt::arg("stateexe", build_paths::state_exe),
            fmt::arg("gui", fmt::format("{} gui {} toskel", build_paths::host_exe, bundle)));
        // A tool that waits for ever fails the row instead.
        const host_tests::Ran r =
            host_tests::run_line(fmt::format("{{ timeout -k 5 120 env {}{} {}; }}", build_paths::host_env(), line,
                                             fmt::format(fmt::runtime(c.redirect), fmt::arg("u", u))));
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.output;
        if (c.says) {
            EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
        }
        std::map<std::string, Holds> found;
        for (const auto& e : fs::directory_iterator(user)) {
            const std::string name = e.path().filename().string(), bytes = testing_support::file_bytes(e.path());
            const bool wav = whole_output(Tool::host, bytes) && wav_frames(root / "scratch.wav", bytes) > 0;
            const bool state = bytes.starts_with("{\"format\":\"korvane-plugin\"") && nlohmann::json::accept(bytes);
            const bool message = bytes.starts_with("korvane-") && bytes.find("{\"format\"") == std::string::npos &&
                                 bytes.find("RIFF") == std::string::npos;
            found[name] = wav ? Holds::wav : state ? Holds::state : bytes.empty() ? Holds::nothing
                          : message ? Holds::message : Holds(-1);
        }
        EXPECT_EQ(found, c.files) << c.what << ": " << r.output;
    }
}

// A FIFO gets a WAV as it is rendered, to a reader slower than the tool: the tool holds no copy of it (no file in
// memory on its way to the FIFO once the reader has had the first bytes), the reader gets more than a pipe holds,
// and what it gets is the WAV a file would have held, which libsndfile, sox and ffmpeg read.
TEST_F(ToolOutputFolder, AFifoGetsAWavAsItIsRenderedWithNoCopyHeld) {
    // 1.5 s at 48 kHz: 576 000 bytes of samples, nine pipes' worth.
    std::string error;
    const std::vector<float> tone = [] {
        std::vector<float> v(72000);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.3f * float(std::sin(double(i) * 0.0575));
        return v;
    }();
    ASSERT_TRUE(host::write_wav((root / "long.wav").string(), host::Audio{tone, tone, 48000.0}, error)) << error;
    for (const Tool tool : {Tool::riff, Tool::host}) {
        const std::string where = tool_name(tool);
        const fs::path fifo = user / "out.wav", file = root / "reference.wav";
        const auto line = [&](const fs::path& out) {
            return tool == Tool::riff ? fmt::format("{} guitar 8000 '{}'", build_paths::riff_exe, out.string())
                                      : fmt::format("{} process {} eq '{}' '{}'", build_paths::host_exe,
                                                    build_paths::bundle_unpinned, (root / "long.wav").string(),
                                                    out.string());
        };
        const host_tests::Ran reference = host_tests::run(line(file));
        ASSERT_EQ(reference.status, 0) << where << ": " << reference.output;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int held = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // no end of file before the tool opens it
        ASSERT_GE(read_end, 0);
        const fs::path said = root / "said.txt";
        const std::string command = "exec env " + std::string(build_paths::host_env()) + line(fifo);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) & ~O_NONBLOCK);
        std::string got;
        char buffer[8192];
        std::uint64_t held_in_memory = 0;
        bool looked = false, ended = false;
        int status = 0;
        for (;;) {
            // A tool that ended without writing (refused, failed) leaves only the test's own end open.
            struct pollfd ready {read_end, POLLIN, 0};
            if (::poll(&ready, 1, 100) == 0) {
                if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    if (held >= 0) ::close(held);
                    held = -1;
                }
                continue;
            }
            const ssize_t n = ::read(read_end, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buffer, std::size_t(n));
            if (!looked && got.size() >= 8192) {
                // The tool has begun to write; its end of the FIFO now keeps it open. Every file in memory the tool
                // holds now: a copy of its output would be one, as large as the output.
                looked = true;
                ::close(held);
                held = -1;
                const fs::path fds = fmt::format("/proc/{}/fd", pid);
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(fds, ec)) {
                    std::error_code link_ec;
                    struct stat st {};
                    if (fs::read_symlink(e.path(), link_ec).string().starts_with("/memfd:") &&
                        ::stat(e.path().c_str(), &st) == 0) {
                        held_in_memory += std::uint64_t(st.st_size);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // slower than the tool
        }
        if (held >= 0) ::close(held);
        ::close(read_end);
        if (!ended) ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << where << ": " << testing_support::file_bytes(said);
        EXPECT_TRUE(looked) << where;
        EXPECT_LT(held_in_memory, 65536u) << where << ": bytes held in memory files while the FIFO is read";
        EXPECT_GT(got.size(), 4u * 65536u) << where;
        EXPECT_TRUE(whole_output(tool, got)) << where << ": " << got.size() << " bytes";
        const fs::path capture = bytes_file(root / "capture.wav", got);
        host::Audio streamed, written;
        ASSERT_TRUE(host::read_audio(capture.string(), streamed, error)) << where << ": " << error;
        ASSERT_TRUE(host::read_audio(file.string(), written, error)) << where << ": " << error;
        EXPECT_EQ(streamed.sample_rate, written.sample_rate) << where;
        EXPECT_TRUE(streamed.left == written.left && streamed.right == written.right)
            << where << ": " << streamed.left.size() << " frames streamed, " << written.left.size() << " written";
        for (const std::string reader : {"sox '{}' -n stat", "ffmpeg -nostdin -v error -i '{}' -f null -"}) {
            const std::string program = reader.substr(0, reader.find(' '));
            if (host_tests::run_line("command -v " + program).status != 0) {
                std::printf("%s: %s is not installed, not read with it\n", where.c_str(), program.c_str());
                continue;
            }
            const host_tests::Ran r = host_tests::run_line(fmt::format(fmt::runtime(reader), capture.string()));
            EXPECT_EQ(r.status, 0) << where << ", " << program << ": " << r.output;
            EXPECT_EQ(r.output.find("rror"), std::string::npos) << where << ", " << program << ": " << r.output;
        }
        fs::remove(fifo);
    }
}

// A seeded model: a folder of user files at names drawn around the output's (its temporary-file look-alikes,
// backups, links to and from it, folders) and one tool writing into it. CI runs kDraws draws of seed 5;
// KORVANE_TOOLS_MODEL_SEED and KORVANE_TOOLS_MODEL_DRAWS run others (docs/development.md). A failing draw prints
// its folder; make it a row of the table above.
TEST_F(ToolOutputFolder, NothingTheUserHadIsLost) {
    constexpr std::uint64_t kDraws = 6;
    const std::uint64_t seed = testing_support::model_setting(std::getenv("KORVANE_TOOLS_MODEL_SEED"), 5);
    const std::uint64_t draws = testing_support::model_setting(std::getenv("KORVANE_TOOLS_MODEL_DRAWS"), kDraws);
    const std::vector<std::string> outs{"out", "take 1", "Ünï", ".hidden", "a.b"};
    const std::vector<std::string> around{"{}.tmp",   ".{}.tmp",  "{}.tmp.tmp", "{}~",      ".{}.swp", "{}.part",
                                          ".{}.1.tmp", "{}.bak",  "{} (2)",     ".{}.0-0000000000000000.tmp",
                                          "{}.TMP",    "{}.tmp~", "other.wav",  ".korvane-1-0.tmp"};
    int failed = 0;
    for (std::uint64_t d = 0; d < draws && failed < 3; ++d) {
        fresh();
        std::mt19937_64 rng(seed * 7919 + d);
        const auto pick = [&](std::size_t n) {
            return std::size_t(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
        };
        const Tool tool = Tool(d % 3);
        const std::string base = outs[pick(outs.size())];
        const std::string out = base + (tool == Tool::state ? ".json" : ".wav");
        const std::string state = base + ".state.json";
        std::vector<std::string> made;
        for (std::size_t n = 2 + pick(8); n > 0; --n) {
            const std::string of = pick(3) == 0 ? state : out;
            std::string name = around[pick(around.size())];
            if (const std::size_t at = name.find("{}"); at != std::string::npos) name.replace(at, 2, of);
            if (pick(6) == 0) name = of;  // the output itself, there already
            if (fs::exists(fs::symlink_status(user / name))) continue;
            switch (pick(7)) {
                case 0: fs::create_symlink(pick(2) ? "../outside/mine.wav" : "nowhere", user / name); break;
                case 1: put(name + "/inner", fmt::format("inside {}", name)); break;
                case 2: fs::create_hard_link(outside / "mine.wav", user / name); break;
                case 3: {
                    // A file the user made private or shared with a group.
                    put(name, fmt::format("the user's {} ({})", name, pick(1000)));
                    const fs::perms modes[] = {fs::perms(0600), fs::perms(0640), fs::perms(0604)};
                    fs::permissions(user / name, modes[pick(3)]);
                    break;
                }
                default: put(name, fmt::format("the user's {} ({})", name, pick(1000)));
            }
            made.push_back(name);
        }
        const Before before = take();
        std::string error;
        const auto wrote = run(tool, out, state, error);
        // An output whose name is a folder of the user's cannot be written, and the tool says so.
        bool blocked = false;
        for (const std::string& w : wrote) blocked |= before.user.count(w) && before.user.at(w) == "/";
        std::string broke = blocked ? (error.empty() ? "wrote over a folder" : "") : error;
        if (broke.empty()) broke = check(before, wrote, blocked);
        if (!broke.empty()) {
            ++failed;
            std::string all;
            for (const std::string& m : made) all += "\n    " + m + (before.user.at(m) == "/" ? "/" : "");
            ADD_FAILURE() << "seed " << seed << " draw " << d << ": " << tool_name(tool) << " writing \"" << out
                          << "\": " << broke << "\n  the user's folder:" << all;
        }
    }
    std::printf("tools model: seed %llu, %llu draws, %d failed\n", (unsigned long long)seed,
                (unsigned long long)draws, failed);
}

}  // namespace
