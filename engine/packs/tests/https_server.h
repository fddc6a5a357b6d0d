// A small web server on 127.0.0.1 for the pack tests, HTTPS (or plain HTTP) on a free port, run by a thread of
// the test itself: a throwaway CA and a server certificate for 127.0.0.1 are made at start and the CA is
// written to a PEM file the client is told to trust. Routes answer fixed responses; one may hold its answer
// until the test lets it go.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace packs_test {

// A loopback web server whose constructor prepares the TLS context and the listening socket before
// starting the accept thread, which hands each connection to a worker thread. A worker reads one
// request, counts its path, copies the matching Response, waits if that is held, then writes the
// answer and closes. Test code and workers share the routes, the counts and the hold flags under
// one mutex, with a condition variable for the hold. A held route goes in the order route,
// request, wait_held, let_go. The destructor lets held answers go too, so its joins are not stuck
// on them.
struct Response {
    Response(int s = 200, std::string b = {}) : status(s), body(std::move(b)) {}

    int status = 200;
    std::string body;
    bool content_length = true;        // false: no header, the body ends when the connection closes
    std::string content_length_value;  // sent in place of the body's length when not empty
    std::string location;              // a redirect target
    bool hold = false;                 // wait for Server::let_go before answering
};

class Server {
public:
    // tls false serves plain HTTP.
    explicit Server(const std::filesystem::path& folder, bool tls = true) : tls_(tls) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up early must not end the test
        if (tls_) make_certificates(folder);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads back which one, for
        // base().
        addr.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0) {
            throw std::runtime_error("cannot listen");
        }
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because serve() and its workers use listener_ and ctx_ without a lock.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: stopping_ is set before the shutdown wakes accept, so serve() returns
    // instead of retrying. The accept thread is joined before the workers, since it adds to
    // workers_, and ctx_ is freed only once no worker can be using it.
    ~Server() {
        stopping_ = true;
        let_go();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        for (std::thread& t : workers_) t.join();
        if (ctx_) SSL_CTX_free(ctx_);
    }

    // Ends in a slash, while route() and requests() take paths that begin with one: base() +
    // "p.zip" asks for "/p.zip".
    std::string base() const { return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/"; }
    const std::filesystem::path& ca_file() const { return ca_file_; }

    void route(const std::string& path, Response r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    // Counts requests as soon as they are read, so held and 404 answers are included; a path never
    // asked for gives 0.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }
    // Waits until a held route has been asked for.
    void wait_held() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return holding_ || stopping_; });
    }
    // Lasts for the server's life: released_ is not set back, so held routes asked for later
    // answer at once.
    void let_go() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    static EVP_PKEY* key() { return EVP_EC_gen("P-256"); }

    // With a null issuer the certificate names itself as issuer, which makes the CA self-signed;
    // otherwise signer must be the issuer's key.
    static X509* certificate(EVP_PKEY* pub, EVP_PKEY* signer, X509* issuer, bool ca, long serial) {
        X509* x = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        // Valid from an hour ago to a day ahead, so a small clock difference does not reject it.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
        X509_set_pubkey(x, pub);
        X509_NAME* name = X509_get_subject_name(x);
        const char* cn = ca ? "pack test CA" : "127.0.0.1";
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        // The extensions below draw on this context: "hash" uses the subject's public key, set
        // above, and "keyid" the issuer's key identifier, so the CA must be complete before the
        // server certificate is made.
        X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // X509_add_ext stores a copy, so the extension is freed here.
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        };
        if (ca) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
            add(NID_subject_key_identifier, "hash");
        } else {
            add(NID_basic_constraints, "critical,CA:FALSE");
            // Clients match an IP address against this entry, so the common name alone would not
            // do.
            add(NID_subject_alt_name, "IP:127.0.0.1");
            add(NID_ext_key_usage, "serverAuth");
            add(NID_authority_key_identifier, "keyid");
        }
        // Signed last, as the signature covers every field set above.
        X509_sign(x, signer, EVP_sha256());
        return x;
    }

    void make_certificates(const std::filesystem::path& folder) {
        EVP_PKEY* ca_key = key();
        X509* ca = certificate(ca_key, ca_key, nullptr, true, 1);
        EVP_PKEY* server_key = key();
        X509* server = certificate(server_key, ca_key, ca, false, 2);
        ca_file_ = folder / "test-ca.pem";
        FILE* f = std::fopen(ca_file_.c_str(), "w");
        PEM_write_X509(f, ca);
        std::fclose(f);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, server);
        SSL_CTX_use_PrivateKey(ctx_, server_key);
        // The context holds its own references to the certificate and key, so these can be
        // dropped.
        X509_free(server);
        X509_free(ca);
        EVP_PKEY_free(server_key);
        EVP_PKEY_free(ca_key);
    }

    void serve() {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                answer(fd);
                ::close(fd);
            });
        }
    }

    void answer(int fd) {
        SSL* ssl = nullptr;
        if (tls_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // On a failed handshake, such as a client that does not trust the CA, nothing is
            // counted; the worker still closes fd.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        auto recv_some = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : int(::recv(fd, buf, n, 0)); };
        auto send_all = [&](std::string_view data) {
            while (!data.empty()) {
                // Either call may take only part of the data, hence the loop. SSL_write has no
                // MSG_NOSIGNAL, so it relies on SIGPIPE being ignored.
                const int n = ssl ? SSL_write(ssl, data.data(), int(data.size()))
                                  : int(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
                if (n <= 0) return;
                data.remove_prefix(std::size_t(n));
            }
        };
        std::string request;
        char buf[4096];
        // Searches all that has arrived, so a blank line split between two reads is still found.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = recv_some(buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, std::size_t(n));
        }
        const std::size_t sp1 = request.find(' ');
        const std::size_t sp2 = request.find(' ', sp1 + 1);
        // For "GET /p.zip HTTP/1.1" the spaces are at 3 and 10, giving 6 characters from 4:
        // "/p.zip". A query string would stay part of the path.
        const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
        Response r;
        {
            std::unique_lock lock(mutex_);
            ++counts_[path];
            auto it = routes_.find(path);
            if (it == routes_.end()) {
                r.status = 404;
                r.body = "not found";
            } else {
                // A copy, so a later route() call does not change an answer already held or being
                // sent.
                r = it->second;
            }
            if (r.hold) {
                holding_ = true;
                cv_.notify_all();
                // Waiting releases the mutex, so other requests and the test's calls go on
                // meanwhile.
                cv_.wait(lock, [&] { return released_ || stopping_.load(); });
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + (r.status < 400 ? " OK" : " Error") + "\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        if (r.content_length) {
            // A content_length_value of "5000" with a 10-byte body announces more than is sent.
            head += "Content-Length: " +
                    (r.content_length_value.empty() ? std::to_string(r.body.size()) : r.content_length_value) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        send_all(head);
        send_all(r.body);
        if (ssl) {
            // Tells the client the data ended on purpose, which matters when no length was sent.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    bool tls_;
    SSL_CTX* ctx_ = nullptr;
    std::filesystem::path ca_file_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool released_ = false;
    std::map<std::string, Response> routes_;
    std::map<std::string, int> counts_;
    std::thread thread_;
    std::vector<std::thread> workers_;  // one per connection, so a held answer blocks no other request
};

}  // namespace packs_test
