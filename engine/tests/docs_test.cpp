// What the README, the docs and the render script say, checked against the code: the README's plug-in table has
// one row per registered id (name, kind and editor as the rows give them); scripts/render_all.sh has an
// automation row for every id, naming a parameter the plug-in has; the manual's command table names exactly the
// commands of the families' command tables, each with exactly the keys its table lists; every command example
// uses its command's keys; every variable the docs name is one the code, the scripts or the build reads, and
// every one they read is named; every link between the docs resolves to a file and a heading; every korvane-host
// option the manual names is one the tool takes, and every option it takes is in its --help; every tool the docs
// run from build/release/tools/ is one run.sh builds; the README's pack server and starter kit are the code's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/catalog.h"
#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/mod/base.h"
#include "core/json_strict.h"
#include "dsp/registry.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string source_text(const fs::path& relative) {
    const fs::path source = testing_support::source_dir();
    std::ifstream in(source / relative);
    EXPECT_TRUE(in) << "cannot read " << (source / relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(const std::string& s) {
    const auto from = s.find_first_not_of(' ');
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

std::string kind_text(const dsp::Registration& row) {
    if (!row.listing) return "not listed";
    switch (row.listing->kind) {
    case dsp::PluginKind::instrument: return "instrument";
    case dsp::PluginKind::audio_effect: return "audio effect";
    case dsp::PluginKind::note_effect: return "note effect";
    }
    return "?";
}

struct TableRow {
    std::string id, name, kind, editor;
};

// The rows of the table under "## The plug-ins": lines "| `id` | name | kind | editor | ...".
std::vector<TableRow> readme_table() {
    std::istringstream in(source_text("README.md"));
    std::vector<TableRow> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("## ")) inside = line == "## The plug-ins";
        if (!inside || !line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        std::istringstream cells_in(line.substr(1));
        for (std::string cell; std::getline(cells_in, cell, '|');) cells.push_back(trimmed(cell));
        if (cells.size() < 4 || cells[0].size() < 3 || cells[0].back() != '`') {
            ADD_FAILURE() << "a table row of another shape: " << line;
            continue;
        }
        rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2], cells[3]});
    }
    return rows;
}

TEST(Docs, TheReadmeTableHasARowPerRegisteredPlugin) {
    const std::vector<TableRow> table = readme_table();
    std::vector<std::string> table_ids, registered_ids;
    for (const TableRow& r : table) table_ids.push_back(r.id);
    for (const dsp::Registration& row : dsp::registry()) registered_ids.emplace_back(row.id);
    // The table lists the plug-ins in the order hosts list them, then the processors no row lists.
    ASSERT_EQ(table_ids, registered_ids);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const dsp::Registration& row = dsp::registry()[i];
        EXPECT_EQ(table[i].name, row.record().name) << row.id;
        EXPECT_EQ(table[i].kind, kind_text(row)) << row.id;
        EXPECT_EQ(table[i].editor, row.record().editor.panel != dsp::Panel::none ? "yes" : "no") << row.id;
    }
}

TEST(Docs, RenderAllAutomatesAParameterOfEveryPlugin) {
    const std::string script = source_text("scripts/render_all.sh");
    std::map<std::string, std::string> keys;  // id -> automated key
    const std::regex entry(R"(\[([a-z0-9_]+)\]="([a-z0-9_]+) [-0-9.]+ [-0-9.]+")");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), entry); it != std::sregex_iterator(); ++it) {
        keys[(*it)[1]] = (*it)[2];
    }
    for (const dsp::Registration& row : dsp::registry()) {
        const auto found = keys.find(std::string(row.id));
        if (found == keys.end()) {
            ADD_FAILURE() << row.id << " has no automation row in scripts/render_all.sh";
            continue;
        }
        bool known = false;
        for (const dsp::ParamSpec& p : row.record().params) known = known || p.name == found->second;
        EXPECT_TRUE(known) << row.id << " has no parameter '" << found->second << "'";
    }
}

// The documents a reader is sent to: the README and everything in docs/, as paths from the source tree.
std::vector<fs::path> doc_files() {
    std::vector<fs::path> files{"README.md"};
    std::vector<fs::path> docs;
    for (const fs::directory_entry& e : fs::directory_iterator(testing_support::source_dir() / "docs")) {
        if (e.path().extension() == ".md") docs.push_back(fs::path("docs") / e.path().filename());
    }
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

// Every match of group 1 of `pattern` in `text`.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[1]);
    }
    return found;
}

// The text between single backquotes, each piece once.
std::set<std::string> backticked(const std::string& text) { return matches(text, std::regex("`([^`\n]+)`")); }

// The files of a source folder (one level) whose names end in one of `endings`.
std::vector<fs::path> sources_in(const fs::path& folder, std::initializer_list<std::string_view> endings) {
    std::vector<fs::path> files;
    const fs::path root = testing_support::source_dir();
    if (!fs::is_directory(root / folder)) return files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
        const std::string name = e.path().filename().string();
        for (std::string_view ending : endings) {
            if (e.is_regular_file() && name.ends_with(ending)) files.push_back(fs::relative(e.path(), root));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The text commands and the keys each reads, from the families' command tables (commands/catalog.h: the tables
// the handlers dispatch from and korvane-state lists), for every registered plug-in that has commands.
struct CodeCommand {
    std::string family;
    std::set<std::string> keys;
};

std::map<std::string, CodeCommand> code_commands() {
    std::map<std::string, CodeCommand> code;
    for (const dsp::Registration& row : dsp::registry()) {
        for (const commands::Command& c : commands::family_commands(row.id)) {
            CodeCommand& entry = code[std::string(c.name)];
            EXPECT_TRUE(entry.family.empty()) << c.name << " is a command of " << entry.family << " and " << row.id;
            entry.family = row.id;
            for (const commands::Key& k : c.keys) entry.keys.emplace(k.name);
        }
    }
    return code;
}

struct ManualCommand {
    std::string plugin;
    std::vector<std::string> keys;
};

// The manual's command table, under "## Commands": "| `command` | `plug-in` | `key`, `key` | what it does |".
std::map<std::string, ManualCommand> manual_commands() {
    std::istringstream in(source_text("docs/manual.md"));
    std::map<std::string, ManualCommand> table;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("## ")) inside = line == "## Commands";
        if (!inside || !line.starts_with("| `")) continue;
        std::vector<std::string> cells;
        std::istringstream cells_in(line.substr(1));
        for (std::string cell; std::getline(cells_in, cell, '|');) cells.push_back(trimmed(cell));
        const std::set<std::string> names = backticked(cells.size() > 0 ? cells[0] : "");
        const std::set<std::string> plugins = backticked(cells.size() > 1 ? cells[1] : "");
        if (cells.size() < 4 || names.size() != 1 || plugins.size() != 1) {
            ADD_FAILURE() << "a command row of another shape: " << line;
            continue;
        }
        const std::set<std::string> keys = backticked(cells[2]);
        EXPECT_TRUE(table.emplace(*names.begin(), ManualCommand{*plugins.begin(), {keys.begin(), keys.end()}}).second)
            << *names.begin() << " has two rows";
    }
    return table;
}

TEST(Docs, TheManualNamesEveryCommandOfTheTablesAndNoOther) {
    const std::map<std::string, CodeCommand> code = code_commands();
    const std::map<std::string, ManualCommand> manual = manual_commands();
    ASSERT_FALSE(code.empty()) << "no plug-in has a command table";
    for (const auto& [name, command] : code) {
        const auto row = manual.find(name);
        if (row == manual.end()) {
            ADD_FAILURE() << name << " (a command of " << command.family
                          << ") has no row in docs/manual.md's command table";
            continue;
        }
        EXPECT_EQ(row->second.plugin, command.family) << name;
    }
    for (const auto& [name, row] : manual) {
        EXPECT_TRUE(code.contains(name)) << "docs/manual.md names a command no table lists: " << name;
    }
    // Every command-like name the docs give in backquotes is one of them.
    static const std::regex command_like("(?:gravlok|toskel|pruv)_[a-z_]+");
    for (const fs::path& file : doc_files()) {
        for (const std::string& word : backticked(source_text(file))) {
            if (std::regex_match(word, command_like)) {
                EXPECT_TRUE(code.contains(word)) << file << " names " << word << ", which is no command";
            }
        }
    }
}

// What hosts show of a plug-in (its description, the first sentence of its help) and what the panels show of a
// parameter (its row's help) names only commands that exist: every command-like name in them (a plug-in id, "fx"
// or "synth", then "_" and more) is a command of the tables or a parameter key, not a command served elsewhere.
// Enumerated rows are left out: their helps list value names.
TEST(Docs, EveryCommandAPluginsHelpNamesIsOneOfTheTables) {
    const std::map<std::string, CodeCommand> code = code_commands();
    std::set<std::string> prefixes = {"fx", "synth"}, keys;
    for (const dsp::Registration& row : dsp::registry()) {
        prefixes.emplace(row.id);
        if (!row.record) continue;
        for (const dsp::ParamSpec& spec : row.record().params) keys.emplace(spec.name);
    }
    static const std::regex word(R"re(\b([a-z][a-z0-9]*)_[a-z0-9_]+\b)re");
    std::size_t checked = 0;
    for (const dsp::Registration& row : dsp::registry()) {
        if (!row.record) continue;
        const dsp::BuiltinInfo& info = row.record();
        std::vector<std::pair<std::string, std::string>> texts = {{"help", std::string(info.help)}};
        // An enumerated row's help lists its value names ("filter_env, amp_env"), which are no commands.
        for (const dsp::ParamSpec& spec : info.params) {
            if (spec.unit != "enum") texts.emplace_back(std::string(spec.name), std::string(spec.help));
        }
        for (const auto& [where, text] : texts) {
            for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
                if (!prefixes.contains((*it)[1].str())) continue;
                ++checked;
                const std::string name = (*it)[0].str();
                EXPECT_TRUE(code.contains(name) || keys.contains(name))
                    << row.id << "'s " << where << " names " << name << ", which is no command of the tables";
            }
        }
    }
    EXPECT_GT(checked, 0u) << "the scan found no command-like name at all";
}

TEST(Docs, EachCommandsRowGivesExactlyTheKeysItsTableLists) {
    const std::map<std::string, CodeCommand> code = code_commands();
    for (const auto& [name, row] : manual_commands()) {
        const auto command = code.find(name);
        if (command == code.end()) continue;  // reported by the test above
        const std::set<std::string> given(row.keys.begin(), row.keys.end());
        for (const std::string& key : given) {
            EXPECT_TRUE(command->second.keys.contains(key))
                << name << ": docs/manual.md gives the key '" << key << "', which the command does not read";
        }
        for (const std::string& key : command->second.keys) {
            EXPECT_TRUE(given.contains(key)) << name << " reads '" << key << "', which its row in docs/manual.md lacks";
        }
    }
}

// Examples such as  korvane-state pruv pruv '{"source": "take.wav"}' out.json  and  gravlok_mic_set '{"mic": ...}'.
TEST(Docs, EveryCommandExampleUsesItsCommandsKeys) {
    const std::map<std::string, ManualCommand> manual = manual_commands();
    static const std::regex example(R"re((?:korvane-state ([a-z]+) )?\b([a-z_]+) '(\{[^']*\})')re");
    std::size_t seen = 0;
    for (const fs::path& file : doc_files()) {
        const std::string text = source_text(file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), example); it != std::sregex_iterator(); ++it) {
            ++seen;
            const std::string plugin = (*it)[1], name = (*it)[2], args = (*it)[3];
            const auto row = manual.find(name);
            if (row == manual.end()) {
                ADD_FAILURE() << file << ": an example runs " << name << ", which the command table lacks";
                continue;
            }
            if (!plugin.empty()) {
                EXPECT_EQ(plugin, row->second.plugin) << file << ": " << (*it)[0];
            }
            auto parsed = core::json_strict::read(args);
            if (!parsed || !parsed->is_object()) {
                ADD_FAILURE() << file << ": the arguments are not a JSON object: " << args;
                continue;
            }
            for (const auto& [key, value] : parsed->items()) {
                const std::vector<std::string>& keys = row->second.keys;
                EXPECT_TRUE(std::find(keys.begin(), keys.end(), key) != keys.end())
                    << file << ": " << name << " takes no key '" << key << "' (" << (*it)[0] << ")";
            }
        }
    }
    EXPECT_GT(seen, 0u) << "no command examples found";
}

// What the project reads from the environment: the names handed to core::env_value or getenv in its code, the
// variables its scripts expand, and its CMake cache settings (which the docs name beside them).
struct CodeVariables {
    std::set<std::string> run_time;    // core::env_value: the plug-ins' own
    std::set<std::string> read;        // everything read, run time included
    std::set<std::string> handed_down; // set by a test for a child process of its own (setenv)
};

CodeVariables code_variables() {
    static const std::regex env_value(R"re(\benv_value\("([A-Z][A-Z0-9_]*)"\))re");
    static const std::regex getenv(R"re(\bgetenv\("([A-Z][A-Z0-9_]*)"\))re");
    static const std::regex setenv(R"re(\bsetenv\("([A-Z][A-Z0-9_]*)")re");
    static const std::regex expanded(R"re(\$\{?([A-Z][A-Z0-9_]*))re");
    static const std::regex option(R"re(\boption\((KORVANE_[A-Z0-9_]+))re");
    static const std::regex cached(R"re(\bset\((KORVANE_[A-Z0-9_]+)[^\n]*\bCACHE\b)re");
    CodeVariables code;
    for (const char* folder : {"engine", "clap-plugins", "panels", "tools", "testing", "bench"}) {
        for (const fs::path& file : sources_in(folder, {".cpp", ".h", ".c"})) {
            const std::string text = source_text(file);
            if (text.find("env(") == std::string::npos && text.find("env_value(") == std::string::npos) continue;
            code.run_time.merge(matches(text, env_value));
            code.read.merge(matches(text, getenv));
            code.handed_down.merge(matches(text, setenv));
        }
    }
    code.read.insert(code.run_time.begin(), code.run_time.end());
    std::vector<fs::path> scripts = sources_in("scripts", {".sh"});
    for (const fs::path& s : sources_in("tools/tests", {".sh"})) scripts.push_back(s);
    scripts.emplace_back(".ci/run");
    for (const fs::path& file : scripts) code.read.merge(matches(source_text(file), expanded));
    for (const char* folder : {"", "engine/", "clap-plugins/", "panels/", "tools/", "bench/", "testing/"}) {
        const fs::path file = fs::path(std::string(folder) + "CMakeLists.txt");
        if (!fs::is_regular_file(testing_support::source_dir() / file)) continue;
        const std::string text = source_text(file);
        code.read.merge(matches(text, option));
        code.read.merge(matches(text, cached));
    }
    return code;
}

TEST(Docs, EveryVariableTheDocsNameIsReadAndEveryOneReadIsNamed) {
    const CodeVariables code = code_variables();
    ASSERT_TRUE(code.run_time.contains("KORVANE_KITS_DIR")) << "the scan of core::env_value callers found none";
    // Named: every KORVANE_ word, and every name a list item opens with ("- `HOME`: ...").
    static const std::regex ours(R"re(\b(KORVANE_[A-Z0-9_]+)\b)re");
    static const std::regex item(R"re(\n- `([A-Z][A-Z0-9_]+)`)re");
    std::set<std::string> named;
    for (const fs::path& file : doc_files()) {
        const std::string text = source_text(file);
        for (const std::string& name : matches(text, ours)) {
            named.insert(name);
            EXPECT_TRUE(code.read.contains(name)) << file << " names " << name << ", which nothing reads";
        }
        for (const std::string& name : matches(text, item)) {
            named.insert(name);
            EXPECT_TRUE(code.read.contains(name)) << file << " lists " << name << ", which nothing reads";
        }
    }
    for (const std::string& name : code.read) {
        if (!name.starts_with("KORVANE_") || code.handed_down.contains(name)) continue;
        EXPECT_TRUE(named.contains(name)) << name << " is read but never named";
    }
    // The plug-ins' own variables are where a user looks for them: the README.
    const std::set<std::string> in_readme = backticked(source_text("README.md"));
    for (const std::string& name : code.run_time) {
        EXPECT_TRUE(in_readme.contains(name)) << "the plug-ins read " << name << ", which the README never names";
    }
}

// A heading's anchor as the Markdown renderers make it: lower case, punctuation dropped (but '-' and '_'),
// spaces as '-'.
std::string anchor_of(std::string_view heading) {
    std::string out;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_') out += char(u < 0x80 ? std::tolower(u) : u);
        else if (c == ' ') out += '-';
    }
    return out;
}

std::set<std::string> anchors_in(const std::string& text) {
    std::set<std::string> anchors;
    std::istringstream in(text);
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) fenced = !fenced;
        if (fenced || !line.starts_with('#')) continue;
        const auto text_from = line.find_first_not_of('#');
        if (text_from == std::string::npos || line[text_from] != ' ') continue;
        anchors.insert(anchor_of(trimmed(line.substr(text_from))));
    }
    return anchors;
}

TEST(Docs, EveryLinkBetweenTheDocsResolves) {
    // [text](target): a relative file, with or without #anchor, or #anchor alone. Web addresses are not followed.
    static const std::regex link(R"re(\]\(([^)\s]+)\))re");
    std::set<fs::path> linked_from_readme;
    for (const fs::path& file : doc_files()) {
        const std::string text = source_text(file);
        for (const std::string& target : matches(text, link)) {
            if (target.starts_with("http://") || target.starts_with("https://")) continue;
            const auto hash = target.find('#');
            const std::string path_part = target.substr(0, hash);
            const fs::path to = path_part.empty() ? file : (file.parent_path() / path_part).lexically_normal();
            if (!fs::is_regular_file(testing_support::source_dir() / to)) {
                ADD_FAILURE() << file << " links to " << target << ", which is no file";
                continue;
            }
            if (file == "README.md") linked_from_readme.insert(to);
            if (hash == std::string::npos) continue;
            const std::set<std::string> anchors = anchors_in(to == file ? text : source_text(to));
            EXPECT_TRUE(anchors.contains(target.substr(hash + 1)))
                << file << " links to " << target << ", but " << to << " has no such heading";
        }
    }
    // The README leads to every document in docs/.
    for (const fs::path& file : doc_files()) {
        if (file == "README.md") continue;
        EXPECT_TRUE(linked_from_readme.contains(file)) << "the README never links to " << file;
    }
}

// The text of a document's section: from the heading line `heading` to the next heading of its level or above.
std::string doc_section(const std::string& text, const std::string& heading) {
    const auto from = text.find("\n" + heading + "\n");
    if (from == std::string::npos) return {};
    const std::size_t level = heading.find(' ');
    std::size_t to = from + heading.size() + 2;
    for (;;) {
        to = text.find("\n#", to);
        if (to == std::string::npos) return text.substr(from);
        const std::size_t hashes = text.find_first_not_of('#', to + 1) - (to + 1);
        if (hashes <= level) return text.substr(from, to - from);
        ++to;
    }
}

TEST(Docs, KorvaneHostTakesEveryOptionTheManualNamesAndItsHelpListsEveryOneItTakes) {
    const std::string tool = source_text("tools/korvane_host.cpp");
    // What it takes: every "--option" literal its parser compares with or lists; what its --help text gives:
    // the usage lines' options.
    const std::set<std::string> taken = matches(tool, std::regex(R"re("(--[a-z][a-z-]*)")re"));
    std::set<std::string> in_help;
    static const std::regex usage_line(R"re(\n    "  ([^"]*)\\n")re");
    for (const std::string& line : matches(tool, usage_line)) {
        in_help.merge(matches(line, std::regex(R"re((--[a-z][a-z-]*))re")));
    }
    ASSERT_TRUE(taken.contains("--render") && in_help.contains("--render")) << "the scan found none of the options";
    for (const std::string& option : taken) {
        EXPECT_TRUE(in_help.contains(option)) << "korvane-host takes " << option << ", which its --help never names";
    }
    const std::string manual = doc_section(source_text("docs/manual.md"), "### korvane-host");
    ASSERT_FALSE(manual.empty()) << "docs/manual.md has no section '### korvane-host'";
    // Its options in backquotes, alone ("--tail") or on its command line, not other commands' options.
    for (const std::string& quoted : backticked(manual)) {
        if (!quoted.starts_with("--") && !quoted.starts_with("korvane-host ")) continue;
        for (const std::string& option : matches(quoted, std::regex(R"re((?:^|\s)(--[a-z][a-z-]*))re"))) {
            EXPECT_TRUE(taken.contains(option)) << "docs/manual.md names korvane-host's " << option
                                                << ", which the tool does not take";
        }
    }
}

TEST(Docs, EveryToolTheDocsRunFromTheReleaseTreeIsOneRunShBuilds) {
    const std::string run = source_text("scripts/run.sh");
    const std::set<std::string> targets = matches(run, std::regex(R"re(--target ([^\n]*))re"));
    ASSERT_EQ(targets.size(), 1u) << "scripts/run.sh builds its targets on one --target line";
    std::set<std::string> built;
    std::istringstream words(*targets.begin());
    for (std::string word; words >> word && word != "-j";) built.insert(word);
    std::size_t seen = 0;
    for (const fs::path& file : doc_files()) {
        for (std::string name : matches(source_text(file), std::regex(R"re(build/release/tools/([A-Za-z0-9_.-]+))re"))) {
            ++seen;
            // A library target's file is lib<target>.so.
            if (name.starts_with("lib") && name.ends_with(".so")) name = name.substr(3, name.size() - 6);
            EXPECT_TRUE(built.contains(name)) << file << " runs build/release/tools/" << name
                                              << ", which scripts/run.sh does not build";
        }
    }
    EXPECT_GT(seen, 0u) << "no tool run from build/release/tools/ found in the docs";
}

TEST(Docs, TheReadmeNamesThePackServerAndTheStarterKitTheCodeUses) {
    const std::set<std::string> quoted = backticked(source_text("README.md"));
    EXPECT_TRUE(quoted.contains(dsp::gravlok::library::kDefaultPacksUrl))
        << "the README does not give the built-in pack server " << dsp::gravlok::library::kDefaultPacksUrl;
    EXPECT_TRUE(quoted.contains(std::string(dsp::gravlok::kStarterKit)))
        << "the README does not name the starter kit " << dsp::gravlok::kStarterKit;
}

}  // namespace
