/*
 * Finds instrument packages on disk, describes them as catalogue records and leads a saved state
 * back to a package folder. A scan looks at the folders in the root and one level below, in sorted
 * order, and passes over manifests that do not read. Searches work on the sorted catalogue, the
 * state functions build on search and scan, and two further functions put into words why nothing
 * was found. Nothing is cached: each call reads the disk again, so results follow changes but cost
 * a scan.
 */
#include "dsp/sampled/library.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "fx_presets/text.h"

namespace dsp::sampled {
namespace {

namespace fs = std::filesystem;

// Tests only that the file exists, links followed; the manifest may still fail to read. An error
// counts as no package.
bool holds_package(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "instrument.json", ec);
}

// The folders among the entries of dir (links followed), sorted by path; empty when dir cannot be read.
std::vector<fs::path> folders_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (fs::is_directory(it->path(), type_ec)) out.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes scans repeatable; the tie-breaks between
    // equal names rest on it.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return out;
}

// Adds up file lengths with a work list in place of recursion. lstat does not follow links, so a
// link counts with its own size and a link back to a parent cannot cause an endless walk. Folders
// and entries that cannot be read add nothing.
std::uint64_t bytes_below(const fs::path& dir) {
    std::uint64_t total = 0;
    std::vector<fs::path> work{dir};
    while (!work.empty()) {
        const fs::path folder = std::move(work.back());
        work.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                work.push_back(it->path());
            } else {
                total += std::uint64_t(st.st_size);
            }
        }
    }
    return total;
}

// f(dir, manifest) for each package directly in root and one group folder down whose manifest reads, in folder
// order; one manifest is held at a time.
template <class F>
void each_package(const fs::path& root, F&& f) {
    std::vector<fs::path> packages;
    for (const fs::path& folder : folders_in(root)) {
        if (holds_package(folder)) {
            packages.push_back(folder);
            // A package is not searched for further packages. With A and G/B holding manifests
            // both are found, while G/H/C lies too deep.
            continue;
        }
        for (const fs::path& inner : folders_in(folder)) {
            if (holds_package(inner)) packages.push_back(inner);
        }
    }
    for (const fs::path& dir : packages) {
        if (auto m = format::Manifest::read(dir)) f(dir, *m);
    }
}

}  // namespace

// The environment variable comes first, then the music folder in the home folder, then the
// temporary folder. The result is not checked for existence, so callers handle a missing root.
fs::path format::instruments_root() {
    if (std::optional<std::string> dir = core::env_value("KORVANE_INSTRUMENTS_DIR")) return fs::path(*dir);
    if (auto home = core::home_folder()) return *home / "Music" / "Korvane" / "Instruments";
    return core::temp_folder() / "Korvane" / "Instruments";
}

// Reduces text to its lower-cased letters and digits, so that spacing, punctuation and case do not
// matter: "Grand Piano-2" becomes "grandpiano2". Invalid bytes are dropped, and text made only of
// punctuation gives an empty key.
std::string library::search_key(std::string_view text) {
    const std::string lower = fx_presets::text::to_lower(text);
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        const core::Utf8Char c = core::decode_utf8(lower, i);
        if (c.cp != core::kInvalidUtf8 && fx_presets::text::is_alphanumeric(c.cp)) out.append(lower, i, c.len);
        i += c.len;
    }
    return out;
}

// Builds the catalogue record from a manifest already read. It still touches the disk, for the
// thumbnail and for the size of the whole folder, which makes it costly for large packages.
library::Info library::info(const fs::path& dir, const format::Manifest& m) {
    Info i;
    i.id = m.id;
    i.name = m.name;
    i.family = m.family;
    i.profile = m.profile;
    i.about = m.about;
    i.tags = m.tags;
    i.license = m.license;
    i.credit = m.credit;
    i.outputs = m.outputs;
    for (const format::Articulation& a : m.articulations) {
        // Lists only what can be played by itself; other kinds and stacked articulations are left
        // out, though their samples still count below.
        if ((a.kind == "sustain" || a.kind == "oneshot") && a.mode != "stack") i.articulations.push_back(a.id);
        for (const format::Zone& z : a.zones) {
            // Counts round-robin entries, not files: four entries with two outputs each add 4.
            for (const format::Layer& l : z.layers) i.samples += l.rr.size();
        }
    }
    if (m.fretted) {
        for (const format::StringDef& s : m.fretted->strings) i.strings.push_back(s.name);
    }
    if (m.art) {
        // The thumbnail is set only when its path stays in the package and the file exists;
        // otherwise it stays unset.
        if (auto p = format::Art::path(dir, m.art->thumb)) {
            std::error_code ec;
            if (fs::is_regular_file(*p, ec)) i.thumb = std::move(*p);
        }
    }
    i.dir = dir;
    i.bytes = bytes_below(dir);
    // Without a folder given, missing sample files are not looked for and do not show in this
    // count.
    i.problems = format::Manifest::problems(m, std::nullopt).size();
    i.range = m.range;
    return i;
}

std::vector<library::Info> library::installed(const fs::path& root) {
    std::vector<std::pair<std::string, Info>> keyed;
    each_package(root, [&](const fs::path& dir, const format::Manifest& m) {
        Info i = info(dir, m);
        keyed.emplace_back(fx_presets::text::to_lower(i.name), std::move(i));
    });
    // Packages with the same lower-cased name keep their folder order. default_state relies on the
    // same order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Info> out;
    out.reserve(keyed.size());
    for (auto& [key, i] : keyed) out.push_back(std::move(i));
    return out;
}

// Tries the query as a folder path, then as an exact id or name, then as a part of one. None means
// no match or several partial ones.
std::optional<library::Info> library::find(const fs::path& root, std::string_view query) {
    const fs::path as_dir{std::string(query)};
    if (!query.empty() && holds_package(as_dir)) {
        auto m = format::Manifest::read(as_dir);
        // A query that names a package folder is settled here: if its manifest does not read, the
        // catalogue is not tried.
        if (!m) return std::nullopt;
        return info(as_dir, *m);
    }
    const std::string key = search_key(query);
    // An empty key is part of every string and would match each package in the partial search.
    if (key.empty()) return std::nullopt;
    std::vector<Info> all = installed(root);
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(all.size());
    for (const Info& i : all) keys.emplace_back(search_key(i.id), search_key(i.name));
    for (std::size_t k = 0; k < all.size(); ++k) {
        // Exact matches go first, so "piano" finds Piano even beside Grand Piano. Among several
        // exact ones the first in catalogue order wins.
        if (keys[k].first == key || keys[k].second == key) return std::move(all[k]);
    }
    std::optional<std::size_t> only;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (keys[k].first.find(key) != std::string::npos || keys[k].second.find(key) != std::string::npos) {
            // A second partial match makes the query ambiguous. A package that matches in both id
            // and name counts once.
            if (only) return std::nullopt;
            only = k;
        }
    }
    if (!only) return std::nullopt;
    return std::move(all[*only]);
}

// The stored folder wins if it still holds a package; otherwise the instrument is searched for by
// id, or by its folder's name when there is no id. That way a state survives a moved library.
std::optional<fs::path> resolve_dir(const state::State& s) {
    if (s.instrument && !s.instrument->empty() && holds_package(fs::path(*s.instrument))) {
        return fs::path(*s.instrument);
    }
    std::string query;
    // A stored id decides the search by itself: if it finds nothing, the folder name is not tried.
    if (s.id) {
        query = *s.id;
    } else if (s.instrument && !s.instrument->empty()) {
        const std::string name = core::folder_name(fs::path(*s.instrument));
        // Only a name that is valid UTF-8 as it stands.
        fs::path last;
        for (const fs::path& part : fs::path(*s.instrument)) {
            // A path ending in a slash yields an empty last part, so for "x/Piano/" the last
            // non-empty one, "Piano", is kept.
            if (!part.empty()) last = part;
        }
        if (name.empty() || !core::is_utf8(last.native())) return std::nullopt;
        query = name;
    } else {
        return std::nullopt;
    }
    if (auto found = library::find(format::instruments_root(), query)) return found->dir;
    return std::nullopt;
}

std::optional<std::string> default_state() {
    // The first of the catalogue's order (lower-cased name, then folder order), without its catalogue records:
    // their problem counts and folder sizes are not needed here.
    std::optional<std::pair<std::string, state::State>> first;
    each_package(format::instruments_root(), [&](const fs::path& dir, const format::Manifest& m) {
        std::string key = fx_presets::text::to_lower(m.name);
        // Only a strictly smaller name replaces the candidate, so the earlier folder wins a tie,
        // as in the stable sort of the catalogue.
        if (first && !(key < first->first)) return;
        state::State s;
        // The path text may lose bytes that are not UTF-8; the id stored beside it lets
        // resolve_dir still find the package.
        s.instrument = core::lossy_utf8(dir.native());
        s.id = m.id;
        first.emplace(std::move(key), std::move(s));
    });
    if (!first) return std::nullopt;
    return state::State::encode(first->second);
}

// Returns none as soon as the root has a package that reads. Otherwise it names the first
// obstacle: root missing, root not opening, no package, no readable manifest.
std::optional<std::string> nothing_to_play(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator probe(root, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::string("it is not there");
    if (ec) return "cannot open it: " + ec.message();
    std::size_t packages = 0;
    // Counts by the same two-level rule as each_package but without reading, to tell an empty
    // folder from one with broken manifests.
    for (const fs::path& folder : folders_in(root)) {
        if (holds_package(folder)) {
            ++packages;
            continue;
        }
        for (const fs::path& inner : folders_in(folder)) packages += holds_package(inner) ? 1 : 0;
    }
    if (packages == 0) {
        return std::string("it holds no instrument package: a folder with an instrument.json, in it or in a folder "
                           "in it");
    }
    bool reads = false;
    each_package(root, [&](const fs::path&, const format::Manifest&) { reads = true; });
    if (reads) return std::nullopt;
    return packages == 1 ? std::string("the instrument.json of its one package does not read")
                         : "the instrument.json of none of its " + std::to_string(packages) + " packages reads";
}

// Words a failed resolve_dir in the order of its attempts: first the stored folder, if there was
// one, then the instruments folder, joined by ", and ".
std::string not_found_reason(const state::State& s) {
    std::string why;
    if (s.instrument && !s.instrument->empty()) {
        std::error_code ec;
        const fs::path dir(*s.instrument);
        // The status of the link itself is taken, so a dangling link counts as present and the
        // reader's error is reported for it.
        const fs::file_status file = fs::symlink_status(dir / "instrument.json", ec);
        if (fs::exists(file)) {
            // There, but not a file that reads (a pipe, a device, a folder, a link to one): its reader says why.
            const auto read = core::read_manifest_text(dir / "instrument.json");
            why = read ? "its folder " + core::shown_path(dir.native()) + " holds no instrument.json" : read.error();
        } else {
            why = fs::exists(dir, ec) ? "its folder " + core::shown_path(dir.native()) + " holds no instrument.json"
                                      : "its folder " + core::shown_path(dir.native()) + " is not there";
        }
        why += ", and ";
    }
    const fs::path root = format::instruments_root();
    const std::string in_root = "the instruments folder " + core::shown_path(root.native());
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return why + in_root + " is not there";
    // Chosen as in resolve_dir, the id before the folder name, so the message shows what was
    // searched for.
    const std::string query = s.id ? *s.id : s.instrument ? core::folder_name(fs::path(*s.instrument)) : std::string();
    return why + in_root + " holds no instrument whose id or name is '" + core::shown_text(query, false) + "'";
}

}  // namespace dsp::sampled
