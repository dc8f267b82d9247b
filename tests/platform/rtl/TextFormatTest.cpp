/*
 * Pins down how numbers turn into text and back, along with the neighbouring helpers for rounding,
 * ASCII case, trimming and random numbers. Nearly everything is table driven: formatting cases go
 * through CheckCases, the others through local tables of inputs and expected results. Two rounding
 * rules meet here and must stay apart, since Round takes ties to the even number while FormatFloat
 * and Format take them away from zero. Parsing is strict and reports bad input as EConvertError,
 * or through the Try and Def variants.
 */
#include "platform/rtl/TextFormat.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A case whose text result is compared; Expected null means EConvertError.
struct TTextCase
{
  const char* Name;
  // Deferred, so that an error is raised inside CheckCases and not while the table is being built.
  std::function<std::string()> Run;
  const char* Expected;
};

// Runs every case even after a failure; the trace names the one that failed.
void CheckCases(const std::vector<TTextCase>& cases)
{
  for (const TTextCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    if (c.Expected)
      EXPECT_EQ(c.Run(), c.Expected);
    else
      EXPECT_THROW(c.Run(), EConvertError);
  }
}

} // namespace

TEST(TextFormat, NumberText)
{
  // A Single is widened to double first, so 0.1f shows its stored error within 15 digits. The tie
  // 0.125 becomes 0.13, whereas Round(2.5) gives 2. 2147483648 is one above the 32-bit limit and
  // must raise.
  CheckCases({
    {"FloatToStr 0.1", [] { return FloatToStr(0.1); }, "0.1"},
    {"FloatToStr Single 0.1", [] { return FloatToStr(0.1f); }, "0.100000001490116"},
    {"FloatToStr Single 40.1", [] { return FloatToStr(40.1f); }, "40.0999984741211"},
    {"FloatToStr 12", [] { return FloatToStr(12.0); }, "12"},
    {"FloatToStr 1E20", [] { return FloatToStr(1E20); }, "1E20"},
    {"FloatToStr 1.5E20", [] { return FloatToStr(1.5E20); }, "1.5E20"},
    {"FloatToStr 0.0001", [] { return FloatToStr(0.0001); }, "0.0001"},
    {"FloatToStr 0.00001", [] { return FloatToStr(0.00001); }, "1E-5"},
    {"FloatToStr 1E15", [] { return FloatToStr(1E15); }, "1E15"},
    {"FloatToStr NaN", [] { return FloatToStr(NaN); }, "NaN"},
    {"FormatFloat 0.00", [] { return FormatFloat("0.00", 0.125); }, "0.13"},
    {"%n", [] { return Format("%n", {1234.5}); }, "1,234.50"},
    {"%n ungrouped", [] { return Format("%n", {1234.5}, TFormatSettings::Ungrouped()); }, "1234.50"},
    {"%.0n", [] { return Format("%.0n", {12345.0}); }, "12,345"},
    {"%.3d", [] { return Format("%.3d", {7}); }, "007"},
    {"%d of text", [] { return Format("%d", {"x"}); }, nullptr},
    {"Round 2.5", [] { return IntToStr(Round(2.5)); }, "2"},
    {"Round 3.5", [] { return IntToStr(Round(3.5)); }, "4"},
    {"Round -2.5", [] { return IntToStr(Round(-2.5)); }, "-2"},
    {"StrToFloat blanks", [] { return FloatToStr(StrToFloat(" 1.5 ")); }, "1.5"},
    {"StrToFloat comma", [] { return FloatToStr(StrToFloat("1,5")); }, nullptr},
    {"StrToInt 0x1F", [] { return IntToStr(StrToInt("0x1F")); }, "31"},
    {"StrToInt 007", [] { return IntToStr(StrToInt("007")); }, "7"},
    {"StrToInt 2147483648", [] { return IntToStr(StrToInt("2147483648")); }, nullptr},
    {"IntToHex", [] { return IntToHex(255, 16); }, "00000000000000FF"},
  });
}

TEST(TextFormat, FloatToStrRoundsToFifteenDigitsAtTheNotationBoundaries)
{
  // The notation is chosen after rounding to 15 significant digits. 999999999999999.9 rounds to
  // 1E15 and so takes the exponent form, and a value a hair below 0.0001 rounds up to it and stays
  // fixed. 0.00009999 needs no rounding, remains below the limit and becomes 9.999E-5. Negative
  // zero loses its sign.
  const struct
  {
    double Value;
    const char* Expected;
  } cases[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {-12.5, "-12.5"},
    {100, "100"},
    {0.1 + 0.2, "0.3"},
    {1.0 / 3, "0.333333333333333"},
    {2.0 / 3, "0.666666666666667"},
    {123456789012345.6, "123456789012346"},
    {999999999999999.9, "1E15"}, // rounds up into exponent form
    {0.000099999999999999999, "0.0001"}, // rounds up into fixed form
    {0.00009999, "9.999E-5"},
    {-1.5E-7, "-1.5E-7"},
    {1.23456789012345678E17, "1.23456789012346E17"},
    {DBL_MAX, "1.79769313486232E308"},
    {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    {Inf, "INF"},
    {-Inf, "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStr(c.Value), c.Expected) << c.Value;

  // The separator applies to the exponent form as well as to the fixed one.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5E20, comma), "1,5E20");
  EXPECT_EQ(FloatToStr(-0.25, comma), "-0,25");
}

TEST(TextFormat, FormatFloatPatternsRoundExactTiesAwayFromZero)
{
  // A tie is judged on the exact stored value. 0.125 is stored exactly and goes to 0.13, while
  // 1.005 is stored slightly lower and gives 1.00. Grouping comes after rounding: 999.5 becomes
  // 1000, then "1,000". A "#" drops a needless zero, as in ".5", but a zero value under a lone "#"
  // still prints "0".
  const struct
  {
    const char* Pattern;
    double Value;
    const char* Expected;
  } cases[] = {
    {"0.00", -0.125, "-0.13"},
    {"0.0", 0.25, "0.3"},
    {"0", 2.5, "3"},
    {"0", -0.5, "-1"},
    {"0.00", 2.675, "2.67"}, // 2.675 is stored just below the tie
    {"0.00", 1.005, "1.00"},
    {"0.00", -0.001, "0.00"}, // no sign on a zero result
    {"0.0000", 1.0 / 3, "0.3333"},
    {"0.0000000", 2.0 / 3, "0.6666667"},
    {"0.0000000", 12345.0, "12345.0000000"},
    {"0.00", 1E22, "10000000000000000000000.00"},
    {"#,##0.00", 1234567.891, "1,234,567.89"},
    {"#,##0", 999.5, "1,000"},
    {"000", 5, "005"},
    {"0.0#", 1.5, "1.5"},
    {"0.0#", 1.25, "1.25"},
    {"#.##", 0.5, ".5"},
    {"#", 0, "0"},
    {"0.00", NaN, "NaN"},
    {"0.00", -Inf, "-INF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.Pattern, c.Value), c.Expected) << c.Pattern << " " << c.Value;

  // These settings leave out the group separator even though the pattern asks for it.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, TFormatSettings::Ungrouped()), "1234.50");
  // Refused patterns: an empty one, exponents, sections split by a semicolon, a second decimal
  // point and stray letters.
  for (const char* bad : {"", "0.00E+0", "0;-0", "0.0.0", "x"})
    EXPECT_THROW(FormatFloat(bad, 1.0), EConvertError) << bad;
}

TEST(TextFormat, FormatSpecifiers)
{
  // An address made up for printing; nothing reads through it.
  const void* pointer = reinterpret_cast<const void*>(uintptr_t(0xABC123));
  const std::string text = "text";
  // An explicit index also moves the counter: after %0:s the next plain %s takes argument 1,
  // giving "b a b". Width and precision of text count characters, not UTF-8 bytes. Precision of an
  // integer counts digits without the sign, so -7 becomes -007. The argument's own size decides
  // how a negative number looks: -1 gives 8 hex digits as int and 16 as int64_t. For %e, precision
  // counts significant digits: %.3e yields -1.23E-004. Literals such as "\xC3\xA4" "bc" are split
  // because b and c would otherwise extend the hex escape.
  CheckCases({
    {"plain", [] { return Format("100%% done", {}); }, "100% done"},
    {"strings", [&] { return Format("%s/%s/%s", {"a", text, std::string_view("c")}); }, "a/text/c"},
    {"width", [] { return Format("[%5s][%-5s]", {"ab", "cd"}); }, "[   ab][cd   ]"},
    {"width counts characters", [] { return Format("[%4s]", {"\xC3\xA4\xC3\xB6"}); }, "[  \xC3\xA4\xC3\xB6]"},
    {"precision cuts characters", [] { return Format("%.2s", {"\xC3\xA4" "bc"}); }, "\xC3\xA4" "b"},
    {"index", [] { return Format("%1:s %0:s %s", {"a", "b"}); }, "b a b"},
    {"negative padded", [] { return Format("%.3d|%5d|%-5d|", {-7, 42, 42}); }, "-007|   42|42   |"},
    {"int64 limits", [] { return Format("%d %d", {INT64_MIN, UINT64_MAX}); }, "-9223372036854775808 18446744073709551615"},
    {"unsigned of negative", [] { return Format("%u %u", {-1, int64_t(-1)}); }, "4294967295 18446744073709551615"},
    {"hex", [] { return Format("%x %x %.4x %X", {255, -1, 10, int64_t(-2)}); }, "FF FFFFFFFF 000A FFFFFFFFFFFFFFFE"},
    {"pointer", [&] { return Format("@%p %p", {pointer, nullptr}); }, "@0000000000ABC123 0000000000000000"},
    {"fixed", [] { return Format("%f %.1f %.0f %.2f", {1.0, 0.25, 2.5, -0.125}); }, "1.00 0.3 3 -0.13"},
    {"fixed of integer", [] { return Format("%.0n %.1f", {1234567, 3}); }, "1,234,567 3.0"},
    {"number", [] { return Format("%n %n", {-1234567.125, 0.5}); }, "-1,234,567.13 0.50"},
    {"number ungrouped", [] { return Format("vec2(%n, %n)", {-1.0, 0.5}, TFormatSettings::Ungrouped()); }, "vec2(-1.00, 0.50)"},
    {"scientific", [] { return Format("%e|%.3e|%e", {1234.5, -0.00012345, 0.0}); }, "1.23450000000000E+003|-1.23E-004|0.00000000000000E+000"},
    {"general", [] { return Format("%g %.3g %g", {0.5, 1234.5, 1E20}); }, "0.5 1.23E3 1E20"},
    {"special floats", [] { return Format("%f %n %e %g", {NaN, Inf, -Inf, NaN}); }, "NaN INF -INF NaN"},
    {"missing argument", [] { return Format("%s %s", {"a"}); }, nullptr},
    {"index past the end", [] { return Format("%2:s", {"a", "b"}); }, nullptr},
    {"text for %d", [] { return Format("%d", {"1"}); }, nullptr},
    {"float for %d", [] { return Format("%d", {1.5}); }, nullptr},
    {"float for %x", [] { return Format("%x", {1.5}); }, nullptr},
    {"number for %s", [] { return Format("%s", {1}); }, nullptr},
    {"pointer for %s", [&] { return Format("%s", {pointer}); }, nullptr},
    {"text for %p", [] { return Format("%p", {"a"}); }, nullptr},
    {"text for %n", [] { return Format("%n", {"1"}); }, nullptr},
    {"unknown type", [] { return Format("%k", {1}); }, nullptr},
    {"open specifier", [] { return Format("50%", {}); }, nullptr},
    {"huge width", [] { return Format("%999999s", {"a"}); }, nullptr},
  });
}

TEST(TextFormat, ParsesNumberTextStrictly)
{
  // Decimal text must fit the signed range, but hex may fill all 32 bits: $FFFFFFFF is -1, and
  // $100000000 needs a 33rd bit. A sign goes before the hex prefix, never after it. Outer blanks
  // are skipped, inner ones refused.
  const struct
  {
    const char* Text;
    bool IntOk;
    int32_t Int;
  } ints[] = {
    {"0", true, 0},
    {"  -12\t", true, -12},
    {"+12", true, 12},
    {"$ff", true, 255},
    {"0X1f", true, 31},
    {"-0x10", true, -16},
    {"2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"$FFFFFFFF", true, -1},
    {"-2147483649", false, 0},
    {"$100000000", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"-", false, 0},
    {"0x", false, 0},
    {"$", false, 0},
    {"1 2", false, 0},
    {"12a", false, 0},
    {"1.0", false, 0},
    {"--1", false, 0},
    {"+-1", false, 0},
    {"$-1", false, 0},
  };
  for (const auto& c : ints)
  {
    SCOPED_TRACE(c.Text);
    int32_t value = 77;
    EXPECT_EQ(TryStrToInt(c.Text, value), c.IntOk);
    if (c.IntOk)
    {
      EXPECT_EQ(value, c.Int);
      EXPECT_EQ(StrToInt(c.Text), c.Int);
      // 99 is the result for none of the valid texts, so getting it back would reveal a wrongly
      // refused one.
      EXPECT_EQ(StrToIntDef(c.Text, 99), c.Int);
    }
    else
    {
      EXPECT_THROW(StrToInt(c.Text), EConvertError);
      EXPECT_EQ(StrToIntDef(c.Text, 99), 99);
    }
  }

  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("2147483648"), 2147483648);
  // The same hex rule at 64 bits: all bits set reads as -1.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  // This is 2 to the 64th, which would wrap to 0 if the overflow went unnoticed.
  EXPECT_THROW(StrToInt64("18446744073709551616"), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", -5), -5);

  // Too small a number is accepted as 0, too large a one is an error. Either side of the decimal
  // point may be empty, but not both. The long word "infinity" and a signed NaN are refused,
  // though INF and NaN are read.
  const struct
  {
    const char* Text;
    bool Ok;
    double Value;
  } floats[] = {
    {"0", true, 0},
    {"-1.25e2", true, -125},
    {"+.5", true, 0.5},
    {"5.", true, 5},
    {"1E-400", true, 0}, // underflow reads as zero
    {"0.1", true, 0.1},
    {"1E400", false, 0},
    {"1.5.2", false, 0},
    {"1e", false, 0},
    {"e5", false, 0},
    {".", false, 0},
    {"1 000", false, 0},
    {"0x10", false, 0},
    {"infinity", false, 0},
    {"-NaN", false, 0},
  };
  for (const auto& c : floats)
  {
    SCOPED_TRACE(c.Text);
    double value = 77;
    EXPECT_EQ(TryStrToFloat(c.Text, value), c.Ok);
    if (c.Ok)
      EXPECT_EQ(value, c.Value);
    else
    {
      // A failed attempt must not touch the caller's variable.
      EXPECT_EQ(value, 77);
      EXPECT_THROW(StrToFloat(c.Text), EConvertError);
      EXPECT_EQ(StrToFloatDef(c.Text, 9.5), 9.5);
    }
  }
  // What FloatToStr writes reads back.
  EXPECT_TRUE(std::isnan(StrToFloat("NaN")));
  EXPECT_EQ(StrToFloat(" INF"), Inf);
  // Special values are matched without regard to case, and infinity may carry a sign.
  EXPECT_EQ(StrToFloat("-inf"), -Inf);
  EXPECT_EQ(StrToFloat("1.5E20"), 1.5E20);

  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", comma), 1.5);
  // With a comma as the separator the point is no longer accepted, so there is no silent fallback.
  EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
}

TEST(TextFormat, RoundHalvesToEven)
{
  // These values defeat rounding by adding 0.5 and cutting off. 0.49999999999999994 plus 0.5
  // becomes 1.0 in a double, and 4503599627370497 plus 0.5 lands on the even neighbour ending in
  // 8. 2.5000000000000004 lies just above the tie and must go to 3.
  const struct
  {
    double Value;
    int64_t Expected;
  } cases[] = {
    {0.5, 0},
    {1.5, 2},
    {-0.5, 0},
    {-1.5, -2},
    {0.49999999999999994, 0},
    {2.5000000000000004, 3},
    {-2.6, -3},
    {4503599627370497.0, 4503599627370497},
    {-9223372036854775808.0, INT64_MIN},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Round(c.Value), c.Expected) << c.Value;
  // 9223372036854775808 is one more than INT64_MAX and is refused, while its negative is exactly
  // INT64_MIN and passes above.
  for (double bad : {NaN, Inf, 9223372036854775808.0, -1E19})
    EXPECT_THROW(Round(bad), EInvalidOp) << bad;
}

TEST(TextFormat, AsciiCaseAndTrim)
{
  // Only ASCII letters change; the bytes of a UTF-8 umlaut pass through untouched.
  EXPECT_EQ(UpperCase("abz AZ_\xC3\xA4"), "ABZ AZ_\xC3\xA4");
  EXPECT_EQ(LowerCase("ABZ az_\xC3\x84"), "abz az_\xC3\x84");
  EXPECT_TRUE(SameText("GL_Ext", "gl_EXT"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  // The result is exactly -1, 0 or 1, so callers may compare with these values. A text that is a
  // prefix of the other sorts first.
  EXPECT_EQ(CompareText("abc", "ABD"), -1);
  EXPECT_EQ(CompareText("b", "A"), 1);
  EXPECT_EQ(CompareText("ab", "AB"), 0);
  EXPECT_EQ(CompareText("ab", "abc"), -1);
  EXPECT_EQ(CompareText("a", "_"), -1); // compared upper-cased: 'A' < '_'
  EXPECT_EQ(CompareText("\xC3\xA4", "z"), 1); // bytes above ASCII compare unsigned

  // Control characters such as 01 and 1F are trimmed like blanks. The text is joined from pieces
  // because the "a" would otherwise be read as part of the hex escape.
  const std::string padded = std::string("\t\r\n \x01") + "a b" + " \x1F";
  EXPECT_EQ(Trim(padded), "a b");
  EXPECT_EQ(TrimLeft(padded), "a b \x1F");
  EXPECT_EQ(TrimRight(padded), std::string("\t\r\n \x01") + "a b");
  EXPECT_EQ(Trim(" \t "), "");
}

TEST(TextFormat, RandomIsDeterministicForASeedAndStaysInRange)
{
  // Mixes the integer and the floating-point form, so the seed has to fix the sequence across
  // both.
  const auto draw = [] {
    std::vector<double> values;
    for (int i = 0; i < 50; ++i)
    {
      values.push_back(static_cast<double>(Random(10000)));
      values.push_back(Random());
    }
    return values;
  };
  RandSeed = 42;
  const std::vector<double> first = draw();
  // Setting the global seed to the same value restarts the sequence; without this line the second
  // draw would continue the first.
  RandSeed = 42;
  EXPECT_EQ(draw(), first);
  RandSeed = 43;
  EXPECT_NE(draw(), first);

  // With a fixed seed the outcome is the same on every run, so asking that all ten values turn up
  // in 2000 draws does not make the test flaky.
  RandSeed = 7;
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i)
  {
    const int64_t n = Random(10);
    // ASSERT ends the test at the first bad number instead of reporting up to 2000 of them.
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 10);
    seen.insert(n);
    const double d = Random();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_EQ(seen.size(), 10u);
  // A range of zero or less gives 0 and raises nothing.
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);
  // The widest range, where careless scaling could overflow into a negative number.
  const int64_t wide = Random(INT64_MAX);
  EXPECT_GE(wide, 0);
}
