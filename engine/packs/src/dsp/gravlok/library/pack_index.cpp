/*
 * Reads index documents into records and answers list requests from the server, memory or a file
 * in the kits folder. A refresh parses the whole body before it touches either cache; a plain
 * request tries memory, then the file, and fills memory from it. The server's list and the cache
 * file's records pass through the same record reader, so both obey the same rules. A mutex guards
 * the one memory entry and is not held during the download or file access.
 */
#include "dsp/gravlok/library/pack_index.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/utf8.h"
#include "core/write_file.h"
#include "dsp/gravlok/library/fetch.h"
#include "fx_presets/files.h"

namespace dsp::gravlok::library {
namespace {

using nlohmann::json;
namespace js = core::json_strict;

constexpr const char* kCacheFile = ".packs-index.json";
// An index lists packs in a few hundred bytes each; a body past this is not an index.
constexpr std::uint64_t kMaxIndexBytes = std::uint64_t(64) << 20;

// The URL stays beside its packs so that one server's list is never handed out for another's.
struct Cached {
    std::string url;
    std::vector<PackInfo> packs;
};

struct IndexCache {
    std::mutex mutex;
    std::optional<Cached> cached;
};

// Never destroyed: the install thread may still read or fill it while a host that exits without deinit runs the
// exit handlers.
IndexCache& index_cache() {
    static IndexCache* cache = new IndexCache;
    return *cache;
}

// Returns the problem, so nullopt means success. An absent key is no problem and leaves `out` as
// it was.
std::optional<std::string> read_text(const json& record, std::string_view key, std::string& out) {
    const json* v = js::member(record, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return js::invalid_type(*v, "a string");
    out = v->get<std::string>();
    return std::nullopt;
}

// Returns nullopt on success, like read_text. On a problem the pack may be half filled, so callers
// drop it; keys not named here are ignored.
std::optional<std::string> read_record(const json& record, PackInfo& pack) {
    if (!record.is_object()) return js::invalid_type(record, "struct PackInfo");
    // Checked apart because read_text lets an absent key pass. An empty string still counts as an
    // id.
    if (!js::member(record, "id")) return std::string("missing field `id`");
    for (const auto& [key, field] : {std::pair<const char*, std::string*>{"id", &pack.id},
                                     {"name", &pack.name},
                                     {"category", &pack.category},
                                     {"about", &pack.about},
                                     {"license", &pack.license},
                                     {"credit", &pack.credit},
                                     {"sha256", &pack.sha256}}) {
        if (auto problem = read_text(record, key, *field)) return problem;
    }
    if (const json* tags = js::member(record, "tags")) {
        if (!tags->is_array()) return js::invalid_type(*tags, "a sequence");
        for (const json& tag : *tags) {
            if (!tag.is_string()) return js::invalid_type(tag, "a string");
            pack.tags.push_back(tag.get<std::string>());
        }
    }
    if (const json* bytes = js::member(record, "bytes")) {
        if (bytes->is_number_unsigned()) {
            pack.bytes = bytes->get<std::uint64_t>();
        } else if (bytes->is_number_integer() && bytes->get<std::int64_t>() >= 0) {
            pack.bytes = std::uint64_t(bytes->get<std::int64_t>());
        } else {
            return js::invalid_type(*bytes, "u64");
        }
    }
    return std::nullopt;
}

// An ordered_json keeps keys in the order they are assigned, where plain json would sort them by
// name.
nlohmann::ordered_json record_json(const PackInfo& p) {
    nlohmann::ordered_json o;
    o["id"] = p.id;
    o["name"] = p.name;
    o["category"] = p.category;
    o["tags"] = p.tags;
    o["about"] = p.about;
    o["license"] = p.license;
    o["credit"] = p.credit;
    o["bytes"] = p.bytes;
    o["sha256"] = p.sha256;
    return o;
}

// Anything unexpected, down to one bad record, discards the whole file and counts as having no
// cache.
std::optional<Cached> read_disk_cache(const std::filesystem::path& kits) {
    const auto text = fx_presets::files::read_regular(kits / kCacheFile);
    if (!text || !core::is_utf8(*text)) return std::nullopt;
    auto doc = js::read(*text);
    if (!doc || !doc->is_array() || doc->size() != 2 || !(*doc)[0].is_string() || !(*doc)[1].is_array()) {
        return std::nullopt;
    }
    Cached cached{(*doc)[0].get<std::string>(), {}};
    for (const json& record : (*doc)[1]) {
        PackInfo pack;
        if (read_record(record, pack)) return std::nullopt;
        cached.packs.push_back(std::move(pack));
    }
    return cached;
}

}  // namespace

// The first bad record fails the whole document, so a caller never gets a partial list. Repeated
// ids are not checked for.
core::Result<std::vector<PackInfo>> read_index(std::string_view text) {
    auto doc = js::read(text);
    if (!doc) return core::error(doc.error().detail);
    if (!doc->is_array()) return core::error(js::invalid_type(*doc, "a sequence"));
    std::vector<PackInfo> packs;
    for (const json& record : *doc) {
        PackInfo pack;
        if (auto problem = read_record(record, pack)) return core::error(*problem);
        packs.push_back(std::move(pack));
    }
    return packs;
}

// With url "u" and no packs this gives ["u",[]], the two-element shape read_disk_cache insists on.
std::string write_index_cache(std::string_view url, const std::vector<PackInfo>& packs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PackInfo& p : packs) list.push_back(record_json(p));
    nlohmann::ordered_json doc = nlohmann::ordered_json::array({std::string(url), list});
    return doc.dump();
}

core::Result<std::vector<PackInfo>> pack_index(const std::filesystem::path& kits, const std::string& url,
                                               bool refresh) {
    if (refresh) {
        // The name is appended with no separator, so the URL must end in a slash: "base/" gives
        // "base/index.json".
        auto body = fetch(url + "index.json", {}, kMaxIndexBytes);
        if (!body) return core::error(body.error());
        auto packs =
            read_index(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
        if (!packs) return core::error(fmt::format("the pack index is not valid: {}", packs.error()));
        std::error_code ec;
        // Errors here and in the write below are dropped: without a disk copy the fetched list is
        // still returned and kept in memory.
        std::filesystem::create_directories(kits, ec);
        // Written through a temporary file, so a reader never meets half a document.
        (void)core::write_file(kits / kCacheFile, write_index_cache(url, *packs), core::Existing::replace);
        IndexCache& cache = index_cache();
        std::lock_guard lock(cache.mutex);
        cache.cached = Cached{url, *packs};
        return packs;
    }
    IndexCache& cache = index_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.cached && cache.cached->url == url) return cache.cached->packs;
    }
    auto disk = read_disk_cache(kits);
    // A miss is not remembered, so the next plain request reads the file again.
    if (!disk || disk->url != url) return std::vector<PackInfo>{};
    std::lock_guard lock(cache.mutex);
    // Copied before the return below moves the packs out; the other way round the cache would keep
    // a moved-from list.
    cache.cached = *disk;
    return std::move(disk->packs);
}

}  // namespace dsp::gravlok::library
