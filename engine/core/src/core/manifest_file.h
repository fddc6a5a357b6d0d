// A package's manifest file (a drum kit's kit.json, a sampled instrument's instrument.json): read whole, checked
// as UTF-8 and parsed, with errors that name the file; the package's id taken from its folder's name when the
// manifest gives none, and its name from its id. Depends on core/result and core/utf8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/result.h"
#include "core/utf8.h"

namespace core {

// The largest manifest read.
inline constexpr std::uintmax_t kMaxManifestBytes = 16u << 20;

// [any thread] The folder's own name when its last component is an ordinary one ("/", "." and ".." are not);
// empty otherwise. Ill-formed UTF-8 is replaced by U+FFFD.
std::string folder_name(const std::filesystem::path& dir);

// [any thread] The whole text of a manifest file. An error "cannot read FILE: REASON" when it cannot be read, is a
// folder or anything else that is not a regular file (opened without blocking), is larger than kMaxManifestBytes
// or is not UTF-8.
Result<std::string> read_manifest_text(const std::filesystem::path& file);

// [any thread] The manifest `file_name` in dir, parsed by parse (text to Result<M>), as `what` ("kit",
// "instrument") names it in errors; M's empty id takes the folder's name, its empty name the id.
template <class M, class Parse>
Result<M> read_manifest(const std::filesystem::path& dir, std::string_view file_name, std::string_view what,
                        Parse&& parse) {
    const std::filesystem::path file = dir / std::filesystem::path(std::string(file_name));
    Result<std::string> text = read_manifest_text(file);
    if (!text) return error(text.error());
    Result<M> parsed = parse(std::string_view(*text));
    if (!parsed) return error(fmt::format("{} is not a valid {}: {}", lossy_utf8(file.native()), what, parsed.error()));
    M m = std::move(parsed).value();
    if (m.id.empty()) m.id = folder_name(dir);
    if (m.name.empty()) m.name = m.id;
    return m;
}

}  // namespace core
