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

// How much an archive may unpack to. Sizes in an archive are chosen by whoever made it, so they are checked
// before anything is inflated: the declared sizes of all entries are summed and held to max_total; an entry may
// declare at most max_ratio times its compressed bytes, and all entries together at most max_ratio times the
// archive's length, except below ratio_floor (an entry's size, or the sum), where any ratio is taken: silence
// in a sample compresses far. Inflating stops as soon as an entry's output passes its declared size.
struct Limits {
    std::uint64_t max_total = std::uint64_t(2) << 30;  // all entries' content together
    std::uint64_t max_ratio = 100;
    std::uint64_t ratio_floor = std::uint64_t(32) << 20;
};

// [any thread] The file entries in central-directory order (folder entries left out), checked as far as can be
// done without inflating, or the first error: "not a zip archive", "zip64 archives are not supported", "zip is
// truncated", "broken zip central directory", "broken zip entry {name}", "{name}: zip compression method {m}
// is not supported", "{name}: size does not match the archive" (a stored entry), "the archive holds more entries
// than its directory counts", "the archive unpacks to more than {max_total} bytes", "{name} declares {size} bytes
// from {packed}: more than {max_ratio} times its compressed size", "the archive declares {total} bytes from
// {length}: more than {max_ratio} times its size", "the entries {a} and {b} share data in the archive" (a
// local record or data of one lies within another's), "the entry {name} reaches into the archive's directory".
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
