// korvane-host process streams: it reads its input, converts it, renders it and writes its output a piece at a
// time. Fed through a FIFO a piece at a time, it hands a FIFO or a pipe at its output the first blocks while the
// rest of the input has not arrived yet, and what the stream gets is the stereo WAV the same render writes into a
// file. An input that ends before its header says leaves the file at the output as it was.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a test waits for the tool's first output bytes before it calls the output late: far longer than the
// tool takes for its first piece on a loaded machine; a tool that waits for the whole input never sends them.
constexpr auto kPatience = 60s;

std::string file_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

fs::path put_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Opens a FIFO's writing end once the tool has opened its reading end; -1 when it never does (the tool, when
// known, ended first).
int open_for_writing(const fs::path& fifo, pid_t tool = -1) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        int status = 0;
        if (tool > 0 && ::waitpid(tool, &status, WNOHANG) == tool) return -1;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

struct StreamingProcess : testing::Test {
    fs::path root = fs::temp_directory_path() / ("korvane-process-streaming-" + std::to_string(::getpid()));
    std::string input;  // a stereo WAV whose channels differ

    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // a tool that stopped reading its input makes a write fail, not end the test
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(root);
        // 3 s at 48 kHz: a tone on the left, another, quieter, on the right.
        std::vector<float> left(144000), right(144000);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = 0.4f * float(std::sin(double(i) * 2 * M_PI * 220 / 48000));
            right[i] = 0.2f * float(std::sin(double(i) * 2 * M_PI * 330 / 48000));
        }
        std::string error;
        ASSERT_TRUE(host::write_wav((root / "in.wav").string(), host::Audio{left, right, 48000.0}, error)) << error;
        input = file_bytes(root / "in.wav");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string line(const std::string& in, const std::string& out, const std::string& options) const {
        return fmt::format("{} process {} compressor '{}' '{}' {}", build_paths::host_exe,
                           build_paths::bundle_unpinned, in, out, options);
    }
};

// The input comes through a FIFO, its first half first; the test sends the rest only once the output has begun
// (or it has waited kPatience). The output is a FIFO, or the tool's standard output as a pipe; with --tail the
// tail's length is known only at the end, so a stream's header leaves the length open.
TEST_F(StreamingProcess, AStreamGetsTheFirstBlocksBeforeTheInputHasArrivedAndThenTheWholeRender) {
    enum class Out { fifo, pipe };
    struct Case {
        const char* what;
        Out out;
        const char* options;
    };
    const Case cases[] = {
        {"a FIFO out", Out::fifo, ""},
        {"converted to 44.1 kHz, a pipe out", Out::pipe, "--rate 44100"},
        {"random blocks and a parameter moved, a FIFO out", Out::fifo, "--random-blocks 3 --param threshold_db=-30@70000"},
        {"with its tail, a pipe out", Out::pipe, "--tail --tail-max 0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path reference = root / "reference.wav", in_fifo = root / "in.fifo", out_fifo = root / "out.wav",
                       said = root / "said.txt";
        const host_tests::Ran ran = host_tests::run(line((root / "in.wav").string(), reference.string(), c.options));
        ASSERT_EQ(ran.status, 0) << ran.output;
        ASSERT_EQ(::mkfifo(in_fifo.c_str(), 0600), 0);
        int read_end = -1, held = -1;
        int pipe_ends[2] = {-1, -1};
        if (c.out == Out::fifo) {
            ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
            read_end = ::open(out_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            held = ::open(out_fifo.c_str(), O_WRONLY | O_CLOEXEC);  // no end of file before the tool opens it
            ::fcntl(read_end, F_SETFL, ::fcntl(read_end, F_GETFL) & ~O_NONBLOCK);
        } else {
            ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            read_end = pipe_ends[0];
        }
        ASSERT_GE(read_end, 0);
        const std::string command = "exec env " + std::string(build_paths::host_env()) +
                                    line(in_fifo.string(), c.out == Out::fifo ? out_fifo.string() : "/dev/stdout",
                                         c.options);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int log = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(c.out == Out::pipe ? pipe_ends[1] : log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);

        // The output is read as it comes, so that neither side waits on the other's full pipe.
        std::atomic<std::size_t> arrived{0};
        std::string got;
        std::thread reader([&] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(read_end, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got.append(buffer, std::size_t(n));
                arrived.fetch_add(std::size_t(n));
            }
        });
        const int in = open_for_writing(in_fifo, pid);
        bool early = false;
        if (in >= 0) {
            const std::size_t half = input.size() / 2;
            EXPECT_TRUE(write_all(in, input.data(), half));
            // The tool has the header and half the samples: its first blocks come out now.
            const auto give_up = std::chrono::steady_clock::now() + kPatience;
            while (arrived.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
            early = arrived.load() > 0;
            // The tool holds its end of the FIFO from here: the test's own can go.
            if (held >= 0) ::close(held);
            held = -1;
            EXPECT_TRUE(write_all(in, input.data() + half, input.size() - half));
            ::close(in);
        }
        if (held >= 0) ::close(held);
        int status = 0;
        ::waitpid(pid, &status, 0);
        reader.join();
        ::close(read_end);
        const std::string log = file_bytes(said);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        EXPECT_TRUE(early) << "no output before the input's second half was sent";

        // What the stream got is the render a file holds, both channels.
        std::string error;
        host::Audio streamed, written;
        ASSERT_TRUE(host::read_audio(put_bytes(root / "capture.wav", got).string(), streamed, error)) << error;
        ASSERT_TRUE(host::read_audio(reference.string(), written, error)) << error;
        EXPECT_EQ(streamed.sample_rate, written.sample_rate);
        ASSERT_GT(written.left.size(), 100000u);
        EXPECT_NE(written.left, written.right);
        EXPECT_EQ(streamed.left.size(), written.left.size());
        EXPECT_TRUE(streamed.left == written.left) << "the left channel differs from the file's";
        EXPECT_TRUE(streamed.right == written.right) << "the right channel differs from the file's";
        for (const fs::path& p : {in_fifo, out_fifo, reference}) fs::remove(p);
    }
}

// A streamed input the tool cannot render whole is a failed render: one that ends before its header says (a FIFO
// whose writer stops half way), one whose header gives no length (a WAV written into a pipe, sizes 0xFFFFFFFF).
// The tool says why, and the file at the output keeps what it held.
TEST_F(StreamingProcess, AStreamedInputItCannotRenderWholeLeavesTheOutputAsItWas) {
    struct Case {
        const char* what;
        bool unsized;  // else cut short
        const char* says;
    };
    const Case cases[] = {
        {"a FIFO whose writer stops half way", false, "ends early"},
        {"a header without a length, through a pipe", true, "does not give its length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path in_fifo = root / "in.fifo", out = root / "out.wav";
        put_bytes(out, "the user's earlier render");
        ASSERT_EQ(::mkfifo(in_fifo.c_str(), 0600), 0);
        std::string sent = input;
        if (c.unsized) {
            // The RIFF and data sizes a writer into a pipe leaves: the samples run to the end of the stream.
            const std::size_t data = sent.find("data");
            ASSERT_NE(data, std::string::npos);
            sent.replace(4, 4, "\xff\xff\xff\xff");
            sent.replace(data + 4, 4, "\xff\xff\xff\xff");
        } else {
            sent.resize(sent.size() / 2);
        }
        const std::string command =
            "exec env " + std::string(build_paths::host_env()) + line(in_fifo.string(), out.string(), "") + " 2>&1";
        FILE* tool = ::popen(command.c_str(), "r");
        ASSERT_NE(tool, nullptr);
        const int in = open_for_writing(in_fifo);
        ASSERT_GE(in, 0);
        write_all(in, sent.data(), sent.size());  // a tool that refused at the header reads no more
        ::close(in);
        std::string said;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, tool)) > 0;) said.append(buffer, n);
        const int status = ::pclose(tool);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(file_bytes(out), "the user's earlier render");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in.fifo", "in.wav", "out.wav"}));
        fs::remove(in_fifo);
    }
}

}  // namespace

namespace {

// A state file can be a FIFO: the tools read it as any reader does, waiting for its writer, and read it whole
// however slowly the writer writes. The test writes only once the tool has opened the FIFO (it is waiting by then),
// in two parts, and the run gives what the same state from a file gives.
TEST_F(StreamingProcess, AStateFromAFifoWhoseWriterComesLateIsReadWhole) {
    const fs::path fifo = root / "state.fifo", from_file = root / "from-file", from_fifo = root / "from-fifo";
    const std::string host = fmt::format("{} process {} eq '{}' ", build_paths::host_exe, build_paths::bundle_unpinned,
                                         (root / "in.wav").string());
    const std::string eq_state = (root / "eq.json").string(), toskel_state = (root / "toskel.json").string();
    ASSERT_EQ(host_tests::run(host + "'" + (root / "made.wav").string() + "' --param output_db=-6@0 --save-state '" +
                              eq_state + "'")
                  .status,
              0);
    ASSERT_EQ(host_tests::run(fmt::format("KORVANE_SETTINGS_DIR='{}' {} toskel toskel_set '{{\"gain\": 3}}' '{}'",
                                          (root / "settings").string(), build_paths::state_exe, toskel_state))
                  .status,
              0);
    const struct Case {
        const char* what;
        std::string state;  // the state's file
        std::string line;   // {state} the state's path, {out} the output
        bool wav;           // the output is a WAV, else a state
    } cases[] = {
        {"korvane-host's --load-state", eq_state, host + "'{out}' --load-state '{state}'", true},
        {"korvane-host's --load-state-at at frame 0", eq_state, host + "'{out}' --load-state-at '{state}@0'", true},
        {"korvane-state's --state", toskel_state,
         fmt::format("KORVANE_SETTINGS_DIR='{}' {} toskel toskel_set '{{{{\"bass\": 2}}}}' '{{out}}' --state '{{state}}'",
                     (root / "settings").string(), build_paths::state_exe),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto line = [&](const fs::path& state, const fs::path& out) {
            return fmt::format(fmt::runtime(c.line), fmt::arg("state", state.string()), fmt::arg("out", out.string()));
        };
        const host_tests::Ran reference = host_tests::run(line(c.state, from_file));
        ASSERT_EQ(reference.status, 0) << reference.output;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const fs::path said = root / "said.txt";
        const std::string command = "exec env " + std::string(build_paths::host_env()) + line(fifo, from_fifo);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int log = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const std::string bytes = file_bytes(c.state);
        const int writer = open_for_writing(fifo, pid);
        EXPECT_GE(writer, 0) << "the tool never opened the FIFO";
        if (writer >= 0) {
            const std::size_t half = bytes.size() / 2;
            EXPECT_TRUE(write_all(writer, bytes.data(), half));
            std::this_thread::sleep_for(50ms);  // a slow writer: the tool waits for the rest, not for a time
            EXPECT_TRUE(write_all(writer, bytes.data() + half, bytes.size() - half));
            ::close(writer);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_bytes(said);
        if (c.wav) {
            std::string error;
            host::Audio expected, got;
            ASSERT_TRUE(host::read_audio(from_file.string(), expected, error)) << error;
            ASSERT_TRUE(host::read_audio(from_fifo.string(), got, error)) << error;
            EXPECT_TRUE(got.left == expected.left && got.right == expected.right) << "the render differs";
        } else {
            EXPECT_EQ(file_bytes(from_fifo), file_bytes(from_file));
        }
        for (const fs::path& p : {fifo, from_file, from_fifo}) fs::remove(p);
    }
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
    return v;
}

// A WAV whose length is known only at its end (--tail): a file behind the tool's descriptor (standard output sent
// to a file, appended to one, a /dev/fd/N the shell opened) gets exact sizes in its header, where the WAV begins
// in the file, as a named file does; only a pipe keeps the open-ended mark (0xFFFFFFFF). Each holds the samples
// the named file does.
TEST_F(StreamingProcess, AFileBehindADescriptorGetsExactSizesAndOnlyAPipeTheOpenMark) {
    const fs::path named = root / "named.wav", got = root / "got.wav";
    const std::string tool = line((root / "in.wav").string(), "OUT", "--tail --tail-max 0.2");
    const auto with_output = [&](const std::string& out) {
        std::string l = tool;
        l.replace(l.find("'OUT'"), 5, out);
        return l;
    };
    ASSERT_EQ(host_tests::run(with_output("'" + named.string() + "'")).status, 0);
    host::Audio reference;
    std::string error;
    ASSERT_TRUE(host::read_audio(named.string(), reference, error)) << error;
    ASSERT_GT(reference.left.size(), 144000u);
    const std::string g = "'" + got.string() + "'";
    const struct Case {
        const char* what;
        std::string line;
        std::size_t wav_at;  // where the WAV starts in the file
        bool exact;
    } cases[] = {
        {"standard output sent to a file", with_output("/dev/stdout") + " > " + g, 0, true},
        {"after what the shell wrote first", "{ printf abc; " + with_output("/dev/stdout") + "; } > " + g, 3, true},
        {"appended to a file", "printf wxyz > " + g + "; " + with_output("/dev/stdout") + " >> " + g, 4, true},
        {"a descriptor the shell opened", with_output("/dev/fd/5") + " 5> " + g, 0, true},
        {"a pipe", with_output("/dev/stdout") + " | cat > " + g, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const host_tests::Ran ran = host_tests::run("sh -c \"" + c.line + "\"");
        ASSERT_EQ(ran.status, 0) << ran.output;
        const std::string file = file_bytes(got);
        ASSERT_GT(file.size(), c.wav_at + 58);
        const std::string wav = file.substr(c.wav_at);
        ASSERT_EQ(wav.substr(0, 4), "RIFF");
        const std::size_t data = wav.find("data", 12);
        ASSERT_NE(data, std::string::npos);
        const std::size_t fact = wav.find("fact", 12);
        ASSERT_NE(fact, std::string::npos);
        const std::uint64_t frames = (wav.size() - data - 8) / 8;
        EXPECT_EQ(frames, reference.left.size());
        if (c.exact) {
            EXPECT_EQ(u32_at(wav, 4), wav.size() - 8);
            EXPECT_EQ(u32_at(wav, data + 4), wav.size() - data - 8);
            EXPECT_EQ(u32_at(wav, fact + 8), frames);
        } else {
            EXPECT_EQ(u32_at(wav, 4), 0xFFFFFFFFu);
            EXPECT_EQ(u32_at(wav, data + 4), 0xFFFFFFFFu);
            EXPECT_EQ(u32_at(wav, fact + 8), 0xFFFFFFFFu);
        }
        host::Audio read;
        ASSERT_TRUE(host::read_audio(put_bytes(root / "capture.wav", wav).string(), read, error)) << error;
        EXPECT_TRUE(read.left == reference.left && read.right == reference.right) << "the samples differ";
        fs::remove(got);
    }
}

}  // namespace
