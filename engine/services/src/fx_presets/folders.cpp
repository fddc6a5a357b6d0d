/*
 * Builds preset paths as settings folder, "presets", a folder per kind, then the name with
 * ".json". Free text becomes a single path component on the way, one character at a time. The
 * public route to a folder runs the legacy migration first; the detail functions build the same
 * paths without it.
 */
#include "fx_presets/folders.h"

#include <cstdlib>

#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "fx_presets/migrate.h"
#include "fx_presets/text.h"

namespace fx_presets {
namespace {

namespace fs = std::filesystem;

bool kept_as_is(char32_t cp) {
    switch (cp) {
    case U' ': case U'&': case U'\'': case U'+': case U'-': case U'.': case U'_':
        return true;
    default:
        return text::is_alphanumeric(cp);
    }
}

}  // namespace

fs::path settings() {
    // The environment value is used as it stands, with no "Korvane" added. With neither source,
    // the folder is relative to the working directory.
    if (std::optional<std::string> s = core::env_value("KORVANE_SETTINGS_DIR")) return fs::path(*s);
    if (std::optional<fs::path> data = core::data_home()) return *data / "Korvane";
    return fs::path(".") / "Korvane";
}

fs::path presets_root() { return settings() / "presets"; }

std::string file_stem(std::string_view name) {
    const std::string_view trimmed = core::trim(name);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        const core::Utf8Char d = core::decode_utf8(trimmed, i);
        if (d.cp != core::kInvalidUtf8 && kept_as_is(d.cp)) {
            out.append(trimmed.substr(i, d.len));
        } else {
            // One underscore per refused character or ill-formed sequence: "a/b" gives "a_b", and
            // so does "a:b", so different names can share a stem.
            out += '_';
        }
        i += d.len;
    }
    if (out.empty()) return "preset";
    return out;
}

fs::path dir(std::string_view kind) {
    migrate_legacy();
    return detail::kind_dir(kind);
}

fs::path path(std::string_view kind, std::string_view name) { return dir(kind) / detail::file_name(name); }

namespace detail {

fs::path kind_dir(std::string_view kind) {
    std::string stem = file_stem(kind);
    // Dots are kept by file_stem, and these two would name the presets root or its parent. They
    // become "_" and "__"; file names need no such step, as the suffix turns ".." into "...json".
    if (stem == "." || stem == "..") stem.assign(stem.size(), '_');
    return presets_root() / stem;
}

std::string file_name(std::string_view name) { return file_stem(name) + ".json"; }

}  // namespace detail
}  // namespace fx_presets
