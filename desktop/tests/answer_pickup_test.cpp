// The one-time pick-up of large answers: each path hands its answer out once, paths are
// unguessable, and a page that never fetches cannot make the waiting answers pile up.
#include "shell/answer_pickup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace korvala;
using namespace korvala::desktop;

TEST(AnswerPickup, HandsEachAnswerOutOnce) {
  AnswerPickup pickup;
  auto first = pickup.hold(SecretText("{\"a\":1}"));
  auto second = pickup.hold(SecretText("[2]"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->starts_with(kAnswerPickupPrefix));
  EXPECT_EQ(first->size(), kAnswerPickupPrefix.size() + 32);

  EXPECT_FALSE(pickup.take("/answer/"));
  EXPECT_FALSE(pickup.take(first->substr(0, first->size() - 1)));
  auto taken = pickup.take(*second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "[2]");
  EXPECT_FALSE(pickup.take(*second));
  taken = pickup.take(*first);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, "{\"a\":1}");
}

TEST(AnswerPickup, KeepsOnlyTheNewestWaitingAnswers) {
  AnswerPickup pickup;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(*pickup.hold(SecretText(std::to_string(i))));
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(pickup.take(paths[i])) << i;
  for (int i = 4; i < 20; ++i) {
    auto taken = pickup.take(paths[i]);
    ASSERT_TRUE(taken) << i;
    EXPECT_EQ(*taken, std::to_string(i));
  }
}
