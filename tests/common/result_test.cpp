#include "common/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varomby {
namespace {

enum class Problem { kTooShort, kNotANumber };

Result<int, Problem> Parse(const std::string& text) {
  if (text.empty()) return Failure{Problem::kTooShort};
  if (text.find_first_not_of("0123456789") != std::string::npos) return Failure{Problem::kNotANumber};
  return std::stoi(text);
}

TEST(ResultTest, HoldsTheValueOrWhyThereIsNone) {
  const struct {
    std::string text;
    bool ok;
    int value;
    Problem problem;
  } cases[] = {
      {"42", true, 42, {}},
      {"", false, 0, Problem::kTooShort},
      {"4x", false, 0, Problem::kNotANumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<int, Problem> result = Parse(c.text);
    ASSERT_EQ(result.Ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result, c.value);
    } else {
      EXPECT_EQ(result.Error(), c.problem);
    }
  }
  // A value of the error's own type is still a value.
  const Result<std::string, std::string> text = std::string("value");
  EXPECT_TRUE(text.Ok());
  const Result<std::string, std::string> failed = Failure{std::string("why")};
  EXPECT_EQ(failed.Error(), "why");
  Result<std::vector<int>, Problem> moved = std::vector<int>{1, 2};
  EXPECT_EQ(moved->size(), 2u);
}

}  // namespace
}  // namespace varomby
