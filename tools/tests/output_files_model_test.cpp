// The command-line tools write their output into folders where the user keeps things: korvane-riff its WAV,
// korvane-state its state document, korvane-host its WAV and (--save-state) its state. Each replaces the file
// it was told to write and nothing else: the user's "out.wav.tmp", ".out.wav.tmp", "out.wav~", links to and
// beside the output and files of other names stay byte for byte, nothing outside the folder changes, and no
// temporary file is left. A table of the folders the user has, and a seeded model of them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_paths.h"
#include "host/wav.h"
#include "run_command.h"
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

    // Runs the tool with its output at `out` in the user's folder (and, for the host, its state at `state`): the
    // names it wrote, or a failure's text in `error`.
    std::vector<std::string> run(Tool tool, const std::string& out, const std::string& state, std::string& error) const {
        const std::string o = "'" + (user / out).string() + "'";
        std::string line;
        std::vector<std::string> wrote{out};
        switch (tool) {
            case Tool::riff: line = std::string(build_paths::riff_exe) + " guitar 8000 " + o; break;
            case Tool::state:
                line = "KORVANE_SETTINGS_DIR=" + (root / "settings").string() + " " + build_paths::state_exe +
                       " toskel toskel_load '{\"rig\":\"crunch\"}' " + o;
                break;
            case Tool::host:
                line = std::string(build_paths::host_exe) + " process " + build_paths::bundle_unpinned + " toskel " +
                       (root / "in.wav").string() + " " + o + " --save-state '" + (user / state).string() + "'";
                wrote.push_back(state);
                break;
        }
        const host_tests::Ran r = host_tests::run(line);
        if (r.status != 0) error = fmt::format("{} exited {}: {}", tool_name(tool), r.status, r.output);
        return wrote;
    }

    // What went wrong between the snapshots of the user's folder before and after a run that wrote `wrote`:
    // a lost entry, a change outside, a file left behind, an output that is not a file.
    // With `failed`, the run was refused: an output need not be there.
    std::string check(const std::map<std::string, std::string>& before, const std::vector<std::string>& wrote,
                      const std::map<std::string, std::string>& outside_before, bool failed = false) const {
        const auto after = testing_support::snapshot(user);
        const std::set<std::string> replaced(wrote.begin(), wrote.end());
        if (const std::string lost = testing_support::first_lost(before, after, replaced); !lost.empty()) {
            return fmt::format("the user's \"{}\" is gone", lost);
        }
        if (testing_support::snapshot(outside) != outside_before) return "something outside the folder changed";
        for (const auto& [path, what] : after) {
            if (!before.count(path) && !replaced.count(path)) return fmt::format("\"{}\" was left behind", path);
        }
        for (const std::string& w : wrote) {
            const auto it = after.find(w);
            if (failed && (it == after.end() || (before.count(w) && it->second == before.at(w)))) continue;
            if (it == after.end() || it->second == "/" || it->second.starts_with("-> ")) {
                return fmt::format("the output \"{}\" is not a file", w);
            }
        }
        return {};
    }
};

// The folders the users had: the output's own temporary-file look-alikes beside it, the output as a
// link (replaced as the entry it is; what it pointed to stays), a folder of the temporary's name.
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
    };
    for (const Case& c : cases) {
        for (const Tool tool : {Tool::riff, Tool::state, Tool::host}) {
            fresh();
            for (const auto& [name, bytes] : c.files) {
                if (bytes.starts_with("-> ")) fs::create_symlink(bytes.substr(3), user / name);
                else put(name, bytes);
            }
            const auto before = testing_support::snapshot(user);
            const auto outside_before = testing_support::snapshot(outside);
            std::string error;
            const auto wrote = run(tool, tool == Tool::state ? "out.json" : "out.wav", "state.json", error);
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(check(before, wrote, outside_before), "") << c.what << ", " << tool_name(tool);
        }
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
            switch (pick(5)) {
                case 0: fs::create_symlink(pick(2) ? "../outside/mine.wav" : "nowhere", user / name); break;
                case 1: put(name + "/inner", fmt::format("inside {}", name)); break;
                default: put(name, fmt::format("the user's {} ({})", name, pick(1000)));
            }
            made.push_back(name);
        }
        const auto before = testing_support::snapshot(user);
        const auto outside_before = testing_support::snapshot(outside);
        std::string error;
        const auto wrote = run(tool, out, state, error);
        // An output whose name is a folder of the user's cannot be written, and the tool says so.
        bool blocked = false;
        for (const std::string& w : wrote) blocked |= before.count(w) && before.at(w) == "/";
        std::string broke = blocked ? (error.empty() ? "wrote over a folder" : "") : error;
        if (broke.empty()) broke = check(before, wrote, outside_before, blocked);
        if (!broke.empty()) {
            ++failed;
            std::string all;
            for (const std::string& m : made) all += "\n    " + m + (before.at(m) == "/" ? "/" : "");
            ADD_FAILURE() << "seed " << seed << " draw " << d << ": " << tool_name(tool) << " writing \"" << out
                          << "\": " << broke << "\n  the user's folder:" << all;
        }
    }
    std::printf("tools model: seed %llu, %llu draws, %d failed\n", (unsigned long long)seed,
                (unsigned long long)draws, failed);
}

}  // namespace
