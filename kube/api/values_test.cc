/*
 * Checks the value semantics of List, Map, Ptr and UnknownFields: null stays distinct from empty,
 * copies are independent, and edits leave the expected contents.
 */
#include <gtest/gtest.h>

#include "kube/api/list.h"
#include "kube/api/map.h"
#include "kube/api/ptr.h"
#include "kube/api/unknown_fields.h"

namespace kube::api {
namespace {

TEST(List, NullAndEmptySurviveCopiesAndMoves) {
  List<std::string> null;
  List<std::string> empty = List<std::string>::Empty();
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty.IsNull());
  // Both hold zero elements, yet they compare unequal.
  EXPECT_NE(null, empty);

  List<std::string> copy = empty;
  EXPECT_FALSE(copy.IsNull());
  List<std::string> moved = std::move(copy);
  EXPECT_FALSE(moved.IsNull());
  moved = null;
  EXPECT_TRUE(moved.IsNull());
  moved = empty;
  EXPECT_FALSE(moved.IsNull());

  List<std::string> filled = {"a"};
  filled.clear();  // like Go's s[:0]: still non-null
  EXPECT_FALSE(filled.IsNull());
  filled.SetNull();
  EXPECT_TRUE(filled.IsNull());
  // Adding an element to a null list makes it non-null without a call to Empty.
  filled.push_back("x");
  EXPECT_FALSE(filled.IsNull());
}

TEST(Map, NullAndEmptySurviveCopies) {
  Map<std::string> null;
  Map<std::string> empty = Map<std::string>::Empty();
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty.IsNull());
  Map<std::string> copy = empty;
  EXPECT_FALSE(copy.IsNull());
  copy = null;
  EXPECT_TRUE(copy.IsNull());
  EXPECT_FALSE(null.contains("a"));
  EXPECT_TRUE(null.IsNull());  // lookups do not change it

  Map<std::string> m = {{"b", "2"}, {"a", "1"}};
  // Iteration goes by key, not by the order given, so a comes before b.
  EXPECT_EQ(m.begin()->first, "a");
  m["c"] = "3";
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.erase("a"), 1u);
  // insert does not overwrite: it returns false and b keeps "2", whereas operator[] above assigns.
  EXPECT_FALSE(m.insert("b", "x"));
  EXPECT_EQ(m.at("b"), "2");
}

TEST(Ptr, DeepCopyAndEquality) {
  Ptr<std::string> a = std::string("x");
  Ptr<std::string> b = a;
  *b = "y";
  EXPECT_EQ(*a, "x");
  EXPECT_NE(a, b);
  EXPECT_EQ(Ptr<std::string>(), Ptr<std::string>(nullptr));
}

TEST(UnknownFields, SetReplacesAndKeepsOrder) {
  UnknownFields u;
  u.Set("b", 1);
  u.Set("a", boost::json::array{1, 2});
  // Replacing erases the old b and appends the new one, so b moves behind a.
  u.Set("b", "x");
  EXPECT_EQ(u.Raw(), R"("a":[1,2],"b":"x")");
  u.Erase("a");
  EXPECT_EQ(u.Raw(), R"("b":"x")");
  EXPECT_TRUE(u.contains("b"));
}

}  // namespace
}  // namespace kube::api
