// The pack server's address and the library's one download: a "file://" URL read locally, an "http(s)://" URL
// fetched with one GET through libcurl over OpenSSL, verification always on. Runs on the calling thread (a
// command thread or an installer thread), never the audio thread. Depends on core (results).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::library {

// The pack server's base URL when KORVANE_PACKS_URL does not give one.
inline constexpr const char* kDefaultPacksUrl = "https://packs.korvane.com/packs/";

// The most any download may hold: 4 GiB.
inline constexpr std::uint64_t kFetchCap = std::uint64_t(1) << 32;

// [any thread] KORVANE_PACKS_URL when set, not empty and valid UTF-8 (a "/" appended when it has none at its
// end), else kDefaultPacksUrl. Read afresh at every call.
std::string packs_url();

// [any thread] The certificates TLS trusts: empty (the default) is the system's CA store; a file of PEM
// certificates replaces it, for a private pack server (and for the tests' own server). Read at each fetch.
void set_trusted_certificates(std::filesystem::path pem_file);
std::filesystem::path trusted_certificates();

// [any thread] The process-wide set-up of OpenSSL and libcurl, once, before the library's first use of either.
// When it is the process's first use of OpenSSL, OpenSSL is told to leave out its exit handler: an install thread
// may still be inside OpenSSL while a host that exits without deinit runs the exit handlers, and the handler
// would free what that thread uses. A host that set OpenSSL up before keeps its own choice.
void init_network_libraries();

// Called with (bytes received, announced total or 0) as the body arrives: at most once per 64 KiB, and once
// at the end.
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// [caller's thread] The whole body at url, never more than `limit` bytes (at most kFetchCap): a body or an
// announced length past it ends the download. Redirects stay on https when the URL is https. A local file is
// opened without waiting (a FIFO is refused, not waited on) and must be a regular file. Both kinds end early when
// the plug-in is closing. Errors: "cannot read {path}: {reason}" ("not a regular file", "the plug-in is
// closing"), "download failed ({url}): {reason}" ("http status: {code}" for a status of 400 or
// above, "timeout: {phase}"), "download interrupted: {reason}", "not a URL: {url}".
core::Result<std::vector<std::uint8_t>> fetch(const std::string& url, const Progress& progress,
                                              std::uint64_t limit = kFetchCap);

}  // namespace dsp::gravlok::library
