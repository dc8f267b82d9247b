/*
 * Runs the parsers for float and integer lists and the file path lookup over tables of texts and
 * expected results. Floats are compared by bit pattern, and the rounding tests take std::strtod,
 * narrowed to float, as their reference. ParseFloatsInto is held against ParseFloatArray, so its
 * test shows that the two agree and not that the values are right. The path test works on a small
 * folder tree that its fixture lays out before the test body runs.
 */
#include "lib/definitions/Karvona.DefTypes.Import.h"

#include "platform/rtl/Exceptions.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Comparing floats with == would not do here: a NaN never equals itself, and -0 equals 0.
std::vector<uint32_t> Bits(const std::vector<float>& values)
{
  std::vector<uint32_t> bits;
  for (float v : values)
    bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

uint32_t BitsOf(float v)
{
  return std::bit_cast<uint32_t>(v);
}
} // namespace

TEST(KarvonaDefTypesImport, ParseFloatArray)
{
  struct Case
  {
    std::string text;
    std::vector<uint32_t> expected;
  };
  // The NaN signs come out reversed: "nan" has the sign bit set, "-nan" has it clear. A token that
  // doesn't convert reads as 0 and keeps its place, and so do infinities and 1e39, which is beyond
  // the float range. In "1.5,3" the later "," becomes the separator, the "." no longer fits, and
  // the single token reads as 0.
  const Case cases[] = {
    {"nan -nan 1.5", {0xFFC00000u, 0x7FC00000u, BitsOf(1.5f)}},
    {"1,5 2,5", {BitsOf(1.5f), BitsOf(2.5f)}},
    // The separator follows the last "," or "." seen, also mid-token.
    {"1,5 2.5 3,5", {BitsOf(1.5f), BitsOf(2.5f), BitsOf(3.5f)}},
    {"1.5,3", {0}},
    {"inf -inf NaN x", {0, 0, 0, 0}},
    {"1\t2\r\n3\x01" "4", {BitsOf(1), BitsOf(2), BitsOf(3), BitsOf(4)}},
    {"  ", {}},
    {"", {}},
    {"-0.25e1 1e39", {BitsOf(-2.5f), 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bits(ParseFloatArray(c.text, 32)), c.expected) << '"' << c.text << '"';

  std::string many;
  for (int i = 0; i < 1000; ++i)
    many += std::to_string(i) + " ";
  // The 32 is no limit on the result: all 1000 values come back.
  const std::vector<float> values = ParseFloatArray(many, 32);
  ASSERT_EQ(values.size(), 1000u);
  EXPECT_EQ(values[999], 999);

  EXPECT_THROW(ParseFloatArray("1 2", 0), EArgumentOutOfRangeException);
  EXPECT_THROW(ParseFloatArray("1 2", -4), EArgumentOutOfRangeException);
}

// Every token reads as the correctly rounded double of its decimal, then
// rounded to float: also tokens at the limits of exact double arithmetic
// (2^53, 19 digits, 22 fraction digits) and just beyond, and tokens whose
// float differs from a direct rounding to float.
TEST(KarvonaDefTypesImport, ParseFloatArrayRoundsThroughDouble)
{
  // "1.0000000596046448" shows the double step. It lies just above 1 + 2^-24, the midpoint between
  // 1 and the next float, so a direct rounding would go up. The nearest double is the midpoint
  // itself, and that tie then goes to the even neighbour, 1.
  const char* const tokens[] = {
    "0.1", "-0.1", "+2.75", "-0", "-0.0", "0.000001", "123456.789", "3.4028234663852886e38",
    "9007199254740992", "9007199254740993", "9007199254740993.0", "0.9007199254740993",
    "1234567890123456789", "12345678901234567890", "0.1234567890123456789",
    "0.0000000000000000000001", "0.00000000000000000000001", "1.00000000000000000000001",
    "0.30000001192092896", "1.0000000596046448", "1.0000000596046449", "1.000000059604644887",
    "1.00000005960464477539062499", "16777217", "33554435", "5.", ".5", "7e-1",
  };
  for (const char* token : tokens)
  {
    const std::vector<float> values = ParseFloatArray(token, 32);
    ASSERT_EQ(values.size(), 1u) << token;
    EXPECT_EQ(BitsOf(values[0]), BitsOf(static_cast<float>(std::strtod(token, nullptr)))) << token;
  }
  // Decimals of 1 to 20 digits with the mark anywhere, from a fixed sequence.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < 20000; ++i)
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top five bits, 0 to 31, taken modulo 20 give lengths of 1 to 20 digits.
    const int length = 1 + static_cast<int>((state >> 59) % 20);
    std::string token = (state >> 58) & 1 ? "-" : "";
    // Folds high bits into the low ones, because the low bits of a generator of this kind repeat
    // with short periods.
    uint64_t digits = state ^ (state >> 29);
    for (int d = 0; d < length; ++d, digits /= 10)
      token += static_cast<char>('0' + digits % 10);
    const size_t mark = (state >> 40) % static_cast<uint64_t>(length + 1);
    // A mark at either end is left out, so the token stays a whole number. The size difference is
    // 1 with a leading "-" and 0 without: "-1234" with mark 2 gets its point at 5 - 4 + 2 = 3 and
    // becomes "-12.34".
    if (mark > 0 && mark < static_cast<size_t>(length))
      token.insert(token.size() - static_cast<size_t>(length) + mark, ".");
    const std::vector<float> values = ParseFloatArray(token, 32);
    ASSERT_EQ(values.size(), 1u) << token;
    ASSERT_EQ(BitsOf(values[0]), BitsOf(static_cast<float>(std::strtod(token.c_str(), nullptr)))) << token;
  }
  // With "," as the separator the same digits give the same floats.
  EXPECT_EQ(Bits(ParseFloatArray("0,1 9007199254740993,0 0,30000001192092896", 32)),
            Bits(ParseFloatArray("0.1 9007199254740993.0 0.30000001192092896", 32)));
}

// The first values of the list into a fixed buffer, bit for bit those of
// ParseFloatArray; the buffer's other places keep what they held.
TEST(KarvonaDefTypesImport, ParseFloatsIntoKeepsTheFirstValues)
{
  for (const std::string_view text : {"", "  ", "1 2 3", "1,5 2.5 nan -nan x 7", "1e3 -0 0.1 5. .5 9 10 11", "3"})
  {
    const std::vector<float> all = ParseFloatArray(text, 16);
    // -7 occurs in none of the texts, so a place that still holds it was not written.
    float first[4] = {-7, -7, -7, -7};
    // The result counts the whole list and not just what fitted: the text with eight numbers
    // returns 8 for a buffer of four.
    EXPECT_EQ(ParseFloatsInto(text, first), all.size()) << text;
    // The cap keeps the end iterator inside lists shorter than four; the resize then puts -7 in
    // the places that must be untouched, so "3" expects 3, -7, -7, -7.
    std::vector<float> expected(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(all.size(), 4)));
    expected.resize(4, -7);
    EXPECT_EQ(Bits(std::vector<float>(first, first + 4)), Bits(expected)) << text;
  }
}

TEST(KarvonaDefTypesImport, ParseIntegerArray)
{
  EXPECT_EQ(ParseIntegerArray("1\n-2\t3  4", 32), (std::vector<int32_t>{1, -2, 3, 4}));
  EXPECT_EQ(ParseIntegerArray("", 32), (std::vector<int32_t>{}));
  // Leading zeros, signs, the longest plain tokens and those just beyond,
  // hexadecimal: every form StrToInt reads.
  EXPECT_EQ(ParseIntegerArray("007 -0 +5 999999999 -999999999 1234567890 -2147483648 $1F 0x10", 32),
            (std::vector<int32_t>{7, 0, 5, 999999999, -999999999, 1234567890, INT32_MIN, 31, 16}));

  struct Case
  {
    const char* text;
    const char* message;
  };
  // A token with a decimal mark raises a plain Exception that quotes the token and the whole text.
  // Other unreadable tokens, such as "x" further down, raise EConvertError.
  const Case cases[] = {
    {"1 2.0 3", "unexpected value in integer array string - \"2.0\" in \"1 2.0 3\" found"},
    {"7 1,5", "unexpected value in integer array string - \"1,5\" in \"7 1,5\" found"},
  };
  for (const Case& c : cases)
  {
    // Handlers are tried in order, so EConvertError comes first; the Exception handler would
    // otherwise take it and compare only the message. Returning without an exception is a failure
    // too.
    try
    {
      ParseIntegerArray(c.text, 32);
      ADD_FAILURE() << c.text;
    }
    catch (const EConvertError&)
    {
      ADD_FAILURE() << "general exception expected for " << c.text;
    }
    catch (const Exception& e)
    {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_THROW(ParseIntegerArray("1 x 3", 32), EConvertError);
  // A number beyond 32 bits is refused and not wrapped.
  EXPECT_THROW(ParseIntegerArray("1 99999999999", 32), EConvertError);
  EXPECT_THROW(ParseIntegerArray("1", 0), EArgumentOutOfRangeException);
}

class KarvonaDefTypesImportFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::filesystem::create_directories(FRoot / "textures");
    std::filesystem::create_directories(FRoot / "sub");
    Touch("textures/a.png");
    Touch("b.png");
  }

  void Touch(const std::string& name) { std::ofstream(FRoot / name) << "x"; }
  // The trailing slash matters: the expected paths are the base and the name simply joined.
  std::string Base() const { return FRoot.string() + "/"; }

  const TTempFolder FTemp{"karvona-resolve"};
  // Bound to a folder that FTemp owns, so FTemp has to be declared, and thereby built, first.
  const std::filesystem::path& FRoot = FTemp.Dir();
};

TEST_F(KarvonaDefTypesImportFiles, ResolveFilePathTriesTheCandidatesInOrder)
{
  struct Case
  {
    std::string base, path;
    bool found;
    std::string expected;
  };
  const std::string absolute = Base() + "textures/a.png";
  // "textures/b.png" is missing under the base, so the bare file name is looked up there and b.png
  // is found. "sub/../" stays in the result unresolved. A failed lookup still turns backslashes
  // into slashes, and a folder such as "textures" does not count as a file.
  const Case cases[] = {
    {Base(), "textures/a.png", true, Base() + "textures/a.png"},
    {Base(), "textures\\a.png", true, Base() + "textures/a.png"},
    {Base(), "textures/b.png", true, Base() + "b.png"},
    {Base(), "elsewhere\\b.png", true, Base() + "b.png"},
    {Base() + "sub/", "../textures/a.png", true, Base() + "sub/../textures/a.png"},
    {"/nonexistent/", absolute, true, absolute},
    {Base(), "textures\\c.png", false, "textures/c.png"},
    {Base(), "textures", false, "textures"},
  };
  for (const Case& c : cases)
  {
    // ResolveFilePath rewrites its second argument, hence the copy of the constant case.
    std::string path = c.path;
    EXPECT_EQ(ResolveFilePath(c.base, path), c.found) << c.path;
    EXPECT_EQ(path, c.expected) << c.path;
  }
}
