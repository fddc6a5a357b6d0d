// What the README and the render script say about the plug-ins, checked against the registration rows: the
// README's plug-in table has one row per registered id (name, kind and editor as the rows give them), and
// scripts/render_all.sh has an automation row for every id, naming a parameter the plug-in has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
