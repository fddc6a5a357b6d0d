#include "dsp/gravlok/library/kits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/set_aside.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::library {
namespace {

namespace fs = std::filesystem;

bool holds_kit(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::is_regular_file(folder / "kit.json", ec);
}

std::vector<KitInfo> scan(const fs::path& folder, bool user) {
    std::vector<KitInfo> kits;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (entry.filename().native().starts_with('.') || !holds_kit(entry)) continue;
        if (std::optional<KitInfo> kit = info(entry, user)) kits.push_back(std::move(*kit));
    }
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(kits.size());
    for (std::size_t i = 0; i < kits.size(); ++i) order.emplace_back(fx_presets::text::to_lower(kits[i].name), i);
    // Byte order of the lower-case names; equal names keep their place (the pair's index keeps it stable).
    std::sort(order.begin(), order.end());
    std::vector<KitInfo> sorted;
    sorted.reserve(kits.size());
    for (const auto& [name, i] : order) sorted.push_back(std::move(kits[i]));
    return sorted;
}

bool inside(const fs::path& folder, const fs::path& parent) {
    const std::vector<std::string> f = kit::components(folder), p = kit::components(parent);
    return f.size() >= p.size() && std::equal(p.begin(), p.end(), f.begin());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

fs::path kits_root() {
    if (std::optional<std::string> dir = core::env_value("KORVANE_KITS_DIR")) return fs::path(*dir);
    if (std::optional<fs::path> data = core::data_home()) return *data / "Korvane" / "Kits";
    return core::temp_folder() / "Korvane" / "Kits";
}

std::vector<KitInfo> installed(const fs::path& root) {
    set_aside::recover_all(root);
    std::vector<KitInfo> kits = scan(root, false);
    std::vector<KitInfo> user = scan(root / "user", true);
    kits.insert(kits.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return kits;
}

std::optional<KitInfo> info(const fs::path& folder, bool user) {
    core::Result<kit::Manifest> read = kit::Manifest::read(folder);
    if (!read) return std::nullopt;
    kit::Manifest& m = *read;
    KitInfo k;
    k.id = std::move(m.id);
    k.name = std::move(m.name);
    k.category = fx_presets::text::to_lower(m.category);
    if (k.category.empty()) k.category = user ? "user" : "electronic";
    k.tags = std::move(m.tags);
    k.about = std::move(m.about);
    k.license = std::move(m.license);
    k.credit = std::move(m.credit);
    k.source = std::move(m.source);
    k.mics = std::move(m.mics);
    k.path = folder;
    k.pads = m.pads.size();
    k.bytes = dir_bytes(folder / "samples");
    k.user = user;
    return k;
}

std::uint64_t dir_bytes(const fs::path& folder) {
    // Links are counted as themselves and never followed, so a link loop or a link to "/" cannot run away.
    std::uint64_t total = 0;
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(it->path());
            } else {
                total += std::uint64_t(st.st_size);
            }
        }
    }
    return total;
}

std::optional<KitInfo> find_installed(const fs::path& root, std::string_view query) {
    const fs::path named(core::shellexpand(query));
    if (!named.empty() && holds_kit(named)) return info(named, inside(named, root / "user"));

    const std::vector<KitInfo> list = installed(root);
    const std::string q = fx_presets::text::to_lower(core::trim(query));
    const std::string s = slugify(query);
    const auto first = [&](auto&& matches) -> const KitInfo* {
        for (const KitInfo& k : list) {
            if (matches(k)) return &k;
        }
        return nullptr;
    };
    const auto id_matches = [&](const KitInfo& k) { return fx_presets::text::to_lower(k.id) == q || k.id == s; };
    // A kit at its own id's folder before copies of it kept beside it under other names ("k (kept)").
    const KitInfo* found = first([&](const KitInfo& k) { return id_matches(k) && k.path.filename() == k.id; });
    if (!found) found = first(id_matches);
    if (!found) found = first([&](const KitInfo& k) { return fx_presets::text::to_lower(k.name) == q; });
    if (!found) {
        found = first([&](const KitInfo& k) { return contains(fx_presets::text::to_lower(k.name), q) || contains(k.id, s); });
    }
    if (!found) return std::nullopt;
    return *found;
}

std::string slugify(std::string_view text) {
    const std::string lower = fx_presets::text::to_lower(core::trim(text));
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        const core::Utf8Char d = core::decode_utf8(lower, i);
        if (d.cp != core::kInvalidUtf8 && d.cp < 0x80 && is_ascii_alnum(d.cp)) {
            out += char(d.cp);
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
        i += d.len;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string name_from_id(std::string_view id) {
    std::string out;
    std::size_t start = 0;
    while (start <= id.size()) {
        const std::size_t stop = std::min(id.find_first_of("-_", start), id.size());
        const std::string_view piece = id.substr(start, stop - start);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            const std::size_t first = core::decode_utf8(piece, 0).len;
            out += fx_presets::text::to_upper(piece.substr(0, first));
            out += piece.substr(first);
        }
        start = stop + 1;
    }
    return out;
}

}  // namespace dsp::gravlok::library

namespace dsp::gravlok {

std::optional<std::filesystem::path> resolve_dir(const std::optional<std::filesystem::path>& kit,
                                                 const std::optional<std::string>& kit_id) {
    if (kit && library::holds_kit(*kit)) return *kit;
    std::string query;
    if (kit_id) {
        query = *kit_id;
    } else if (kit) {
        const std::vector<std::string> parts = kit::components(*kit);
        if (parts.empty()) return std::nullopt;
        const std::string& last = parts.back();
        if (last == "/" || last == "." || last == ".." || !core::is_utf8(last)) return std::nullopt;
        query = last;
    } else {
        return std::nullopt;
    }
    std::optional<library::KitInfo> found = library::find_installed(library::kits_root(), query);
    if (!found) return std::nullopt;
    return found->path;
}

}  // namespace dsp::gravlok
