// The pack archive reader: the file entries of a ZIP archive held in memory (stored and deflated entries, no
// 64-bit records), and the check that turns an archive path into a relative path that stays inside the folder
// it is joined to. Plain functions over the caller's bytes: any thread, no state, no files, no locks.
// Depends on core (results, UTF-8) and zlib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::unzip {

struct Entry {
    std::string name;                // UTF-8 (ill-formed parts replaced by U+FFFD), "\" turned into "/"
    std::vector<std::uint8_t> data;  // the uncompressed content
};

// How much an archive may unpack to. Sizes in an archive are chosen by whoever made it: the declared sizes are
// checked against these before anything is allocated, and inflating stops as soon as an entry's output passes
// its declared size, so memory stays bounded by what the caller allows.
struct Limits {
    std::uint64_t max_total = std::uint64_t(2) << 30;  // all entries' content together
};

// [any thread] The file entries in central-directory order (folder entries left out), or the first error:
// "not a zip archive", "zip64 archives are not supported", "zip is truncated", "broken zip central directory",
// "broken zip entry {name}", "{name}: zip compression method {m} is not supported", "cannot inflate {name}:
// {reason}", "{name}: size does not match the archive", "the archive unpacks to more than {max_total} bytes".
core::Result<std::vector<Entry>> entries(std::span<const std::uint8_t> archive, const Limits& limits = {});

// [any thread] The relative path of an archive path: "/" separates components, empty and "." components are
// dropped; a leading "/" or any ".." component refuses it, and so does a text with no component left.
std::optional<std::filesystem::path> safe_path(std::string_view name);

}  // namespace dsp::gravlok::unzip
