// Writes ZIP archives for the pack tests, honest or hostile: stored or deflated entries whose recorded sizes,
// signatures, attributes and names can be set to whatever a test needs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packs_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A raw deflate stream (no zlib wrapper) of the data.
inline Bytes deflate_raw(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A raw deflate stream that inflates to `times` copies of the block: the block deflated once, flushed so that it
// stands on its own, repeated, then an empty final block.
inline Bytes deflate_repeated(const Bytes& content, std::uint32_t times) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes block(deflateBound(&z, uLong(content.size())) + 64);
    z.next_in = const_cast<Bytef*>(content.data());
    z.avail_in = uInt(content.size());
    z.next_out = block.data();
    z.avail_out = uInt(block.size());
    deflate(&z, Z_FULL_FLUSH);  // byte-aligned and independent of what came before: safe to repeat
    block.resize(block.size() - z.avail_out);
    Bytes tail(64);
    z.next_out = tail.data();
    z.avail_out = uInt(tail.size());
    deflate(&z, Z_FINISH);
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    Bytes out;
    out.reserve(block.size() * times + tail.size());
    for (std::uint32_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A raw deflate stream that inflates to `mebibytes` MiB of zeros from about a KiB per MiB.
inline Bytes deflate_zeros(std::uint32_t mebibytes) { return deflate_repeated(Bytes(1 << 20, 0), mebibytes); }

// A MiB like a quiet sample's: zeros with a pseudo-random byte every 64, which deflates about 27 to 1.
inline Bytes sparse_mib() {
    Bytes block(1 << 20, 0);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < block.size(); i += 64) {
        x = x * 1103515245u + 12345u;
        block[i] = std::uint8_t(x >> 24);
    }
    return block;
}

struct ZipEntry {
    ZipEntry(std::string n = {}, Bytes d = {}) : name(std::move(n)), data(std::move(d)) {}

    std::string name;
    Bytes data;              // the content
    bool deflate = false;
    std::optional<Bytes> packed;                 // the bytes stored in place of the compressed content
    std::optional<std::uint32_t> declared_size;  // the uncompressed size written in place of the real one
    std::uint16_t method_override = 0xffff;      // a method number written in place of 0 or 8
    std::uint32_t external_attributes = 0;       // e.g. (0120777 << 16) for a symbolic link
    std::uint16_t made_by = 0x031e;              // Unix, version 3.0
    bool break_local_signature = false;
    std::optional<std::size_t> shares;  // an earlier entry whose local record and data this one points at
    Bytes local_extra;                  // the extra field of the local record
    Bytes central_extra;                // the extra field of the central directory's record
};

// The extra fields common zip tools write on Unix, which differ between the two records of an entry: the
// extended time stamp ("UT") with the change and access times in the local record and the change time alone in
// the directory, and the owner ("ux", user and group ids of 4 bytes) in the local record, empty in the
// directory.
inline void put_extra(Bytes& b, std::uint16_t id, const Bytes& data) {
    b.push_back(std::uint8_t(id));
    b.push_back(std::uint8_t(id >> 8));
    b.push_back(std::uint8_t(data.size()));
    b.push_back(std::uint8_t(data.size() >> 8));
    b.insert(b.end(), data.begin(), data.end());
}
inline Bytes unix_local_extra() {
    Bytes out;
    put_extra(out, 0x5455, {0x03, 0x10, 0x32, 0x54, 0x67, 0x20, 0x32, 0x54, 0x67});
    put_extra(out, 0x7875, {0x01, 0x04, 0xe8, 0x03, 0x00, 0x00, 0x04, 0xe8, 0x03, 0x00, 0x00});
    return out;
}
inline Bytes unix_central_extra() {
    Bytes out;
    put_extra(out, 0x5455, {0x03, 0x10, 0x32, 0x54, 0x67});
    put_extra(out, 0x7875, {});
    return out;
}

struct Zip {
    Zip(std::vector<ZipEntry> e = {}, std::string c = {}) : entries(std::move(e)), comment(std::move(c)) {}

    std::vector<ZipEntry> entries;
    std::string comment;
    bool break_central_signature = false;
    std::optional<std::uint32_t> directory_offset;  // written in place of the real one
};

inline void put16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

inline Bytes write_zip(const Zip& zip) {
    Bytes out;
    Bytes central;
    std::vector<std::uint32_t> offsets;
    for (const ZipEntry& own : zip.entries) {
        const ZipEntry& e = own.shares ? zip.entries[*own.shares] : own;
        const Bytes packed = e.packed ? *e.packed : e.deflate ? deflate_raw(e.data) : e.data;
        const std::uint16_t method = e.method_override != 0xffff ? e.method_override : e.deflate ? 8 : 0;
        const std::uint32_t crc = std::uint32_t(crc32(0, e.data.data(), uInt(e.data.size())));
        const std::uint32_t size = e.declared_size ? *e.declared_size : std::uint32_t(e.data.size());
        const std::uint32_t offset = own.shares ? offsets[*own.shares] : std::uint32_t(out.size());
        offsets.push_back(offset);
        if (!own.shares) {
            put32(out, e.break_local_signature ? 0x04034b51 : 0x04034b50);
            put16(out, 20);
            put16(out, 0);
            put16(out, method);
            put32(out, 0);
            put32(out, crc);
            put32(out, std::uint32_t(packed.size()));
            put32(out, size);
            put16(out, std::uint16_t(e.name.size()));
            put16(out, std::uint16_t(e.local_extra.size()));
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), e.local_extra.begin(), e.local_extra.end());
            out.insert(out.end(), packed.begin(), packed.end());
        }

        put32(central, zip.break_central_signature ? 0x02014b51 : 0x02014b50);
        put16(central, e.made_by);
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put32(central, 0);
        put32(central, crc);
        put32(central, std::uint32_t(packed.size()));
        put32(central, size);
        put16(central, std::uint16_t(own.name.size()));
        put16(central, std::uint16_t(own.central_extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, own.external_attributes);
        put32(central, offset);
        central.insert(central.end(), own.name.begin(), own.name.end());
        central.insert(central.end(), own.central_extra.begin(), own.central_extra.end());
    }
    const std::uint32_t directory = std::uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint16_t(zip.entries.size()));
    put16(out, std::uint16_t(zip.entries.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, zip.directory_offset ? *zip.directory_offset : directory);
    put16(out, std::uint16_t(zip.comment.size()));
    out.insert(out.end(), zip.comment.begin(), zip.comment.end());
    return out;
}

}  // namespace packs_test
