// A loopback HTTPS server for tests: a self-signed certificate made with OpenSSL's X509
// API, and one thread that accepts on 127.0.0.1, records each request and answers it with
// the bytes a test chooses (also without TLS, or silent: holding the connection).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "korvala/invariant.h"

namespace korvala::testing {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};

// A self-signed certificate, its own authority, for the subject alternative name given
// ("IP:127.0.0.1").
struct TestCertificate {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key;
  std::unique_ptr<X509, X509Deleter> cert;
  std::string pem;
};

inline TestCertificate make_self_signed_certificate(const char* subject_alt_name,
                                                    const char* common_name) {
  TestCertificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  check(out.key != nullptr, "test key generation failed");
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  check(cert != nullptr && X509_set_version(cert, 2) == 1, "test certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
      {NID_subject_alt_name, subject_alt_name},
  };
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "test extension");
    X509_EXTENSION_free(extension);
  }
  check(X509_sign(cert, out.key.get(), EVP_sha256()) > 0, "test certificate signing");
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "test certificate PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  out.pem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

// The complete reply: status line, headers (with Content-Length unless the body is to
// end with the connection) and body.
inline std::string http_reply(std::string_view status, std::string_view body,
                              bool with_length = true, std::string_view more_headers = {}) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out += "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out.append(more_headers);
  out += "\r\n";
  out.append(body);
  return out;
}

class LoopbackHttpsServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  using Responder = std::function<std::string(const Request&)>;
  enum class Mode {
    Answer,  // over TLS
    Plain,   // the same without TLS
    Silent,  // accepts and never says a word
  };

  LoopbackHttpsServer(const TestCertificate& certificate, Responder responder,
                      Mode mode = Mode::Answer)
      : responder_(std::move(responder)), mode_(mode) {
    // A client that hangs up mid-answer must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    check(context_ != nullptr, "test TLS context");
    check(SSL_CTX_use_certificate(context_, certificate.cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context_, certificate.key.get()) == 1,
          "test TLS certificate");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "test socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_, 8) == 0,
          "test listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    check(::pipe2(wake_, O_CLOEXEC) == 0, "test pipe");
    thread_ = std::thread([this] { run(); });
  }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;
  ~LoopbackHttpsServer() {
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(listener_);
    SSL_CTX_free(context_);
  }

  std::uint16_t port() const { return port_; }
  std::string base(std::string_view scheme = "https") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    std::vector<int> held;
    for (;;) {
      pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents != 0) break;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (mode_ == Mode::Silent) {
        held.push_back(client);
        continue;
      }
      serve(client);
      ::close(client);
    }
    for (int client : held) ::close(client);
  }

  void serve(int client) {
    // A safety net only: no client of these tests should leave the server waiting.
    timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (mode_ == Mode::Plain) {
      exchange(
          [&](char* buffer, int size) { return static_cast<int>(::recv(client, buffer, size, 0)); },
          [&](const std::string& reply) {
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
          });
      return;
    }
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) return;
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) {
      exchange([&](char* buffer, int size) { return SSL_read(ssl, buffer, size); },
               [&](const std::string& reply) {
                 SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                 SSL_shutdown(ssl);
               });
    }
    SSL_free(ssl);
    ERR_clear_error();
  }

  template <class Read, class Write>
  void exchange(Read read, Write write) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int got = read(buffer, static_cast<int>(sizeof buffer));
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (head.find("\r\n\r\n") == std::string::npos) return;
    Request request = parse(head);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string reply = responder_(request);
    if (!reply.empty()) write(reply);
  }

  static Request parse(std::string_view head) {
    Request request;
    std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const std::size_t space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    const std::string_view rest = line.substr(space + 1);
    request.path = std::string(rest.substr(0, rest.find(' ')));
    while (end != std::string_view::npos) {
      const std::size_t start = end + 2;
      end = head.find("\r\n", start);
      const std::string_view header = head.substr(start, end - start);
      const std::size_t colon = header.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(header.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers[name] = std::string(value);
    }
    return request;
  }

  Responder responder_;
  Mode mode_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace korvala::testing
