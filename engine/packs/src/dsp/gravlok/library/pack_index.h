// The pack server's index: the record of one downloadable pack and the pack list, fetched from
// "<base>index.json" and kept in two caches (one per process in memory, one file ".packs-index.json" in the
// kits folder), each holding the index of one base URL. Caller's thread; never the audio thread. Depends on
// core (results) and library/fetch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::library {

struct PackInfo {
    std::string id;  // the archive is "<id>.zip"; the installed folder is named after it
    std::string name;
    std::string category;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::uint64_t bytes = 0;  // the archive's size; 0 when the index does not give it
    std::string sha256;       // the archive's SHA-256 in hexadecimal; empty when the index does not give it

    bool operator==(const PackInfo&) const = default;
};

// [any thread] The index document's packs, or the reader's description of what is wrong with it (a repeated
// key, a missing "id", a value of the wrong type, anything but white space after the array).
core::Result<std::vector<PackInfo>> read_index(std::string_view text);

// [any thread] The disk cache's document: compact JSON [url, [packs with all nine keys in field order]].
std::string write_index_cache(std::string_view url, const std::vector<PackInfo>& packs);

// [caller's thread] The packs of the server at `url`. With refresh, fetched afresh ("download failed ...",
// "the pack index is not valid: {reason}"), then written to both caches; a failure leaves the caches as they
// were. Without refresh, from the memory cache, else from the disk cache, of that same url; an empty list
// otherwise, never an error and never the network.
core::Result<std::vector<PackInfo>> pack_index(const std::filesystem::path& kits, const std::string& url,
                                               bool refresh);

}  // namespace dsp::gravlok::library
