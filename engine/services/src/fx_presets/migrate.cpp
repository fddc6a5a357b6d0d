#include "fx_presets/migrate.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "core/write_file.h"
#include "dsp/sorva/legacy.h"
#include "fx_presets/files.h"
#include "fx_presets/folders.h"
#include "fx_presets/user_preset.h"

namespace fx_presets {
namespace {

namespace fs = std::filesystem;

void move_presets(const fs::path& root) {
    const fs::path old_dir = root / "floomar";
    std::error_code ec;
    if (!fs::is_directory(old_dir, ec)) return;
    const fs::path new_dir = root / "sorva";
    fs::create_directories(new_dir, ec);

    for (fs::directory_iterator it(old_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path old_file = it->path();
        const std::optional<std::string> content = files::read_regular(old_file);
        if (!content) continue;
        core::Result<UserPreset> preset = UserPreset::parse(*content);
        if (!preset) continue;
        const fs::path target = new_dir / old_file.filename();
        // Anything at the target, a dangling link included, keeps the old file where it is.
        std::error_code target_ec;
        if (fs::symlink_status(target, target_ec).type() != fs::file_type::not_found) continue;
        preset->type = "sorva";
        dsp::sorva::legacy::upgrade_user_params(preset->params);
        const core::Result<std::string> json = preset->to_json();
        if (!json) continue;
        if (core::write_file(target, *json, core::Existing::keep)) {
            std::error_code remove_ec;
            fs::remove(old_file, remove_ec);
        }
    }
    // A folder that still holds what could not be moved stays.
    std::error_code empty_ec;
    if (fs::is_empty(old_dir, empty_ec) && !empty_ec) fs::remove(old_dir, empty_ec);
}

// Lines ended by "\n", a "\r" before the "\n" dropped; a missing file (or a link to nothing) has none. None at
// all for a file that is there but cannot be read whole as UTF-8 text (a folder, no permission, a read error,
// damaged bytes): merging it as empty and writing the result would lose it.
std::optional<std::vector<std::string>> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::error_code ec;
    if (fs::status(file, ec).type() == fs::file_type::not_found) return lines;
    const std::optional<std::string> content = files::read_regular(file);
    if (!content || !core::is_utf8(*content)) return std::nullopt;
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// Either list that cannot be read stops the move: both files stay as they are, and each later call tries again.
void move_favourites(const fs::path& root) {
    const fs::path old_file = root / "floomar-favourites.txt";
    std::error_code ec;
    if (!fs::is_regular_file(old_file, ec)) return;
    const fs::path new_file = root / "sorva-favourites.txt";

    std::optional<std::vector<std::string>> names = read_lines(new_file);  // kept as they are, blank lines included
    const std::optional<std::vector<std::string>> old_names = read_lines(old_file);
    if (!names || !old_names) return;
    for (const std::string& line : *old_names) {
        std::string name = dsp::sorva::legacy::preset_name(line);
        if (core::trim(name).empty()) continue;
        if (std::find(names->begin(), names->end(), name) != names->end()) continue;
        names->push_back(std::move(name));
    }
    std::string joined;
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) joined += '\n';
        joined += (*names)[i];
    }
    joined += '\n';
    if (core::write_file(new_file, joined, core::Existing::replace)) fs::remove(old_file, ec);
}

}  // namespace

void migrate_legacy() {
    const fs::path root = presets_root();
    move_presets(root);
    move_favourites(root);
}

}  // namespace fx_presets
