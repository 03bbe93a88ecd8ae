// URL parser and form reader against expected values taken from Node 20's URL and
// URLSearchParams (an independent implementation of the same standard).
#include "korvala/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvala {
namespace {

struct UrlCase {
  const char* input;
  const char* base;  // nullptr: no base
  bool ok;
  const char* href = "";
  const char* host = "";
  const char* hostname = "";
  const char* port = "";
  const char* pathname = "";
  const char* search = "";
  const char* hash = "";
  const char* origin = "";
};

const UrlCase kUrlCases[] = {
    {"localhost:5432", nullptr, true, "localhost:5432", "", "", "", "5432", "", "", "null"},
    {"otpauth://TOTP/x", nullptr, true, "otpauth://TOTP/x", "TOTP", "TOTP", "", "/x", "", "",
     "null"},
    {"otpauth://TOTP/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme", nullptr, true,
     "otpauth://TOTP/Acme:alice?secret=JBSWY3DPEHPK3PXP&issuer=Acme", "TOTP", "TOTP", "",
     "/Acme:alice", "?secret=JBSWY3DPEHPK3PXP&issuer=Acme", "", "null"},
    {"https://BÜCHER.de:443/a/../b", nullptr, true, "https://xn--bcher-kva.de/b",
     "xn--bcher-kva.de", "xn--bcher-kva.de", "", "/b", "", "", "https://xn--bcher-kva.de"},
    {"http://0x7f.1/", nullptr, true, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", "", "/", "",
     "", "http://127.0.0.1"},
    {"http://127.1/", nullptr, true, "http://127.0.0.1/", "127.0.0.1", "127.0.0.1", "", "/", "", "",
     "http://127.0.0.1"},
    {"http://0300.0250.0.1/", nullptr, true, "http://192.168.0.1/", "192.168.0.1", "192.168.0.1",
     "", "/", "", "", "http://192.168.0.1"},
    {"http://0xC0A80001/", nullptr, true, "http://192.168.0.1/", "192.168.0.1", "192.168.0.1", "",
     "/", "", "", "http://192.168.0.1"},
    {"http://3232235521/", nullptr, true, "http://192.168.0.1/", "192.168.0.1", "192.168.0.1", "",
     "/", "", "", "http://192.168.0.1"},
    {"http://1.2.3.4.5/", nullptr, false},
    {"http://999999999999/", nullptr, false},
    {"http://256.0.0.1/", nullptr, false},
    {"http://1.2.3.256/", nullptr, false},
    {"http://1.2.65536/", nullptr, false},
    {"http://4294967296/", nullptr, false},
    {"http://0x100000000/", nullptr, false},
    {"http://09.1/", nullptr, false},
    {"http://1.2.3.4./", nullptr, true, "http://1.2.3.4/", "1.2.3.4", "1.2.3.4", "", "/", "", "",
     "http://1.2.3.4"},
    {"http://0x/", nullptr, true, "http://0.0.0.0/", "0.0.0.0", "0.0.0.0", "", "/", "", "",
     "http://0.0.0.0"},
    {"http://[::1]/", nullptr, true, "http://[::1]/", "[::1]", "[::1]", "", "/", "", "",
     "http://[::1]"},
    {"http://[1:2::3]:080/", nullptr, true, "http://[1:2::3]/", "[1:2::3]", "[1:2::3]", "", "/", "",
     "", "http://[1:2::3]"},
    {"http://[::1.2.3.4]/", nullptr, true, "http://[::102:304]/", "[::102:304]", "[::102:304]", "",
     "/", "", "", "http://[::102:304]"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, true, "http://[1:0:0:2::3]/", "[1:0:0:2::3]",
     "[1:0:0:2::3]", "", "/", "", "", "http://[1:0:0:2::3]"},
    {"http://[::ffff:192.168.0.1]/", nullptr, true, "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]",
     "[::ffff:c0a8:1]", "", "/", "", "", "http://[::ffff:c0a8:1]"},
    {"http://[1::2::3]/", nullptr, false},
    {"http://[12345::]/", nullptr, false},
    {"http://[::1/", nullptr, false},
    {"  https://example.com/  ", nullptr, true, "https://example.com/", "example.com",
     "example.com", "", "/", "", "", "https://example.com"},
    {"https://ex\tam\nple.com/", nullptr, true, "https://example.com/", "example.com",
     "example.com", "", "/", "", "", "https://example.com"},
    {"HTTPS://User:Pa ss@EXAMPLE.com:8443/p?q=1#f", nullptr, true,
     "https://User:Pa%20ss@example.com:8443/p?q=1#f", "example.com:8443", "example.com", "8443",
     "/p", "?q=1", "#f", "https://example.com:8443"},
    {"https://a@b@c.com/", nullptr, true, "https://a%40b@c.com/", "c.com", "c.com", "", "/", "", "",
     "https://c.com"},
    {"https://:@host/", nullptr, true, "https://host/", "host", "host", "", "/", "", "",
     "https://host"},
    {"https://@host/", nullptr, true, "https://host/", "host", "host", "", "/", "", "",
     "https://host"},
    {"https://user@/", nullptr, false},
    {"http://a b/", nullptr, false},
    {"http://%41.com/", nullptr, true, "http://a.com/", "a.com", "a.com", "", "/", "", "",
     "http://a.com"},
    {"http://ex%2ample.com", nullptr, true, "http://ex*mple.com/", "ex*mple.com", "ex*mple.com", "",
     "/", "", "", "http://ex*mple.com"},
    {"http://xn--/", nullptr, false},
    {"http://xn--a.com/", nullptr, false},
    {"http://a..b/", nullptr, true, "http://a..b/", "a..b", "a..b", "", "/", "", "", "http://a..b"},
    {"http://-a-.com/", nullptr, true, "http://-a-.com/", "-a-.com", "-a-.com", "", "/", "", "",
     "http://-a-.com"},
    {"http://a.b./", nullptr, true, "http://a.b./", "a.b.", "a.b.", "", "/", "", "", "http://a.b."},
    {"http://ß.de", nullptr, true, "http://xn--zca.de/", "xn--zca.de", "xn--zca.de", "", "/", "",
     "", "http://xn--zca.de"},
    {"http://☃.com", nullptr, true, "http://xn--n3h.com/", "xn--n3h.com", "xn--n3h.com", "", "/",
     "", "", "http://xn--n3h.com"},
    {"http://日本語.jp/パス?クエリ#フラグ", nullptr, true,
     "http://xn--wgv71a119e.jp/"
     "%E3%83%91%E3%82%B9?%E3%82%AF%E3%82%A8%E3%83%AA#%E3%83%95%E3%83%A9%E3%82%B0",
     "xn--wgv71a119e.jp", "xn--wgv71a119e.jp", "", "/%E3%83%91%E3%82%B9",
     "?%E3%82%AF%E3%82%A8%E3%83%AA", "#%E3%83%95%E3%83%A9%E3%82%B0", "http://xn--wgv71a119e.jp"},
    {"sc://ß", nullptr, true, "sc://%C3%9F", "%C3%9F", "%C3%9F", "", "", "", "", "null"},
    {"sc://a b/", nullptr, false},
    {"http://a/?q=é#é f", nullptr, true, "http://a/?q=%C3%A9#%C3%A9%20f", "a", "a", "", "/",
     "?q=%C3%A9", "#%C3%A9%20f", "http://a"},
    {"http://a/{}|`^'\"<>", nullptr, true, "http://a/%7B%7D|%60^'%22%3C%3E", "a", "a", "",
     "/%7B%7D|%60^'%22%3C%3E", "", "", "http://a"},
    {"http://a/?'\"<>`{}", nullptr, true, "http://a/?%27%22%3C%3E`{}", "a", "a", "", "/",
     "?%27%22%3C%3E`{}", "", "http://a"},
    {"sc://h/?'\"", nullptr, true, "sc://h/?'%22", "h", "h", "", "/", "?'%22", "", "null"},
    {"wss://a:443/", nullptr, true, "wss://a/", "a", "a", "", "/", "", "", "wss://a"},
    {"ws://a:80/", nullptr, true, "ws://a/", "a", "a", "", "/", "", "", "ws://a"},
    {"ftp://a:21/", nullptr, true, "ftp://a/", "a", "a", "", "/", "", "", "ftp://a"},
    {"http://a:65535/", nullptr, true, "http://a:65535/", "a:65535", "a", "65535", "/", "", "",
     "http://a:65535"},
    {"http://a:65536/", nullptr, false},
    {"http://a:8x/", nullptr, false},
    {"http://a:/", nullptr, true, "http://a/", "a", "a", "", "/", "", "", "http://a"},
    {"file:///C|/x/../..", nullptr, true, "file:///C:/", "", "", "", "/C:/", "", "", "null"},
    {"file://localhost/x", nullptr, true, "file:///x", "", "", "", "/x", "", "", "null"},
    {"file://host/C:/x", nullptr, true, "file://host/C:/x", "host", "host", "", "/C:/x", "", "",
     "null"},
    {"file:c:\\x\\y", nullptr, true, "file:///c:/x/y", "", "", "", "/c:/x/y", "", "", "null"},
    {"file:///a/./b/../c", nullptr, true, "file:///a/c", "", "", "", "/a/c", "", "", "null"},
    {"http://a/%2e%2E/b", nullptr, true, "http://a/b", "a", "a", "", "/b", "", "", "http://a"},
    {"http://a/b/%2e", nullptr, true, "http://a/b/", "a", "a", "", "/b/", "", "", "http://a"},
    {"http://a\\b\\c", nullptr, true, "http://a/b/c", "a", "a", "", "/b/c", "", "", "http://a"},
    {"non-spec://h/a/../b", nullptr, true, "non-spec://h/b", "h", "h", "", "/b", "", "", "null"},
    {"non-spec:/a/../b", nullptr, true, "non-spec:/b", "", "", "", "/b", "", "", "null"},
    {"non-spec:/.//p", nullptr, true, "non-spec:/.//p", "", "", "", "//p", "", "", "null"},
    {"mailto:alice@example.com", nullptr, true, "mailto:alice@example.com", "", "", "",
     "alice@example.com", "", "", "null"},
    {"javascript:alert(1)", nullptr, true, "javascript:alert(1)", "", "", "", "alert(1)", "", "",
     "null"},
    {"data:text/plain,hello world", nullptr, true, "data:text/plain,hello world", "", "", "",
     "text/plain,hello world", "", "", "null"},
    {"blob:https://a.com/x", nullptr, true, "blob:https://a.com/x", "", "", "", "https://a.com/x",
     "", "", "https://a.com"},
    {"//noscheme", nullptr, false},
    {"/path", nullptr, false},
    {"?q", nullptr, false},
    {"../c?x", "http://a/b/d", true, "http://a/c?x", "a", "a", "", "/c", "?x", "", "http://a"},
    {"//other/p", "https://a/b", true, "https://other/p", "other", "other", "", "/p", "", "",
     "https://other"},
    {"?q2", "http://a/b?q#f", true, "http://a/b?q2", "a", "a", "", "/b", "?q2", "", "http://a"},
    {"#f2", "http://a/b?q#f", true, "http://a/b?q#f2", "a", "a", "", "/b", "?q", "#f2", "http://a"},
    {"", "http://a/b?q#f", true, "http://a/b?q", "a", "a", "", "/b", "?q", "", "http://a"},
    {"\\x\\y", "http://a/b/c", true, "http://a/x/y", "a", "a", "", "/x/y", "", "", "http://a"},
    {"#frag", "mailto:x", true, "mailto:x#frag", "", "", "", "x", "", "#frag", "null"},
    {"x", "mailto:x", false},
    {"C|/y", "file:///D:/x", true, "file:///C:/y", "", "", "", "/C:/y", "", "", "null"},
    {"/z", "file:///D:/x", true, "file:///D:/z", "", "", "", "/D:/z", "", "", "null"},
    {"..", "file://h/a/b", true, "file://h/", "h", "h", "", "/", "", "", "null"},
};

TEST(UrlParser, MatchesBrowserSerialisations) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(std::string("input: ") + c.input +
                 (c.base ? std::string(" base: ") + c.base : ""));
    std::optional<Url> base;
    if (c.base) {
      base = parse_url(c.base);
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    ASSERT_EQ(url.has_value(), c.ok);
    if (!url) continue;
    EXPECT_EQ(url->href().view(), c.href);
    EXPECT_EQ(url->host().view(), c.host);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port_text().view(), c.port);
    EXPECT_EQ(url->pathname().view(), c.pathname);
    EXPECT_EQ(url->search().view(), c.search);
    EXPECT_EQ(url->hash().view(), c.hash);
    EXPECT_EQ(url->origin().view(), c.origin);
  }
}

TEST(UrlParser, ReportsHostKindsAndRawParts) {
  struct Case {
    const char* input;
    UrlHostKind kind;
    bool opaque_path;
  };
  const Case cases[] = {
      {"localhost:5432", UrlHostKind::None, true},
      {"file:///x", UrlHostKind::Empty, false},
      {"https://example.com/", UrlHostKind::Domain, false},
      {"http://127.1/", UrlHostKind::Ipv4, false},
      {"http://[::1]/", UrlHostKind::Ipv6, false},
      {"otpauth://TOTP/x", UrlHostKind::Opaque, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind(), c.kind);
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
  }
  const auto url = parse_url("https://h:8443/p?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  ASSERT_TRUE(url->query().has_value());
  EXPECT_TRUE(url->query()->empty());  // present but empty: search() shows nothing
  EXPECT_EQ(url->search().view(), "");
  ASSERT_TRUE(url->fragment().has_value());
  EXPECT_EQ(url->scheme(), "https");
}

TEST(FormUrlencoded, SplitsDecodesAndReplacesInvalidUtf8) {
  struct Case {
    const char* input;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%41%zz=%", {{"A%zz", "%"}}},
      {"&&x&=y&z=", {{"x", ""}, {"", "y"}, {"z", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"%C3%A9=%FF", {{"é", "�"}}},
      {"secret=JBSW%2BY3DP&issuer=Acme%20Co", {{"secret", "JBSW+Y3DP"}, {"issuer", "Acme Co"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto pairs = parse_form_urlencoded(c.input);
    ASSERT_EQ(pairs.size(), c.pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].name.view(), c.pairs[i].first);
      EXPECT_EQ(pairs[i].value.view(), c.pairs[i].second);
    }
  }
}

}  // namespace
}  // namespace korvala
