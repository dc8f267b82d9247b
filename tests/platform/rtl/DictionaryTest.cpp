/*
 * Exercises the insertion-ordered dictionary, comparing what it enumerates with plain lists of
 * pairs. The tests cover order under replacement and removal, lookups, refused duplicates, copies
 * and moves, keys that ignore case, and a variant that owns its values. Small scripted steps and a
 * larger shuffled run both check that enumeration and key lookup agree after changes.
 */
#include "platform/rtl/Dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{

using TNames = TDictionary<std::string, int>;
using TPairs = std::vector<std::pair<std::string, int>>;

template <class D>
TPairs PairsOf(const D& dict)
{
  TPairs out;
  for (const auto& pair : dict)
    out.emplace_back(pair.Key, pair.Value);
  return out;
}

} // namespace

TEST(Dictionary, EnumeratesInInsertionOrder)
{
  // Each step runs on the same dictionary; the pairs after it are listed in
  // the order they must enumerate.
  const struct
  {
    const char* step;
    // A plain function pointer is enough because the lambdas capture nothing. Each step starts
    // from what the previous one left, so their order matters.
    void (*run)(TNames&);
    TPairs expected;
  } steps[] = {
    {"add", [](TNames& d) {
       d.Add("zeta", 1);
       d.Add("alpha", 2);
       d.Add("mid", 3);
     },
     {{"zeta", 1}, {"alpha", 2}, {"mid", 3}}},
    {"replace keeps the place", [](TNames& d) { d.AddOrSetValue("zeta", 10); },
     {{"zeta", 10}, {"alpha", 2}, {"mid", 3}}},
    {"set of a new key appends", [](TNames& d) { d.AddOrSetValue("beta", 4); },
     {{"zeta", 10}, {"alpha", 2}, {"mid", 3}, {"beta", 4}}},
    {"remove keeps the rest in order", [](TNames& d) { d.Remove("alpha"); },
     {{"zeta", 10}, {"mid", 3}, {"beta", 4}}},
    {"removing a missing key does nothing", [](TNames& d) { d.Remove("alpha"); },
     {{"zeta", 10}, {"mid", 3}, {"beta", 4}}},
    {"added again goes last", [](TNames& d) { d.Add("alpha", 5); },
     {{"zeta", 10}, {"mid", 3}, {"beta", 4}, {"alpha", 5}}},
    {"value changed through Items", [](TNames& d) { d.Items("mid") = 30; },
     {{"zeta", 10}, {"mid", 30}, {"beta", 4}, {"alpha", 5}}},
    {"clear", [](TNames& d) { d.Clear(); }, {}},
    {"usable after clear", [](TNames& d) { d.Add("mid", 1); }, {{"mid", 1}}},
  };
  TNames dict;
  for (const auto& s : steps)
  {
    s.run(dict);
    EXPECT_EQ(PairsOf(dict), s.expected) << s.step;
    EXPECT_EQ(dict.Count(), static_cast<int>(s.expected.size())) << s.step;
  }
}

TEST(Dictionary, OrderSurvivesManyInsertionsAndRemovals)
{
  std::vector<int> keys(2000);
  // 2003 is prime and does not divide 7919, so the 2000 remainders are all different and no Add
  // meets a duplicate.
  for (int i = 0; i < 2000; ++i)
    keys[i] = i * 7919 % 2003;
  // The fixed seed makes a failure repeatable.
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));

  TDictionary<int, int> dict;
  std::vector<int> expected;
  for (int k : keys)
  {
    dict.Add(k, -k);
    expected.push_back(k);
  }
  // Removes 667 of the 2000 keys, spread over the whole order; the plain vector repeats each
  // removal as a reference.
  for (size_t i = 0; i < keys.size(); i += 3)
  {
    dict.Remove(keys[i]);
    expected.erase(std::find(expected.begin(), expected.end(), keys[i]));
  }
  std::vector<int> enumerated(dict.Keys().begin(), dict.Keys().end());
  EXPECT_EQ(enumerated, expected);
  // Lookups must still reach the right values after the removals, not just enumerate well.
  for (int k : expected)
    ASSERT_EQ(dict.Items(k), -k);
}

TEST(Dictionary, DuplicateAddAndMissingKeyRaise)
{
  TNames dict;
  dict.Add("a", 1);
  // Written out instead of EXPECT_THROW so that the message can be checked too.
  try
  {
    dict.Add("a", 2);
    FAIL() << "duplicate accepted";
  }
  catch (const EListError& e)
  {
    EXPECT_EQ(e.Message(), "Duplicates not allowed");
  }
  // The refused Add has not overwritten the old value.
  EXPECT_EQ(PairsOf(dict), (TPairs{{"a", 1}}));

  EXPECT_THROW(dict.Items("b"), EListError);
  const TNames& constDict = dict;
  EXPECT_THROW(constDict.Items("b"), EListError);
  EXPECT_EQ(constDict.Items("a"), 1);
}

TEST(Dictionary, LooksUpWithoutChanging)
{
  TNames dict;
  dict.Add("a", 1);
  int value = 99;
  EXPECT_FALSE(dict.TryGetValue("A", value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(dict.TryGetValue("a", value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(dict.ContainsKey("a"));
  EXPECT_FALSE(dict.ContainsKey("b"));
  EXPECT_EQ(dict.Count(), 1);
}

TEST(Dictionary, KeysAndValuesFollowThePairs)
{
  TNames dict;
  dict.Add("x", 1);
  dict.Add("y", 2);
  dict.Add("z", 3);
  // Values yields references into the dictionary, so this changes the stored numbers.
  for (int& v : dict.Values())
    v *= 10;
  EXPECT_EQ(std::vector<std::string>(dict.Keys().begin(), dict.Keys().end()),
            (std::vector<std::string>{"x", "y", "z"}));
  const TNames& constDict = dict;
  EXPECT_EQ(std::vector<int>(constDict.Values().begin(), constDict.Values().end()), (std::vector<int>{10, 20, 30}));
  // Each key has one character, so 10 becomes 11.
  for (auto& [key, value] : dict)
    value += static_cast<int>(key.size());
  EXPECT_EQ(PairsOf(dict), (TPairs{{"x", 11}, {"y", 21}, {"z", 31}}));
}

TEST(Dictionary, CopiesAreIndependent)
{
  TNames a;
  a.Add("one", 1);
  a.Add("two", 2);
  TNames b = a;
  // Removing and adding again changes the order as well as the values, so shared storage would
  // show in either.
  b.Remove("one");
  b.Items("two") = 22;
  b.Add("one", 11);
  EXPECT_EQ(PairsOf(a), (TPairs{{"one", 1}, {"two", 2}}));
  EXPECT_EQ(PairsOf(b), (TPairs{{"two", 22}, {"one", 11}}));

  // The moved-to dictionary must find and remove keys by itself; b is not used again.
  TNames moved = std::move(b);
  moved.Remove("two");
  EXPECT_EQ(PairsOf(moved), (TPairs{{"one", 11}}));
}

TEST(Dictionary, CaseInsensitiveKeys)
{
  TDictionary<std::string, int, TCaseInsensitiveHash, TCaseInsensitiveEqual> dict;
  dict.Add("Diffuse", 1);
  EXPECT_THROW(dict.Add("DIFFUSE", 2), EListError);
  EXPECT_EQ(dict.Items("diffuse"), 1);
  dict.AddOrSetValue("dIFFUSE", 3);
  EXPECT_EQ(PairsOf(dict), (TPairs{{"Diffuse", 3}})); // the first spelling stays
  dict.Remove("DiFfUsE");
  EXPECT_EQ(dict.Count(), 0);

  const struct
  {
    const char* a;
    const char* b;
    // "[" and "{" differ only in bit 0x20, just as upper and lower case letters do, so folding by
    // that bit alone would wrongly match them.
    bool same;
  } cases[] = {
    {"GL_ARB_Shader", "gl_arb_shader", true},
    {"", "", true},
    {"a", "ab", false},
    {"[", "{", false},        // outside the letters, no folding
    {"\xC3\x84", "\xC3\xA4", false}, // non-ASCII bytes compare exactly
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(TCaseInsensitiveEqual()(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Equal keys must have equal hashes or lookups would miss them. Unequal keys may collide, so
    // nothing is required of their hashes.
    if (c.same)
    {
      EXPECT_EQ(TCaseInsensitiveHash()(c.a), TCaseInsensitiveHash()(c.b)) << c.a;
    }
  }
}

TEST(Dictionary, OwningVariantFreesItsValues)
{
  struct TTracked
  {
    explicit TTracked(int& counter) : FCounter(counter) {}
    ~TTracked() { ++FCounter; }
    int& FCounter;
  };
  // Declared outside the block because each tracked value holds a reference to it and counts its
  // own destruction there.
  int freed = 0;
  {
    TObjectDictionary<std::string, TTracked> dict;
    dict.Add("a", std::make_unique<TTracked>(freed));
    dict.Add("b", std::make_unique<TTracked>(freed));
    dict.Add("c", std::make_unique<TTracked>(freed));
    EXPECT_THROW(dict.Add("a", std::make_unique<TTracked>(freed)), EListError);
    EXPECT_EQ(freed, 1); // the refused value
    dict.Remove("a");
    EXPECT_EQ(freed, 2);
    dict.AddOrSetValue("b", std::make_unique<TTracked>(freed));
    EXPECT_EQ(freed, 3);
    EXPECT_NE(dict.Items("b").get(), nullptr);
    // Frees the replacement for "b" and the original "c", taking the count from 3 to 5.
    dict.Clear();
    EXPECT_EQ(freed, 5);
    // Left inside so that the dictionary's own destruction has a value to free.
    dict.Add("d", std::make_unique<TTracked>(freed));
  }
  EXPECT_EQ(freed, 6);
}
