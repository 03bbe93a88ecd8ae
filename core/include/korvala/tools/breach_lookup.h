// Looking a password up in a public breach corpus by k-anonymity range query: only the
// first 5 hexadecimal digits of its SHA-1 digest leave the machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvala/crypto/secure_buffer.h"
#include "korvala/expected.h"

namespace korvala {

// The public range service; "/range/" + prefix is appended. Not a setting: the audit's
// promise of what leaves the machine holds only for this kind of service.
inline constexpr std::string_view breach_range_endpoint = "https://api.pwnedpasswords.com";
inline constexpr std::string_view breach_lookup_user_agent = "Korvala-Privacy-KAnonymity/1.0";
inline constexpr std::chrono::milliseconds breach_lookup_timeout{10000};
// A padded answer is a few tens of KiB; anything past this is not a range answer.
inline constexpr std::size_t breach_answer_limit = 1024 * 1024;

struct BreachLookupError {
  enum class Kind : std::uint8_t {
    Request,           // no client, no connection, certificate or protocol refused, broken transfer
    TimedOut,          // the whole exchange took longer than the time-out
    TooLarge,          // the answer passed breach_answer_limit
    UnexpectedStatus,  // a status other than 200 and no line for the password
  };
  Kind kind = Kind::Request;
  std::string detail;
};

// How often the corpus has seen the password (0: not at all), or why nobody can tell.
using BreachLookupResult = Expected<std::uint64_t, BreachLookupError>;

class BreachLookup {
 public:
  virtual ~BreachLookup() = default;
  // The password's UTF-8 bytes; blocks until the answer or the time-out.
  virtual BreachLookupResult breach_count(std::string_view password) = 0;
};

struct BreachRangeQuery {
  std::string prefix;  // the first 5 upper-case hexadecimal digits of the SHA-1: all that is sent
  SecretText suffix;   // the other 35, compared locally
};
BreachRangeQuery breach_range_query(std::string_view password);

// Scans a range answer line by line (a trailing carriage return dropped, white space trimmed):
// the first line whose text before ":" equals the suffix, ignoring ASCII case, gives the
// decimal count after its first ":" (0 when that does not read). Nothing when no line matches.
std::optional<std::uint64_t> find_breach_count(std::string_view answer, std::string_view suffix);

// The range service over verified HTTPS only: a fresh connection per lookup, no redirects,
// no cookies, one time-out for the whole exchange and a capped answer.
class RangeServiceBreachLookup final : public BreachLookup {
 public:
  BreachLookupResult breach_count(std::string_view password) override;
};

// Readies the HTTP library. Call it once from main before any thread starts; later calls
// return the first result. False when it failed: every lookup then fails.
bool initialize_breach_lookup();

namespace test_seams {
// Tests only: another range endpoint ("https://127.0.0.1:port"), trusted through this PEM
// alone, and optionally a shorter time-out. An empty base returns to the public service,
// the system's certificate authorities and the 10-second time-out.
void set_breach_range_endpoint(std::string base, std::string ca_pem,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
}  // namespace test_seams

}  // namespace korvala
