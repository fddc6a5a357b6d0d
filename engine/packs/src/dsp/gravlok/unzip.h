// The pack archive reader: the file entries of a ZIP archive held in memory (stored and deflated entries, no
// 64-bit records), and the check that turns an archive path into a relative path that stays inside the folder
// it is joined to. Plain functions over the caller's bytes: any thread, no state, no files, no locks.
// Depends on core (results, UTF-8) and zlib.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::unzip {

// One file entry of the central directory, not yet unpacked: its content stays in the caller's archive.
struct Item {
    std::string name;                     // UTF-8 (ill-formed parts replaced by U+FFFD), "\" turned into "/"
    std::uint16_t method = 0;             // 0 stored, 8 deflated (others are refused by `directory`)
    std::span<const std::uint8_t> packed; // the stored or compressed bytes, inside the archive
    std::uint32_t size = 0;               // the declared uncompressed size
};

struct Entry {
    std::string name;                // as in Item
    std::vector<std::uint8_t> data;  // the uncompressed content
};

// How much an archive may unpack to. Sizes in an archive are chosen by whoever made it: the declared sizes of
// all entries are summed (an entry whose data another entry shares counts once per entry) and checked against
// this before anything is inflated, and inflating stops as soon as an entry's output passes its declared size.
struct Limits {
    std::uint64_t max_total = std::uint64_t(2) << 30;  // all entries' content together
};

// [any thread] The file entries in central-directory order (folder entries left out), checked as far as can be
// done without inflating, or the first error: "not a zip archive", "zip64 archives are not supported", "zip is
// truncated", "broken zip central directory", "broken zip entry {name}", "{name}: zip compression method {m}
// is not supported", "the archive holds more entries than its directory counts", "the archive unpacks to more
// than {max_total} bytes".
core::Result<std::vector<Item>> directory(std::span<const std::uint8_t> archive, const Limits& limits = {});

// Receives an entry's content piece by piece (at most 64 KiB at a time); an error stops the unpacking.
using Sink = std::function<core::Status(std::span<const std::uint8_t>)>;

// [any thread] Unpacks one entry into the sink, never holding more than a piece of it. Errors: "cannot inflate
// {name}: {reason}", "{name}: size does not match the archive", or the sink's own.
core::Status extract(const Item& item, const Sink& sink);

// [any thread] `directory`, then every entry unpacked into memory; the errors of both.
core::Result<std::vector<Entry>> entries(std::span<const std::uint8_t> archive, const Limits& limits = {});

// [any thread] The relative path of an archive path: "/" separates components, empty and "." components are
// dropped; a leading "/", any ".." component or any control character (NUL included) refuses it, and so does a
// text with no component left.
std::optional<std::filesystem::path> safe_path(std::string_view name);

}  // namespace dsp::gravlok::unzip
