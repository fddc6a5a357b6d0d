/*
 * Reads a ZIP archive from the end backwards: the end record gives the count and place of the
 * central directory, and each central record gives the place of a local record, behind which the
 * entry's bytes lie. `directory` tests records and declared sizes without inflating and returns
 * items that view the caller's archive, so the archive must outlive them. `extract` then copies or
 * inflates one item into a sink, and `entries` runs both steps into memory. `safe_path` is a
 * separate step: item names are still raw archive paths until a caller passes them through it.
 */
#include "dsp/gravlok/unzip.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include <fmt/format.h>
#include <zlib.h>

#include "core/utf8.h"

namespace dsp::gravlok::unzip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The lengths of the fixed parts of the records; names, extra fields and comments of variable
// length follow them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// The largest piece handed to a sink at a time.
constexpr std::size_t kPiece = 65536;

// Little-endian, like all numbers in a ZIP. Neither reader tests its range: the caller must have
// checked that two (here) or four (`u32`) bytes lie at `at`.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would land in the sign bit.
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}

core::Error truncated() { return core::error("zip is truncated"); }

core::Error size_mismatch(std::string_view name) {
    return core::error(fmt::format("{}: size does not match the archive", name));
}

// Inflates a raw deflate stream into the sink piece by piece, stopping once the output passes `declared` (the
// entry is then refused by its size) or the stream ends or the input runs out. Returns the bytes produced.
core::Result<std::uint64_t> inflate_raw(std::span<const std::uint8_t> in, std::uint32_t declared,
                                        std::string_view name, const Sink& sink) {
    z_stream z{};
    // Negative window bits select raw deflate: ZIP entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return core::error(fmt::format("cannot inflate {}: {}", name, z.msg ? z.msg : "out of memory"));
    }
    // Frees zlib's state on every way out below, including a sink that throws. It is declared only
    // after inflateInit2 succeeded, so there is a state to end.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::array<std::uint8_t, kPiece> chunk;
    // zlib declares its input pointer non-const but only reads through it.
    z.next_in = const_cast<Bytef*>(in.data());
    std::size_t left = in.size();
    std::uint64_t out = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // avail_in is 32-bit; archive data is below 4 GiB, but feed it in slices all the same.
        if (z.avail_in == 0) {
            if (left == 0) break;
            const auto slice = uInt(std::min<std::size_t>(left, 1u << 30));
            z.avail_in = slice;
            left -= slice;
        }
        z.next_out = chunk.data();
        z.avail_out = uInt(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that this call made no progress, so it is not treated as damaged
        // data here; the end of the loop handles it.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            return core::error(fmt::format("cannot inflate {}: {}", name, z.msg ? z.msg : zError(rc)));
        }
        const std::size_t produced = chunk.size() - z.avail_out;
        // Tested before the sink is called, so the sink never gets a byte past the declared size:
        // an entry declaring 100 bytes whose first call yields 65536 is refused with nothing
        // delivered.
        if (out + produced > declared) return size_mismatch(name);
        if (produced > 0) {
            auto taken = sink(std::span<const std::uint8_t>(chunk.data(), produced));
            if (!taken) return core::error(taken.error());
        }
        out += produced;
        // No progress with input left is a stream that wants more than the data holds.
        if (rc == Z_BUF_ERROR && produced == 0) {
            if (z.avail_in == 0 && left == 0) break;
            return core::error(fmt::format("cannot inflate {}: {}", name, zError(rc)));
        }
    }
    return out;
}

}  // namespace

core::Result<std::vector<Item>> directory(std::span<const std::uint8_t> archive, const Limits& limits) {
    const std::size_t len = archive.size();
    if (len < kEndSize) return core::error("not a zip archive");
    std::size_t end = len;  // not found
    // The end record is followed only by a comment of at most 65535 bytes, so the search need not
    // go further back: in an archive of 100000 bytes the lowest place is 100000 - 22 - 65535 =
    // 34443.
    const std::size_t lowest = len > kEndSize + kMaxComment ? len - kEndSize - kMaxComment : 0;
    // The decrement sits in the condition so that the unsigned index can reach 0 without wrapping.
    // Both bounds are visited, and the signature nearest the end wins.
    for (std::size_t at = len - kEndSize + 1; at-- > lowest;) {
        if (u32(archive, at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (end == len) return core::error("not a zip archive");

    const std::uint16_t count = u16(archive, end + 10);
    const std::uint32_t first = u32(archive, end + 16);
    // An offset of all ones is ZIP's mark that the real value is in a zip64 record.
    if (first == 0xffffffffu) return core::error("zip64 archives are not supported");

    std::vector<Item> list;
    // Where each entry's local record and data lie in the archive.
    struct Span {
        // A half-open range from the local record to the end of the data; `item` is the entry's
        // index in `list`, so the spans can be sorted while the list keeps its order.
        std::size_t begin;
        std::size_t end;
        std::size_t item;
    };
    std::vector<Span> spans;
    // 64-bit, so at most 65535 sizes of 32 bits each cannot overflow it.
    std::uint64_t total = 0;
    std::size_t c = first;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (c + 4 > len) return truncated();
        // The signature is tested before the record's full length, so foreign bytes are reported
        // as a broken directory and a genuine record cut short as truncation.
        if (u32(archive, c) != kCentralSignature) return core::error("broken zip central directory");
        if (c + kCentralSize > len) return truncated();
        const std::uint16_t method = u16(archive, c + 10);
        const std::uint32_t packed = u32(archive, c + 20);
        const std::uint32_t size = u32(archive, c + 24);
        const std::size_t n = u16(archive, c + 28);
        const std::size_t m = u16(archive, c + 30);
        const std::size_t k = u16(archive, c + 32);
        const std::size_t local = u32(archive, c + 42);
        if (c + kCentralSize + n > len) return truncated();
        const std::string_view raw(reinterpret_cast<const char*>(archive.data() + c + kCentralSize), n);
        std::string name = core::lossy_utf8(raw);
        // Done before the folder test below, so that a name ending in a backslash counts as a
        // folder too.
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::size_t next = c + kCentralSize + n + m + k;
        // Folder entries use up one of `count` but are skipped before their local record, method
        // or sizes are looked at.
        if (!name.empty() && name.back() == '/') {
            c = next;
            continue;
        }

        if (local + 4 > len) return truncated();
        if (u32(archive, local) != kLocalSignature) return core::error(fmt::format("broken zip entry {}", name));
        if (local + kLocalSize > len) return truncated();
        // The local record has its own name and extra lengths, which may differ from the central
        // ones, so the data's start must come from these. With a record at 0, a name of 8 bytes
        // and no extra field it is 38.
        const std::size_t start = local + kLocalSize + u16(archive, local + 26) + u16(archive, local + 28);
        if (start + packed > len) return truncated();
        const auto data = archive.subspan(start, packed);

        if (method != 0 && method != 8) {
            return core::error(fmt::format("{}: zip compression method {} is not supported", name, method));
        }
        if (method == 0 && packed != size) return size_mismatch(name);
        total += size;
        if (total > limits.max_total) {
            return core::error(fmt::format("the archive unpacks to more than {} bytes", limits.max_total));
        }
        // With the default limits, 40 MiB from 1 MiB passes (at most 100 MiB allowed), while 40
        // MiB from 300 KiB is refused (about 29 MiB allowed). An entry above the floor with no
        // packed bytes is refused as well.
        if (size > limits.ratio_floor && size > limits.max_ratio * std::uint64_t(packed)) {
            return core::error(fmt::format("{} declares {} bytes from {}: more than {} times its compressed size",
                                           name, size, packed, limits.max_ratio));
        }
        // Before the push below, list.size() is the index that this item is about to get.
        spans.push_back(Span{local, start + packed, list.size()});
        list.push_back(Item{std::move(name), method, data, size});
        c = next;
    }
    // The count is 16-bit: an archive of more entries than it can hold goes on past the last counted one.
    if (c + 4 <= len && u32(archive, c) == kCentralSignature) {
        return core::error("the archive holds more entries than its directory counts");
    }
    // Each entry's local record and data are its own: entries that share data (a few compressed bytes listed
    // many times over), or reach into the directory, unpack to far more than the archive holds.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return std::tie(a.begin, a.item) < std::tie(b.begin, b.item); });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // Comparing neighbours is enough once sorted by begin: if no span starts before the
        // previous one ends, no two overlap. Two entries naming the same local record have equal
        // begins and are caught here.
        if (spans[i].begin < spans[i - 1].end) {
            // The message names the entry listed first in the directory first, whatever their
            // order in the archive.
            const std::size_t a = std::min(spans[i - 1].item, spans[i].item);
            const std::size_t b = std::max(spans[i - 1].item, spans[i].item);
            return core::error(fmt::format("the entries {} and {} share data in the archive", list[a].name,
                                           list[b].name));
        }
    }
    for (const Span& span : spans) {
        // `c` now stands just past the last counted record, so the directory occupies [first, c).
        if (span.begin < c && first < span.end) {
            return core::error(fmt::format("the entry {} reaches into the archive's directory", list[span.item].name));
        }
    }
    // Catches many entries that each stay under the floor: 50 entries of 30 MiB pass one by one,
    // but 1500 MiB from a 10 MiB archive exceeds the 1000 MiB allowed.
    if (total > limits.ratio_floor && total > limits.max_ratio * std::uint64_t(len)) {
        return core::error(fmt::format("the archive declares {} bytes from {}: more than {} times its size", total,
                                       len, limits.max_ratio));
    }
    return list;
}

// Any method but 0 is inflated, which relies on `directory` having refused everything except 0 and
// 8. On failure the sink may already hold some pieces, and the caller must discard them.
core::Status extract(const Item& item, const Sink& sink) {
    if (item.method == 0) {
        if (item.packed.size() != item.size) return size_mismatch(item.name);
        // 150000 stored bytes arrive as 65536, 65536 and 18928; an empty entry never calls the
        // sink.
        for (std::size_t at = 0; at < item.packed.size(); at += kPiece) {
            auto taken = sink(item.packed.subspan(at, std::min(kPiece, item.packed.size() - at)));
            if (!taken) return core::error(taken.error());
        }
        return core::Ok{};
    }
    auto produced = inflate_raw(item.packed, item.size, item.name, sink);
    if (!produced) return core::error(produced.error());
    // Too much output was refused while inflating, so this catches too little.
    if (*produced != item.size) return size_mismatch(item.name);
    return core::Ok{};
}

core::Result<std::vector<Entry>> entries(std::span<const std::uint8_t> archive, const Limits& limits) {
    auto items = directory(archive, limits);
    if (!items) return core::error(items.error());
    std::vector<Entry> list;
    list.reserve(items->size());
    for (const Item& item : *items) {
        Entry entry{item.name, {}};
        // The buffer grows with the bytes that really arrive instead of being reserved at the
        // declared size.
        auto done = extract(item, [&](std::span<const std::uint8_t> piece) -> core::Status {
            entry.data.insert(entry.data.end(), piece.begin(), piece.end());
            return core::Ok{};
        });
        if (!done) return core::error(done.error());
        list.push_back(std::move(entry));
    }
    return list;
}

// Refuses ".." instead of resolving it: "a//./b" gives a/b, but "a/../b" gives nothing. Only "/"
// separates here; `directory` has already turned backslashes.
std::optional<std::filesystem::path> safe_path(std::string_view name) {
    if (!name.empty() && name.front() == '/') return std::nullopt;
    std::filesystem::path out;
    bool any = false;
    std::size_t at = 0;
    // `<=` lets a name ending in "/" yield one last empty part, which is skipped; after the final
    // part `at` is size + 1 and the loop ends.
    while (at <= name.size()) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        // A control character is never part of a sample's name, and a NUL would cut the name at the system.
        if (std::any_of(part.begin(), part.end(), [](char ch) { return std::uint8_t(ch) < 0x20 || ch == 0x7f; })) {
            // The test above compares bytes as unsigned, since UTF-8 bytes from 0x80 up would be
            // negative in a signed char and pass for control characters.
            return std::nullopt;
        }
        out /= std::string(part);
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace dsp::gravlok::unzip
