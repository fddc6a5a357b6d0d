/*
 * Loads the whole body behind a URL into memory, bounded by a byte limit. fetch clamps the limit
 * and picks a path by scheme: read_local loops over read(), while fetch_http runs a blocking
 * libcurl transfer. The libcurl callbacks share one Transfer on fetch_http's stack; a callback
 * that ends the download leaves its reason there, and fetch_http turns it into the error text. The
 * certificate file is process-wide state behind a mutex, and init_network_libraries has to run
 * before any libcurl handle is made.
 */
#include "dsp/gravlok/library/fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <fmt/format.h>

#include "core/background.h"
#include "core/number_read.h"
#include "core/system_text.h"
#include "core/text.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace dsp::gravlok::library {
namespace {

// Serves as the read size for local files, the receive buffer asked of libcurl and the smallest
// step between two progress reports.
constexpr std::uint64_t kPiece = 65536;
// A body's buffer is reserved from its announced length only up to this; past it the buffer grows as bytes
// really arrive, so a lying header cannot make us hold memory the server never sends.
constexpr std::uint64_t kMaxReserve = std::uint64_t(64) << 20;

struct TrustedCertificates {
    std::mutex mutex;
    std::filesystem::path file;
};

// Never destroyed: a download thread may still read it while a host that exits without deinit runs the exit
// handlers.
TrustedCertificates& ca_file() {
    static TrustedCertificates* ca = new TrustedCertificates;
    return *ca;
}

using core::system_text;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

core::Result<std::vector<std::uint8_t>> read_local(const std::string& path, const Progress& progress,
                                                   std::uint64_t limit) {
    auto fail = [&](int err) { return core::error(fmt::format("cannot read {}: {}", core::lossy_utf8(path), system_text(err))); };
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer (for ever, with nobody to write); only a
    // regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close(), which may set errno itself.
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // Opening a directory read-only succeeds, so it has to be told apart here.
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        return core::error(fmt::format("cannot read {}: not a regular file", core::lossy_utf8(path)));
    }
    // Refuses an oversized file before any memory is reserved for it. The loop checks again,
    // because the file can grow while it is read.
    if (std::uint64_t(st.st_size) > limit) {
        ::close(fd);
        return fail(EFBIG);
    }
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(st.st_size));
    std::vector<std::uint8_t> piece(kPiece);
    for (;;) {
        // Asked before each piece, so closing waits for at most one read.
        if (core::background::stopping()) {
            ::close(fd);
            return core::error(fmt::format("cannot read {}: the plug-in is closing", core::lossy_utf8(path)));
        }
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (out.size() + std::size_t(n) > limit) {
            ::close(fd);
            return fail(EFBIG);
        }
        out.insert(out.end(), piece.begin(), piece.begin() + n);
    }
    ::close(fd);
    // A local file gets this single report, with received equal to total.
    if (progress) progress(out.size(), out.size());
    return out;
}

// The value of a content-length header: visible ASCII, decimal digits after at most one "+", within 64 bits.
std::uint64_t parse_length(std::string_view value) {
    value = core::trim_ascii(value);
    for (char c : value) {
        // 0 means "length unknown": a malformed header costs the announced total, not the
        // download.
        if (c < 0x21 || c > 0x7e) return 0;
    }
    return core::whole_number(value).value_or(0);
}

// The state of one transfer, handed to the callbacks as their user pointer. They run inside
// curl_easy_perform on the calling thread, so it needs no lock.
struct Transfer {
    const Progress* progress = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t total = 0;     // announced by the last response's headers
    std::uint64_t reported = 0;  // received at the last report
    std::vector<std::uint8_t> body;
    bool body_started = false;
    std::string stop;  // why the transfer was ended from here
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (starts_with(line, "HTTP/")) {
        t.total = 0;  // a new response (after a redirect or a 100): its own headers count
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        core::equals_ignoring_ascii_case(core::trim_ascii(line.substr(0, colon)), "content-length")) {
        t.total = parse_length(line.substr(colon + 1));
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The first body bytes come after the final response's headers, so total is settled by now. An
    // announced 200 MiB under a 4 GiB limit passes the check and reserves 64 MiB.
    if (!t.body_started) {
        t.body_started = true;
        if (t.total > t.limit) {
            t.stop = fmt::format("the server announces {} bytes, more than the {} expected", t.total, t.limit);
            // Taking fewer bytes than were offered makes libcurl fail the transfer; stop keeps the
            // real reason.
            return 0;
        }
        t.body.reserve(std::size_t(std::min({t.total, t.limit, kMaxReserve})));
    }
    // Checked before the insert, so the body never exceeds the limit even when no length was
    // announced. With a limit of 100000 and 65536 bytes held, a chunk of 40000 ends the transfer.
    if (t.body.size() + n > t.limit) {
        t.stop = fmt::format("the body is longer than the {} bytes expected", t.limit);
        return 0;
    }
    t.body.insert(t.body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    // Measured from the last report: with chunks of 40000 bytes, reports come at 80000 and 160000,
    // but not at 120000.
    if (n > 0 && t.body.size() - t.reported >= kPiece && *t.progress) {
        t.reported = t.body.size();
        (*t.progress)(t.reported, t.total);
    }
    return n;
}

// Ends the transfer when the bundle is being unloaded: no download outlives the plug-in's code.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this about once a second even when no data arrives, so a stalled download also
    // notices the closing. A nonzero return aborts the transfer.
    if (!core::background::stopping()) return 0;
    static_cast<Transfer*>(user)->stop = "the plug-in is closing";
    return 1;
}

core::Result<std::vector<std::uint8_t>> fetch_http(const std::string& url, const Progress& progress,
                                                   std::uint64_t limit) {
    // Must precede curl_easy_init, which would otherwise do libcurl's global set-up itself, before
    // OpenSSL got its option.
    init_network_libraries();

    CURL* curl = curl_easy_init();
    if (!curl) return core::error(fmt::format("download failed ({}): cannot start the HTTP client", url));
    Transfer t;
    t.progress = &progress;
    t.limit = limit;
    char message[CURL_ERROR_SIZE] = {};
    const bool secure = starts_with(url, "https://");
    const std::filesystem::path ca = trusted_certificates();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // A plain http URL may be redirected up to https, but an https one never down to http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Bounds the whole transfer, body included: a full 4 GiB would need about 7.2 MB per second.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
    // Keeps libcurl from using signals for timeouts, which would disturb a multi-threaded host.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        // Clears libcurl's built-in certificate directory, which would otherwise still be trusted
        // beside the given file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, long(kPiece));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this on_progress would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // A status of 400 or above is an error, told by its code.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Both values are read before the cleanup, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_cleanup(curl);

    if (rc == CURLE_OK) {
        // Reports the remainder below one step, unless the last chunk was just reported.
        if (t.body.size() != t.reported && progress) progress(t.body.size(), t.total);
        return std::move(t.body);
    }
    const std::string reason = message[0] ? std::string(message) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_HTTP_RETURNED_ERROR && status >= 400) {
        return core::error(fmt::format("download failed ({}): http status: {}", url, status));
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        // A connect time of 0 means that no connection was made; once connected, a timeout before
        // any body byte counts as "response".
        const char* phase = t.body_started ? "body" : connected == 0 ? "connect" : "response";
        if (t.body_started) return core::error(fmt::format("download interrupted: timeout: {}", phase));
        return core::error(fmt::format("download failed ({}): timeout: {}", url, phase));
    }
    // Comes before libcurl's own reason, which would only say that a callback ended the transfer.
    if (!t.stop.empty()) return core::error(fmt::format("download interrupted: {}", t.stop));
    if (t.body_started) return core::error(fmt::format("download interrupted: {}", reason));
    return core::error(fmt::format("download failed ({}): {}", url, reason));
}

}  // namespace

std::string packs_url() {
    std::optional<std::string> url = core::env_value("KORVANE_PACKS_URL");
    if (!url || !core::is_utf8(*url)) return kDefaultPacksUrl;
    // Callers append the file name directly: without the slash, "/packs" and "a.zip" would become
    // "/packsa.zip".
    if (url->back() != '/') *url += '/';
    return *url;
}

void init_network_libraries() {
    static std::once_flag once;
    // Concurrent first callers wait here until the set-up is done. OpenSSL goes first because its
    // option has no effect once libcurl has initialised it.
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

void set_trusted_certificates(std::filesystem::path pem_file) {
    TrustedCertificates& ca = ca_file();
    std::lock_guard lock(ca.mutex);
    ca.file = std::move(pem_file);
}

std::filesystem::path trusted_certificates() {
    TrustedCertificates& ca = ca_file();
    std::lock_guard lock(ca.mutex);
    // Returned as a copy made under the lock, so a later set_trusted_certificates does not affect
    // a download that already has its path.
    return ca.file;
}

core::Result<std::vector<std::uint8_t>> fetch(const std::string& url, const Progress& progress,
                                              std::uint64_t limit) {
    limit = std::min(limit, kFetchCap);
    if (url.size() >= 7 && starts_with(url, "file://")) return read_local(url.substr(7), progress, limit);
    if (starts_with(url, "https://") || starts_with(url, "http://")) return fetch_http(url, progress, limit);
    return core::error(fmt::format("not a URL: {}", url));
}

}  // namespace dsp::gravlok::library
