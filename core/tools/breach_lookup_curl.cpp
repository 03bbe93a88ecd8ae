// The breach range lookup over libcurl: the one file of the program that knows libcurl.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "korvala/tools/breach_lookup.h"

namespace korvala {

namespace {

struct Endpoint {
  std::string base{breach_range_endpoint};
  std::string ca_pem;  // empty: the system's certificate authorities
  std::chrono::milliseconds timeout = breach_lookup_timeout;
};

struct EndpointSeam {
  std::mutex mutex;
  Endpoint endpoint;
};

// Created on first use, and that creation is thread-safe in C++. The mutex lives beside the
// endpoint it guards.
EndpointSeam& endpoint_seam() {
  static EndpointSeam instance;
  return instance;
}

// Returns a copy made under the lock, so a lookup keeps one consistent base, certificate and
// timeout even if the endpoint is replaced meanwhile.
Endpoint current_endpoint() {
  std::lock_guard lock(endpoint_seam().mutex);
  return endpoint_seam().endpoint;
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

struct Answer {
  std::string body;
  bool too_large = false;
};

// The body never grows past the limit, so the subtraction cannot wrap; an answer of exactly the
// limit is accepted. Too large a block is dropped whole, and the flag lets breach_count tell this
// stop from other write errors.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  const std::size_t length = size * count;  // size is 1 by libcurl's contract
  if (length > breach_answer_limit - answer->body.size()) {
    answer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  answer->body.append(data, length);
  return length;
}

BreachLookupError failure(BreachLookupError::Kind kind, std::string detail) {
  return BreachLookupError{kind, std::move(detail)};
}

// Every option must take: a restriction that silently failed to apply would not be one.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  // The first failure sticks: later calls in the chain are skipped and ok() stays false.
  // curl_easy_setopt is variadic and converts nothing, so values must be passed with the exact
  // type libcurl reads, hence the 0L and 1L literals and the casts at the calls.
  template <class Value>
  Options& set(CURLoption option, Value value) {
    if (ok_ && curl_easy_setopt(handle_, option, value) != CURLE_OK) ok_ = false;
    return *this;
  }
  bool ok() const noexcept { return ok_; }

 private:
  CURL* handle_;
  bool ok_ = true;
};

}  // namespace

bool initialize_breach_lookup() {
  // The static runs curl_global_init once, even with several threads calling. Its result is kept
  // too, so a failed start is not tried again.
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialized;
}

// Sends only the digest prefix and looks for the suffix in the answer locally. A count of 0 is a
// successful result; an error means that the question could not be answered.
BreachLookupResult RangeServiceBreachLookup::breach_count(std::string_view password) {
  using Kind = BreachLookupError::Kind;
  if (!initialize_breach_lookup()) {
    return unexpected(failure(Kind::Request, "the HTTP library did not start"));
  }
  Endpoint endpoint = current_endpoint();
  const BreachRangeQuery query = breach_range_query(password);
  const std::string url = endpoint.base + "/range/" + query.prefix;
  const std::string user_agent(breach_lookup_user_agent);

  // Declared before the handle, which points at them until it is cleaned up.
  Answer answer;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_blob ca_blob{};
  // Asks the service to pad its answer, so that the size of the response tells less about the
  // prefix asked for.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Add-Padding: true"));
  if (!headers) return unexpected(failure(Kind::Request, "no HTTP client"));
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return unexpected(failure(Kind::Request, "no HTTP client"));

  Options options(handle.get());
  // Redirects are not followed, so a 3xx answer ends up at the status check below. NOSIGNAL keeps
  // libcurl from using signals for timeouts, which matters in a program with threads.
  // MAXFILESIZE_LARGE stops a transfer whose announced size is too large; receive enforces the
  // same limit on the bytes that actually arrive.
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_MAXREDIRS, 0L)
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HTTPHEADER, headers.get())
      .set(CURLOPT_USERAGENT, user_agent.c_str())
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.timeout.count()))
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(breach_answer_limit))
      .set(CURLOPT_WRITEFUNCTION, &receive)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&answer))
      .set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
  // No cookie file is ever named, so the handle keeps no cookies.
  if (!endpoint.ca_pem.empty()) {
    // With a PEM given, the file and directory of certificate authorities are cleared so that the
    // given ones are used instead of the defaults, and "*" bypasses any proxy configured in the
    // environment.
    ca_blob.data = endpoint.ca_pem.data();
    ca_blob.len = endpoint.ca_pem.size();
    ca_blob.flags = CURL_BLOB_COPY;
    options.set(CURLOPT_CAINFO_BLOB, &ca_blob)
        .set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
        .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
        .set(CURLOPT_NOPROXY, "*");
  }
  // Checked before the transfer starts, so no request goes out with a setting missing.
  if (!options.ok()) return unexpected(failure(Kind::Request, "the HTTP client refused an option"));

  const CURLcode done = curl_easy_perform(handle.get());
  if (done != CURLE_OK) {
    // The buffer starts out zeroed, so an empty one means libcurl wrote no details and the general
    // text for the code is used.
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(done);
    if (done == CURLE_OPERATION_TIMEDOUT) return unexpected(failure(Kind::TimedOut, detail));
    // The limit shows up in two ways: libcurl refuses the announced size, or receive stopped the
    // transfer. A write error without the flag stays an ordinary request failure.
    if (done == CURLE_FILESIZE_EXCEEDED || (done == CURLE_WRITE_ERROR && answer.too_large)) {
      return unexpected(failure(Kind::TooLarge, "the answer passed 1 MiB"));
    }
    return unexpected(failure(Kind::Request, detail));
  }
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  // Whatever comes back is scanned: a line for the password counts under any status.
  if (const auto count = find_breach_count(answer.body, query.suffix.view())) return *count;
  if (status != 200) {
    return unexpected(failure(Kind::UnexpectedStatus, "HTTP status " + std::to_string(status)));
  }
  // A 200 answer without a matching line means the password is not in the list.
  return std::uint64_t{0};
}

namespace test_seams {

// An empty base restores the defaults, and the certificate and timeout arguments are then ignored.
// The new endpoint is built before the lock is taken, and lookups already running keep their own
// copy.
void set_breach_range_endpoint(std::string base, std::string ca_pem,
                               std::optional<std::chrono::milliseconds> timeout) {
  Endpoint endpoint;
  if (!base.empty()) {
    endpoint.base = std::move(base);
    endpoint.ca_pem = std::move(ca_pem);
    endpoint.timeout = timeout.value_or(breach_lookup_timeout);
  }
  std::lock_guard lock(endpoint_seam().mutex);
  endpoint_seam().endpoint = std::move(endpoint);
}

}  // namespace test_seams

}  // namespace korvala
