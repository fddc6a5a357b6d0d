// The cache of read kits: one shared, read-only Manifest per kit folder, read again when the modification time
// of its kit.json changes (to the nanosecond). Depends on kit/manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {

using SharedManifest = std::shared_ptr<const Manifest>;

// A file's modification time, seconds and nanoseconds since the Unix epoch.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// [any thread] The modification time of a file (links followed), or none when it cannot be had.
std::optional<FileTime> modified(const std::filesystem::path& file);

// [any thread] A path's components without empty ones (a trailing separator) and "." after the first.
std::vector<std::string> components(const std::filesystem::path& p);

// [any thread] A folder path as its components joined by "/": paths equal by components (a doubled or a trailing
// separator, a "." inside) give the same text.
std::string component_key(const std::filesystem::path& dir);

class ManifestCache {
public:
    // Never more entries than this: a miss that finds them all taken empties the cache first.
    static constexpr std::size_t kCapacity = 65;

    // [any thread] The kit of a folder, from the cache or read (with Manifest::read) outside the lock; errors are
    // Manifest::read's. Callers that miss on the same folder and time at once share one read. A failed read
    // leaves the cache as it was.
    core::Result<SharedManifest> get(const std::filesystem::path& dir);

    // [any thread] The number of cached kits.
    std::size_t size() const;

private:
    using Answer = core::Result<SharedManifest>;
    struct Entry {
        std::optional<FileTime> time;
        SharedManifest kit;
    };
    struct Pending {
        FileTime time;
        std::shared_future<Answer> answer;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, Pending, std::less<>> pending_;  // reads under way, by folder
};

// [any thread] The process-wide cache's answer for a folder (created on first use, lives to the process's end).
core::Result<SharedManifest> manifest(const std::filesystem::path& dir);

}  // namespace dsp::gravlok::kit
