// Predicates are immutable values that any thread may build and use: one predicate evaluated
// and compiled from several threads at once must give every thread the same answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fhapi/FHPredicate.h"

namespace {

class TitleSubject : public FHPredicateSubject {
 public:
  explicit TitleSubject(std::string title) : title_(std::move(title)) {}
  FHValue valueForKeyPath(const std::string& keyPath) const override {
    return keyPath == "title" ? FHValue(title_) : FHValue();
  }

 private:
  std::string title_;
};

TEST(FHPredicateThreadingTest, OnePredicateServesManyThreadsAtOnce) {
  auto shared = FHPredicate::predicateWithFormat(
      "title BEGINSWITH[cd] %@ OR (title ENDSWITH 'x' AND deletedAt == NULL)", {"CAFE"});
  ASSERT_TRUE(shared);
  const TitleSubject matching("caf\u00e9 au lait"), other("tea");
  FHSQLResolver resolver = [](const std::string& keyPath) -> std::optional<FHSQLKeyPath> {
    return FHSQLKeyPath{"\"" + keyPath + "\"", nullptr, FHSQLValueKind::String};
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!shared->evaluateWithObject(matching) || shared->evaluateWithObject(other)) ++wrong;
        if (shared->sqlWithResolver(resolver).has_value()) ++wrong;  // [cd] stays in memory
        auto own = FHPredicate::predicateWithFormat("title == %@", {std::to_string(i)});
        if (!own || own->predicateFormat() != "title == \"" + std::to_string(i) + "\"") ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
