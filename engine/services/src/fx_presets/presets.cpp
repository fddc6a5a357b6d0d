#include "fx_presets/presets.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "core/write_file.h"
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

std::string name_key(std::string_view name) { return text::to_lower(core::trim(name)); }

// How near a file is to where a save of its name writes first, from the name's key and the file name alone (in
// lower case), so that a save over the file never changes which file of a name is listed under it:
// "{stem}.json" or "{name}.json" 1, "{stem}-{n}.json" n, any other file name after every one of those.
std::size_t rank(const Listed& l) {
    const std::string key = name_key(l.preset.name);
    const std::string stem = text::to_lower(file_stem(key));
    const std::string file = text::to_lower(l.file.filename().string());
    if (file == stem + ".json" || file == key + ".json") return 1;
    if (file.size() > stem.size() + 6 && file.starts_with(stem + "-") && file.ends_with(".json")) {
        const std::string_view digits = std::string_view(file).substr(stem.size() + 1, file.size() - stem.size() - 6);
        std::size_t n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9' || n > 1'000'000) return std::size_t(-1);
            n = n * 10 + std::size_t(c - '0');
        }
        if (n >= 2 && digits[0] != '0') return n;
    }
    return std::size_t(-1);
}

// The presets of one folder, each under a name of its own. Files that hold one name (the user's copies of a
// preset file, "A (2).json", "A - Copy.json") all stay listed: the one a save of that name writes to (see rank;
// then the shortest file name, then byte order) under the name, every other under its file name without ".json", or its whole file name
// when that is taken, or "{file name} ({n})" from n = 2, so that each can be found, loaded and saved by a name.
void read_folder(const fs::path& folder, std::vector<Listed>& out, std::vector<Unlisted>* unlisted = nullptr) {
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // ".json" alone is a hidden name without an extension; "x.json.tmp" has the extension "tmp".
        if (it->path().extension() == ".json") paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Listed> found;
    for (const fs::path& file : paths) {
        core::Result<std::string> content = files::read_regular_or_why(file);
        core::Result<UserPreset> preset = content ? UserPreset::parse(*content) : core::error(content.error());
        if (preset) {
            found.push_back({std::move(preset).value(), file});
        } else if (unlisted) {
            unlisted->push_back({file, preset.error()});
        }
    }

    std::map<std::string, std::size_t> owner;  // name key -> the file listed under that name
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [at, fresh] = owner.try_emplace(name_key(found[i].preset.name), i);
        if (fresh) continue;
        // Among files of one rank, the shortest name: a copy's name is its original's with something added.
        const auto order = [&](std::size_t j) {
            return std::pair(rank(found[j]), found[j].file.filename().native().size());
        };
        if (order(i) < order(at->second)) at->second = i;
    }
    std::set<std::string> taken;
    for (const auto& [key, i] : owner) taken.insert(key);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (owner.at(name_key(found[i].preset.name)) == i) continue;
        const std::string file = found[i].file.filename().string();
        std::string name = file.substr(0, file.size() - 5);
        for (int n = 1; name_key(name).empty() || taken.count(name_key(name)) != 0; ++n) {
            name = n == 1 ? file : fmt::format("{} ({})", file, n);
        }
        taken.insert(name_key(name));
        found[i].preset.name = std::move(name);
    }
    for (Listed& l : found) out.push_back(std::move(l));
}

// Every preset with the file it came from, in list order; the migration has run. The files passed over go to
// `unlisted` when given.
std::vector<Listed> scan(std::optional<std::string_view> kind, std::vector<Unlisted>* unlisted = nullptr) {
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
    for (const fs::path& folder : folders) read_folder(folder, found, unlisted);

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

Listing listing(std::string_view kind) {
    migrate_legacy();
    Listing out;
    for (Listed& l : scan(kind, &out.unlisted)) {
        out.presets.push_back(std::move(l.preset));
        out.files.push_back(std::move(l.file));
    }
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

    // The one file a save replaces is the one listed under its name (find's). A new name goes to the file-name
    // rule's file, or, when that holds anything else (another name that the rule turns into the same file, a
    // file the user put there), to the first free "{stem}-{n}.json". Nothing else is ever written over or
    // removed.
    const auto write = [&](const fs::path& target, core::Existing existing) -> core::Result<fs::path> {
        if (core::Status written = core::write_file(target, *json, existing); !written) {
            return core::error(written.error());
        }
        return target;
    };
    if (old) return write(old->file, core::Existing::replace);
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
    const std::string stem = file_stem(preset.name);
    const fs::path first = folder / (stem + ".json");
    for (int n = 1, tries = 0; n <= 10000 && tries < 10000; ++tries) {
        const fs::path target = n == 1 ? first : folder / fmt::format("{}-{}.json", stem, n);
        switch (at(target)) {
            case At::other: ++n; continue;
            // Another writer saved this name meanwhile.
            case At::same: return write(target, core::Existing::replace);
            case At::free: break;
        }
        core::Result<fs::path> written = write(target, core::Existing::keep);
        // Another writer took the name meanwhile: look at what it holds now.
        if (written || at(target) == At::free) return written;
    }
    return core::error(fmt::format("could not write {}: no free file name", files::shown(first)));
}

}  // namespace fx_presets
