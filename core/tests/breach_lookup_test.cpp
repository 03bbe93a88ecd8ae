// The breach range lookup: the digest split, the answer scan, and the HTTPS client against
// a loopback server (what it sends, what counts, and every way a lookup fails).
#include "korvala/tools/breach_lookup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "https_test_server.h"

namespace korvala {
namespace {

using testing::http_reply;
using testing::LoopbackHttpsServer;
using Kind = BreachLookupError::Kind;

// SHA-1 of "password", computed outside the code.
constexpr std::string_view kPassword = "password";
// The 40 hex digits of the digest are split in two: these 5 go into the request, and the other 35
// are looked for in the answer.
constexpr std::string_view kPrefix = "5BAA6";
constexpr std::string_view kSuffix = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
// The same 35 digits in lower case, for answers whose case differs from the query's.
constexpr std::string_view kLowerSuffix = "1e4c9b93f3f0682250b6cf8331b7ee68fd8";

TEST(BreachLookup, QuerySendsOnlyTheFirstFiveUpperCaseDigits) {
  const BreachRangeQuery query = breach_range_query(kPassword);
  EXPECT_EQ(query.prefix, kPrefix);
  EXPECT_EQ(query.suffix, kSuffix);
  // The empty password is hashed like any other; SHA-1 of no input starts with DA39A.
  EXPECT_EQ(breach_range_query("").prefix, "DA39A");
}

TEST(BreachLookup, AnswerScanTable) {
  const std::string s(kSuffix);
  struct Case {
    std::string answer;
    // nullopt means that no line matched. A line that matches but has no readable number gives 0
    // instead.
    std::optional<std::uint64_t> count;
  };
  // Spaces around the line and around the count are dropped, so "  7  " reads as 7, and a plus
  // sign is accepted. Only the first colon splits the line: "3:4" is then the count, does not read
  // and gives 0. The largest 64-bit value is 18446744073709551615, one less than the number in the
  // table.
  const Case cases[] = {
      {"0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n" + std::string(kLowerSuffix) + ":42\r\n", 42},
      {"  " + s + ":  7  \r\n", 7},
      {s + " :7", std::nullopt},      // the text before ":" is compared as it stands
      {s + ":+5\n" + s + ":9\n", 5},  // the first match ends the scan
      {s + ":0", 0},
      {s + ":", 0},
      {s + ":18446744073709551616", 0},  // past 64 bits: does not read
      {s + ":-1", 0},
      {s + ":3:4", 0},
      {s + "0:5\n" + s.substr(1) + ":5\n", std::nullopt},  // one digit too many or too few
      {"", std::nullopt},
      {"\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(find_breach_count(c.answer, kSuffix), c.count);
  }
}

// Each test starts a loopback server, points the lookup at it through point_at and then calls
// look_up. The endpoint is set outside the client object, so TearDown clears it after each test
// and none inherits the address of a server that is gone.
class BreachLookupClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initialize_breach_lookup());
    trusted_ = new testing::TestCertificate(
        testing::make_self_signed_certificate("IP:127.0.0.1", "korvala loopback"));
  }
  static void TearDownTestSuite() {
    delete trusted_;
    trusted_ = nullptr;
  }
  void TearDown() override { test_seams::set_breach_range_endpoint({}, {}); }

  static void point_at(const std::string& base, const testing::TestCertificate& authority,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    test_seams::set_breach_range_endpoint(base, authority.pem, timeout);
  }
  // A new client object for each lookup, so nothing it holds carries over between cases.
  static BreachLookupResult look_up() { return RangeServiceBreachLookup().breach_count(kPassword); }

  static testing::TestCertificate* trusted_;
};

testing::TestCertificate* BreachLookupClient::trusted_ = nullptr;

TEST_F(BreachLookupClient, CountsTheMatchingLineAndSendsThePrefixWithPadding) {
  const std::string s(kSuffix);
  // Filler lines with count 0 stand on both sides of the real one, so taking the first or the last
  // line would give 0 and not 42.
  const std::string padded = "00000000000000000000000000000000000:0\r\n" +
                             std::string(kLowerSuffix) + ":42\r\n" +
                             "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:0\r\n";
  std::string at_the_limit = s + ":42\n";
  // The match comes first and the rest is filler without a colon, so the answer is valid and only
  // its size is in question.
  at_the_limit.resize(breach_answer_limit, 'x');
  struct Case {
    const char* name;
    std::string reply;
    std::uint64_t count;
  };
  // A missing line counts as 0 here, although find_breach_count gives nullopt for it. A match
  // counts even under status 500, while the same status without one is a failure in the next test.
  const Case cases[] = {
      {"padded CRLF answer, lower case", http_reply("200 OK", padded), 42},
      {"zero count", http_reply("200 OK", s + ":0\r\n"), 0},
      {"empty count", http_reply("200 OK", s + ":\r\n"), 0},
      {"no line for the password", http_reply("200 OK", "ABCDEF:3\r\n"), 0},
      {"a match under status 500", http_reply("500 Internal Server Error", s + ":7"), 7},
      {"exactly 1 MiB", http_reply("200 OK", at_the_limit), 42},
      {"1 MiB, no length", http_reply("200 OK", at_the_limit, false), 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpsServer server(*trusted_, [&](const auto&) { return c.reply; });
    point_at(server.base(), *trusted_);
    const auto result = look_up();
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    EXPECT_EQ(*result, c.count);

    const auto requests = server.requests();
    // Exactly one request, so the client neither probes first nor repeats.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The path ends after the five digits: the rest of the digest is not sent.
    EXPECT_EQ(requests[0].path, "/range/" + std::string(kPrefix));
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Korvala-Privacy-KAnonymity/1.0");
    EXPECT_EQ(requests[0].headers.at("add-padding"), "true");
    EXPECT_FALSE(requests[0].headers.contains("cookie"));
  }
}

TEST_F(BreachLookupClient, AnswersThatGiveNoCountAreFailures) {
  const std::string match = std::string(kSuffix) + ":42\n";
  std::string oversized = match;
  // One byte past the limit, with the match at the front: a client that scanned what it had read
  // so far would report 42 and not fail.
  oversized.resize(breach_answer_limit + 1, 'x');
  struct Case {
    const char* name;
    LoopbackHttpsServer::Responder responder;
    Kind kind;
  };
  const Case cases[] = {
      {"status 500 without a match",
       [](const auto&) { return http_reply("500 Internal Server Error", "busy"); },
       Kind::UnexpectedStatus},
      // The target would answer with the match; the client must not go there.
      {"redirect",
       [&](const LoopbackHttpsServer::Request& request) {
         // Any path but the first gets the match, so following the redirect would turn the
         // expected failure into a count.
         if (request.path != "/range/" + std::string(kPrefix)) return http_reply("200 OK", match);
         return http_reply("302 Found", "", true, "Location: /elsewhere\r\n");
       },
       Kind::UnexpectedStatus},
      {"oversized, with length", [&](const auto&) { return http_reply("200 OK", oversized); },
       Kind::TooLarge},
      {"oversized, no length", [&](const auto&) { return http_reply("200 OK", oversized, false); },
       Kind::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpsServer server(*trusted_, c.responder);
    point_at(server.base(), *trusted_);
    const auto result = look_up();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    // Shows that the redirect was not followed and that no failure was tried again.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Port 0 lets the system choose a free port and getsockname reads the number back. The socket
// never listens and is closed before returning, so a connection to that port is refused.
std::uint16_t closed_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST_F(BreachLookupClient, UnverifiedOrUnreachableServersAreFailures) {
  using Mode = LoopbackHttpsServer::Mode;
  const auto other = testing::make_self_signed_certificate("IP:127.0.0.1", "someone else");
  const auto wrong_name = testing::make_self_signed_certificate("IP:127.0.0.2", "korvala other");
  // Every server that answers would give a match, so a client that went on in spite of the problem
  // would return 42.
  const std::string match = http_reply("200 OK", std::string(kSuffix) + ":42\n");
  struct Case {
    const char* name;
    const testing::TestCertificate* served;  // null: nothing listens
    const testing::TestCertificate* trusted;
    Mode mode;
    const char* scheme;
    Kind kind;
  };
  const Case cases[] = {
      {"untrusted authority", &other, trusted_, Mode::Answer, "https", Kind::Request},
      {"trusted, for another address", &wrong_name, &wrong_name, Mode::Answer, "https",
       Kind::Request},
      {"plain http, though the server would answer", trusted_, trusted_, Mode::Plain, "http",
       Kind::Request},
      {"closed port", nullptr, trusted_, Mode::Answer, "https", Kind::Request},
      {"silent server", trusted_, trusted_, Mode::Silent, "https", Kind::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Optional, so that the closed-port case can run without a server.
    std::optional<LoopbackHttpsServer> server;
    if (c.served != nullptr) {
      server.emplace(
          *c.served, [&](const auto&) { return match; }, c.mode);
      // Only the silent server gets the short time-out, so no other failure becomes one.
      point_at(server->base(c.scheme), *c.trusted,
               c.mode == Mode::Silent ? std::chrono::milliseconds(300) : breach_lookup_timeout);
    } else {
      point_at("https://127.0.0.1:" + std::to_string(closed_port()), *c.trusted);
    }
    const auto result = look_up();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    if (server) {
      // The lookup has to fail before any request arrives, so not even the prefix reaches a server
      // that was not verified.
      EXPECT_TRUE(server->requests().empty());
    }
  }
}

}  // namespace
}  // namespace korvala
