#include "fx_presets/presets.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "fx_presets/files.h"
#include "fx_presets/folders.h"
#include "fx_presets/migrate.h"
#include "fx_presets/text.h"

namespace fx_presets {
namespace {

namespace fs = std::filesystem;

struct Listed {
    UserPreset preset;
    fs::path file;
};

void read_folder(const fs::path& folder, std::vector<Listed>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& file = it->path();
        // ".json" alone is a hidden name without an extension; "x.json.tmp" has the extension "tmp".
        if (file.extension() != ".json") continue;
        const std::optional<std::string> content = files::read_regular(file);
        if (!content) continue;
        core::Result<UserPreset> preset = UserPreset::parse(*content);
        if (preset) out.push_back({std::move(preset).value(), file});
    }
}

// Every preset with the file it came from, in list order; the migration has run.
std::vector<Listed> scan(std::optional<std::string_view> kind) {
    std::vector<fs::path> folders;
    if (kind) {
        folders.push_back(detail::kind_dir(*kind));
    } else {
        std::error_code ec;
        fs::directory_iterator it(presets_root(), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            if (it->is_directory(kind_ec)) folders.push_back(it->path());
        }
    }
    std::vector<Listed> found;
    for (const fs::path& folder : folders) read_folder(folder, found);

    std::vector<std::pair<std::string, std::size_t>> keys;  // lower-cased name, position before sorting
    keys.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) keys.emplace_back(text::to_lower(found[i].preset.name), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const std::string& ta = found[a.second].preset.type;
        const std::string& tb = found[b.second].preset.type;
        if (ta != tb) return ta < tb;
        return a.first < b.first;
    });
    std::vector<Listed> sorted;
    sorted.reserve(found.size());
    for (const auto& key : keys) sorted.push_back(std::move(found[key.second]));
    return sorted;
}

std::string name_key(std::string_view name) { return text::to_lower(core::trim(name)); }

std::optional<Listed> find_listed(std::string_view kind, std::string_view name) {
    const std::string key = name_key(name);
    for (Listed& l : scan(kind)) {
        if (name_key(l.preset.name) == key) return std::move(l);
    }
    return std::nullopt;
}

}  // namespace

std::vector<UserPreset> list(std::optional<std::string_view> kind) {
    migrate_legacy();
    std::vector<UserPreset> out;
    for (Listed& l : scan(kind)) out.push_back(std::move(l.preset));
    return out;
}

std::optional<UserPreset> find(std::string_view kind, std::string_view name) {
    migrate_legacy();
    std::optional<Listed> l = find_listed(kind, name);
    if (!l) return std::nullopt;
    return std::move(l->preset);
}

core::Result<fs::path> save(const UserPreset& preset) {
    if (core::trim(preset.name).empty()) return core::error("the preset needs a name");
    const fs::path folder = dir(preset.type);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::error(fmt::format("could not create {}: {}", files::shown(folder), ec.message()));

    const std::optional<Listed> old = find_listed(preset.type, preset.name);
    core::Result<std::string> json = preset.to_json();
    if (!json) return core::error(json.error());

    // The file-name rule gives different names one file ("AC/DC" and "AC_DC"): a file that holds anything but
    // a preset of this name is never written over. The rule's own file is written when it is free or holds this
    // name; else the stored preset of the name is replaced where it lies; a new name whose file is taken goes to
    // the first free "{stem}-{n}.json".
    const std::string key = name_key(preset.name);
    enum class At { free, same, other };
    const auto at = [&](const fs::path& p) {
        std::error_code status_ec;
        if (fs::symlink_status(p, status_ec).type() == fs::file_type::not_found || status_ec) return At::free;
        const std::optional<std::string> text = files::read_regular(p);
        if (!text) return At::other;
        core::Result<UserPreset> there = UserPreset::parse(*text);
        return there && name_key(there->name) == key ? At::same : At::other;
    };
    const auto write = [&](const fs::path& target, files::Existing existing) -> core::Result<fs::path> {
        if (core::Status written = files::write_whole(target, *json, existing); !written) {
            return core::error(written.error());
        }
        // Only now that the new file is in place does a same-named preset under another file name go.
        if (old && old->file.filename() != target.filename()) fs::remove(old->file, ec);
        return target;
    };
    const std::string stem = file_stem(preset.name);
    const fs::path first = folder / (stem + ".json");
    if (old && old->file.filename() != first.filename() && at(first) == At::other) {
        return write(old->file, files::Existing::replace);
    }
    for (int n = 1, tries = 0; n <= 10000 && tries < 10000; ++tries) {
        const fs::path target = n == 1 ? first : folder / fmt::format("{}-{}.json", stem, n);
        switch (at(target)) {
            case At::other: ++n; continue;
            case At::same: return write(target, files::Existing::replace);
            case At::free: break;
        }
        core::Result<fs::path> written = write(target, files::Existing::keep);
        // Another writer took the name meanwhile: look at what it holds now.
        if (written || at(target) == At::free) return written;
    }
    return core::error(fmt::format("could not write {}: no free file name", files::shown(first)));
}

}  // namespace fx_presets
