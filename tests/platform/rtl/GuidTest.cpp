/*
 * Checks making, parsing, writing and comparing GUIDs. Text goes through StringToGUID into the
 * fields of TGUID and back through GUIDToString, which writes braces and upper-case digits. New
 * GUIDs come from a random source that a scoped override can replace, which makes the fixed bits
 * visible. The last test draws GUIDs on several threads at once.
 */
#include "platform/rtl/Guid.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <unordered_set>
#include <vector>

TEST(Guid, NewGuidTextAndParsing)
{
  // The third group must start with 4 (the version) and the fourth with 8, 9, A or B, whose top
  // two bits are 10 (the variant).
  const std::regex shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  for (int i = 0; i < 64; ++i)
  {
    const std::string text = GUIDToString(TGUID::NewGuid());
    ASSERT_TRUE(std::regex_match(text, shape)) << text;
  }

  const struct
  {
    const char* text;
    bool valid;
  } cases[] = {
    {"{0123abcd-89ab-cdef-0123-456789abcdef}", true},
    {"{0123ABCD-89AB-CDEF-0123-456789ABCDEF}", true},
    {"{0123ABCD-89AB-CDEF-0123-456789ABCDE}", false}, // 31 digits
    {"0123ABCD-89AB-CDEF-0123-456789ABCDEF", false},   // no braces
  };
  for (const auto& c : cases)
  {
    if (c.valid)
      EXPECT_EQ(GUIDToString(StringToGUID(c.text)), "{0123ABCD-89AB-CDEF-0123-456789ABCDEF}") << c.text;
    else
      EXPECT_THROW(StringToGUID(c.text), EConvertError) << c.text;
  }
}

TEST(Guid, TextMapsToTheFieldsInOrder)
{
  // The first three groups are read as numbers and the last two byte by byte into D4, so D4[0] and
  // D4[1] form the fourth group.
  const TGUID g = StringToGUID("{01234567-89AB-CDEF-0011-223344556677}");
  EXPECT_EQ(g.D1, 0x01234567u);
  EXPECT_EQ(g.D2, 0x89ABu);
  EXPECT_EQ(g.D3, 0xCDEFu);
  const uint8_t d4[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(g.D4[i], d4[i]) << i;

  const TGUID fields{0xDEADBEEF, 0x0102, 0xA0B0, {0xFF, 0, 1, 2, 3, 4, 5, 0x0F}};
  EXPECT_EQ(GUIDToString(fields), "{DEADBEEF-0102-A0B0-FF00-01020304050F}");
}

TEST(Guid, RefusesMalformedText)
{
  // Several rows keep the correct total length, such as the one with a missing hyphen and an extra
  // digit, so a length check alone would not refuse them. A blank or a plus sign must fail too,
  // though common number parsers accept them in front of digits.
  const char* bad[] = {
    "",
    "{}",
    "{0123ABCD-89AB-CDEF-0123-456789ABCDEF",   // no closing brace
    "0123ABCD-89AB-CDEF-0123-456789ABCDEF}",   // no opening brace
    "(0123ABCD-89AB-CDEF-0123-456789ABCDEF)",  // other brackets
    "{0123ABCD-89AB-CDEF-0123-456789ABCDEF0}", // 33 digits
    "{0123ABCD89AB-CDEF-0123-456789ABCDEF0}",  // hyphen missing
    "{0123ABC-D89AB-CDEF-0123-456789ABCDEF}",  // hyphen misplaced
    "{0123ABCG-89AB-CDEF-0123-456789ABCDEF}",  // not a digit
    "{0123ABC -89AB-CDEF-0123-456789ABCDEF}",
    "{+123ABCD-89AB-CDEF-0123-456789ABCDEF}",
    "{0123ABCD-89AB-CDEF-0123-456789ABCDEF}\n",
    " {0123ABCD-89AB-CDEF-0123-456789ABCDEF}",
  };
  for (const char* text : bad)
    EXPECT_THROW(StringToGUID(text), EConvertError) << '"' << text << '"';
}

TEST(Guid, RandomSourceCanBeReplaced)
{
  {
    TGuidRandomSourceOverride ones([] { return ~0ull; });
    EXPECT_EQ(GUIDToString(TGUID::NewGuid()), "{FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF}");
    {
      // Overrides nest: when this one goes out of scope, the source of the enclosing one is back.
      TGuidRandomSourceOverride zeros([] { return 0ull; });
      EXPECT_EQ(GUIDToString(TGUID::NewGuid()), "{00000000-0000-4000-8000-000000000000}");
    }
    EXPECT_EQ(GUIDToString(TGUID::NewGuid()), "{FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF}");

    // Two draws make one GUID, high bits first. The first, 0123456789ABCDEF, gives
    // 01234567-89AB-CDEF, where the version turns CDEF into 4DEF. The second, 0123456789ABCDF0,
    // gives 0123-456789ABCDF0, where the variant turns 01 into 81.
    uint64_t next = 0x0123456789ABCDEFull;
    TGuidRandomSourceOverride counting([&next] { return next++; });
    EXPECT_EQ(GUIDToString(TGUID::NewGuid()), "{01234567-89AB-4DEF-8123-456789ABCDF0}");
  }
  // Restored: random again.
  EXPECT_NE(TGUID::NewGuid(), TGUID::NewGuid());
}

TEST(Guid, EmptyEqualityAndHash)
{
  EXPECT_TRUE(TGUID::Empty().IsEmpty());
  EXPECT_TRUE(TGUID{}.IsEmpty());
  EXPECT_EQ(GUIDToString(TGUID::Empty()), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(StringToGUID("{00000000-0000-0000-0000-000000000000}"), TGUID::Empty());

  const TGUID a = StringToGUID("{01234567-89AB-CDEF-0011-223344556677}");
  EXPECT_FALSE(a.IsEmpty());
  EXPECT_EQ(a, StringToGUID("{01234567-89ab-cdef-0011-223344556677}"));
  EXPECT_EQ(std::hash<TGUID>()(a), std::hash<TGUID>()(StringToGUID(GUIDToString(a))));
  // Each field takes part in equality.
  for (const char* other : {"{11234567-89AB-CDEF-0011-223344556677}", "{01234567-99AB-CDEF-0011-223344556677}",
                            "{01234567-89AB-DDEF-0011-223344556677}", "{01234567-89AB-CDEF-0011-223344556678}"})
    EXPECT_NE(a, StringToGUID(other)) << other;
}

TEST(Guid, NewGuidsFromManyThreadsAreDistinct)
{
  std::mutex lock;
  std::unordered_set<TGUID> seen;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      // Each thread collects its own GUIDs without the lock, so that the calls to NewGuid can
      // overlap; the lock covers just the merge.
      std::vector<TGUID> made;
      for (int i = 0; i < 2000; ++i)
        made.push_back(TGUID::NewGuid());
      std::lock_guard<std::mutex> guard(lock);
      seen.insert(made.begin(), made.end());
    });
  for (std::thread& w : workers)
    w.join();
  // 4 threads times 2000; a single duplicate would make the set smaller.
  EXPECT_EQ(seen.size(), 8000u);
}
