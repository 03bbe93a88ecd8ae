// Tests of the UUID text forms and of new version-4 UUIDs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvala/vault/uuid.h"

namespace korvala {
namespace {

// Checks that one fixed UUID is written and read back in its text forms, and that new UUIDs carry
// the right marker bits and do not repeat. The sample bytes are the shared expected value: the
// writer tests turn them into text, and each accepted parser input must yield them again.
constexpr Uuid sample = {0x6B, 0xA7, 0xB8, 0x10, 0x9D, 0xAD, 0x41, 0xD1,
                         0x80, 0xB4, 0x00, 0xC0, 0x4F, 0xD4, 0x30, 0xC8};

TEST(Uuid, WritesHyphenatedUpperAndLowerCase) {
  EXPECT_EQ(uuid_to_upper_text(sample), "6BA7B810-9DAD-41D1-80B4-00C04FD430C8");
  EXPECT_EQ(uuid_to_lower_text(sample), "6ba7b810-9dad-41d1-80b4-00c04fd430c8");
}

TEST(Uuid, ReadsTheFourStandardFormsInEitherCase) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"6ba7b810-9dad-41d1-80b4-00c04fd430c8", true},
      {"6BA7B810-9DAD-41D1-80B4-00C04FD430C8", true},
      {"6ba7b8109dad41d180b400c04fd430c8", true},
      {"{6ba7b810-9dad-41d1-80B4-00c04fd430c8}", true},
      {"urn:uuid:6ba7b810-9dad-41d1-80b4-00c04fd430c8", true},
      {"6ba7b810-9dad-41d1-80b4-00c04fd430c", false},  // 35 characters
      {"6ba7b810-9dad-41d1-80b4-00c04fd430c8 ", false},
      {"6ba7b8109-dad-41d1-80b4-00c04fd430c8", false},  // hyphen misplaced
      {"6ba7b810-9dad-41d1-80b4-00c04fd430cg", false},
      {"{6ba7b8109dad41d180b400c04fd430c8}", false},
      {"(6ba7b810-9dad-41d1-80b4-00c04fd430c8)", false},
      {"URN:UUID:6ba7b810-9dad-41d1-80b4-00c04fd430c8", false},
      {"urn:uuid:6ba7b8109dad41d180b400c04fd430c8", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_uuid_text(c.text);
    // The input text is appended to a failure so that the failing row can be told apart.
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    // Guards the dereference: a row that parsed against expectation is already reported above.
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, sample) << c.text;
    }
  }
}

TEST(Uuid, NewIdsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id.has_value());
    // The high half of byte 6 is the version; in the sample, 0x41 >> 4 is 4.
    EXPECT_EQ((*id)[6] >> 4, 4);
    // The top two bits of byte 8 are the variant, binary 10; in the sample, 0x80 >> 6 is 2.
    EXPECT_EQ((*id)[8] >> 6, 2);
    seen.insert(uuid_to_lower_text(*id));
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace korvala
