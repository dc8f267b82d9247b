/*
 * Checks the conversions between XML text and numbers or booleans in both directions. Two tables
 * pair inputs with fixed results, one for writing and one for reading, and a random round trip
 * ties the two directions together. Further tests pin the wording of conversion errors and show
 * that a comma-decimal C locale changes nothing. That last test switches the process-wide numeric
 * locale and sets it to "C" when done.
 */
#include "platform/xml/XMLErrors.h"
#include "platform/xml/XMLValue.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace
{

struct WriteCase
{
  std::string Name;
  // Deferring the call lets writers with different argument types share one table, and each
  // conversion runs inside the loop that reports its case name.
  std::function<std::string()> Write;
  std::string Text;
};

TEST(XMLValue, WritesTheFixedTexts)
{
  const double inf = std::numeric_limits<double>::infinity();
  // Fixed notation runs from 1E-4 up to 15 integer digits; 1E-5 and 1E15 take an exponent without
  // plus sign or padding. A double gets as many digits as it needs, up to 17, while a single is
  // widened first and cut to 15: 0.1f is 0.10000000149011612 as a double and is written
  // 0.100000001490116.
  const WriteCase cases[] = {
    {"half", [] { return XMLFromDouble(0.5); }, "0.5"},
    {"one", [] { return XMLFromDouble(1.0); }, "1"},
    {"small exponent", [] { return XMLFromDouble(1E-5); }, "1E-5"},
    {"smallest fixed", [] { return XMLFromDouble(1E-4); }, "0.0001"},
    {"largest fixed", [] { return XMLFromDouble(123456789012345.0); }, "123456789012345"},
    {"1E15", [] { return XMLFromDouble(1E15); }, "1E15"},
    {"1.5E20", [] { return XMLFromDouble(1.5E20); }, "1.5E20"},
    {"negative", [] { return XMLFromDouble(-2.25); }, "-2.25"},
    {"17 digits", [] { return XMLFromDouble(0.1 + 0.2); }, "0.30000000000000004"},
    {"+inf", [inf] { return XMLFromDouble(inf); }, "INF"},
    {"-inf", [inf] { return XMLFromDouble(-inf); }, "-INF"},
    {"nan", [] { return XMLFromDouble(std::nan("")); }, "NaN"},
    {"single 0.1", [] { return XMLFromSingle(0.1f); }, "0.100000001490116"},
    {"single 40.1", [] { return XMLFromSingle(40.1f); }, "40.0999984741211"},
    {"single 0.5", [] { return XMLFromSingle(0.5f); }, "0.5"},
    {"int64 -3", [] { return XMLFromInt64(-3); }, "-3"},
    {"uint32 max", [] { return XMLFromUInt32(4294967295u); }, "4294967295"},
    {"true", [] { return XMLFromBoolean(true); }, "true"},
    {"false", [] { return XMLFromBoolean(false); }, "false"},
  };
  for (const WriteCase& c : cases)
    EXPECT_EQ(c.Write(), c.Text) << c.Name;
}

TEST(XMLValue, DoublesReadBackExactly)
{
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i)
  {
    double value;
    const uint64_t b = bits(random);
    static_assert(sizeof value == sizeof b);
    // Random bits rather than random values spread the samples over all exponents, both signs and
    // subnormals.
    std::memcpy(&value, &b, sizeof value);
    // NaN compares unequal even to itself, so it would fail the equality check; the infinities
    // have their own table rows.
    if (!std::isfinite(value))
      continue;
    const std::string text = XMLFromDouble(value);
    ASSERT_EQ(XMLToDouble(text), value) << text;
    // The longest text is a sign, 17 digits, a point and a five-character exponent such as E-308:
    // 1 + 17 + 1 + 5 = 24.
    ASSERT_LE(text.size(), 24u) << text;
  }
}

// Cast stands for null or text that the target type does not accept as a form, Overflow for a
// well-formed number outside its range.
enum class TOutcome
{
  Value,
  Cast,
  Overflow,
};

struct ReadCase
{
  TXMLNodeValue Text;
  std::function<double(const TXMLNodeValue&)> Read;
  TOutcome Outcome;
  // Compared only when Outcome is Value; the throwing rows carry an ignored 0.
  double Value;
};

// A double holds integers exactly only up to 2^53, beyond which just some fit; -2^63 is a power of
// two and survives the cast.
double AsInt64(const TXMLNodeValue& v) { return static_cast<double>(XMLToInt64(v)); }
double AsUInt32(const TXMLNodeValue& v) { return XMLToUInt32(v); }
double AsInteger(const TXMLNodeValue& v) { return XMLToInteger(v); }
double AsInt16(const TXMLNodeValue& v) { return XMLToInt16(v); }
double AsUInt8(const TXMLNodeValue& v) { return XMLToUInt8(v); }
double AsBoolean(const TXMLNodeValue& v) { return XMLToBoolean(v) ? 1 : 0; }
double AsDouble(const TXMLNodeValue& v) { return XMLToDouble(v); }
double AsSingle(const TXMLNodeValue& v) { return XMLToSingle(v); }

TEST(XMLValue, ReadsTextAsEachKind)
{
  // Integer rows fix the odd corners. UInt32 accepts negatives down to -2^31 and wraps them, so -1
  // reads as 4294967295, but UInt8 rejects -1. Hex takes the prefixes $, x and 0x, and a full
  // 32-bit pattern becomes signed: 0XFFFFFFFF is -1 as Integer. A double too small to represent
  // reads as 0, while one too large overflows.
  const ReadCase cases[] = {
    {"+42", AsInt64, TOutcome::Value, 42},
    {" \t42\r\n", AsInt64, TOutcome::Value, 42},
    {"-9223372036854775808", AsInt64, TOutcome::Value, -9223372036854775808.0},
    {"9223372036854775808", AsInt64, TOutcome::Overflow, 0},
    {"1.5", AsInt64, TOutcome::Cast, 0},
    {"1.0", AsInteger, TOutcome::Cast, 0},
    {"TRUE", AsInt64, TOutcome::Value, 1},
    {"false", AsInteger, TOutcome::Value, 0},
    {"$10", AsInt64, TOutcome::Cast, 0},
    {"-1", AsUInt32, TOutcome::Value, 4294967295.0},
    {"-2147483648", AsUInt32, TOutcome::Value, 2147483648.0},
    {"-2147483649", AsUInt32, TOutcome::Overflow, 0},
    {"4294967295", AsUInt32, TOutcome::Value, 4294967295.0},
    {"4294967296", AsUInt32, TOutcome::Overflow, 0},
    {"0xFFFFFFFF", AsUInt32, TOutcome::Value, 4294967295.0},
    {"2147483648", AsInteger, TOutcome::Overflow, 0},
    {"$FF", AsInteger, TOutcome::Value, 255},
    {"x1f", AsInteger, TOutcome::Value, 31},
    {"0XFFFFFFFF", AsInteger, TOutcome::Value, -1},
    {"-$10", AsInteger, TOutcome::Value, -16},
    {"0x100000000", AsInteger, TOutcome::Overflow, 0},
    {"0x", AsInteger, TOutcome::Cast, 0},
    {"40000", AsInt16, TOutcome::Overflow, 0},
    {"-38", AsInt16, TOutcome::Value, -38},
    {"300", AsUInt8, TOutcome::Overflow, 0},
    {"-1", AsUInt8, TOutcome::Overflow, 0},
    {"255", AsUInt8, TOutcome::Value, 255},
    {"TRUE", AsBoolean, TOutcome::Value, 1},
    {"-1", AsBoolean, TOutcome::Value, 1},
    {"2", AsBoolean, TOutcome::Value, 1},
    {"0", AsBoolean, TOutcome::Value, 0},
    {"False", AsBoolean, TOutcome::Value, 0},
    {"yes", AsBoolean, TOutcome::Cast, 0},
    {"1.5", AsDouble, TOutcome::Value, 1.5},
    {"-.5E+2", AsDouble, TOutcome::Value, -50},
    {"+7.", AsDouble, TOutcome::Value, 7},
    {"1,5", AsDouble, TOutcome::Cast, 0},
    {"1 5", AsDouble, TOutcome::Cast, 0},
    {"inf", AsDouble, TOutcome::Cast, 0},
    {"0x10", AsDouble, TOutcome::Cast, 0},
    {"INF", AsDouble, TOutcome::Value, std::numeric_limits<double>::infinity()},
    {"-INF", AsDouble, TOutcome::Value, -std::numeric_limits<double>::infinity()},
    {"1e400", AsDouble, TOutcome::Overflow, 0},
    {"1e-400", AsDouble, TOutcome::Value, 0},
    {"3.4e38", AsSingle, TOutcome::Value, static_cast<double>(3.4e38f)},
    {"3.5e38", AsSingle, TOutcome::Overflow, 0},
    {"-3.5e38", AsSingle, TOutcome::Overflow, 0},
    {std::nullopt, AsDouble, TOutcome::Cast, 0},
    {std::nullopt, AsBoolean, TOutcome::Cast, 0},
  };
  for (const ReadCase& c : cases)
  {
    const std::string label = c.Text.value_or("<null>");
    switch (c.Outcome)
    {
    case TOutcome::Value:
      EXPECT_EQ(c.Read(c.Text), c.Value) << label;
      break;
    case TOutcome::Cast:
      EXPECT_THROW(c.Read(c.Text), EVariantTypeCastError) << label;
      break;
    case TOutcome::Overflow:
      EXPECT_THROW(c.Read(c.Text), EVariantOverflowError) << label;
      break;
    }
  }
  // Kept out of the table because its equality check can never hold for NaN.
  EXPECT_TRUE(std::isnan(XMLToDouble(std::string("NaN"))));
}

TEST(XMLValue, ErrorsNameBothTypesAndShareABase)
{
  // Catching the base class serves cast and overflow errors alike; a read that does not throw
  // yields "no error", which matches none of the expected texts.
  const auto message = [](auto read) {
    try
    {
      read();
    }
    catch (const EVariantError& e)
    {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { XMLToInt64(std::nullopt); }),
            "Variante des Typs (Null) konnte nicht in Typ (Int64) konvertiert werden");
  EXPECT_EQ(message([] { XMLToBoolean(std::string("yes")); }),
            "Variante des Typs (OleStr) konnte nicht in Typ (Boolean) konvertiert werden");
  // The literal is split after \x9C because a hex escape swallows every hex digit that follows,
  // and the next letters, b and e, are such digits.
  EXPECT_EQ(message([] { XMLToInteger(std::string("2147483648")); }),
            "\xC3\x9C" "berlauf bei der Konvertierung einer Variante vom Typ (OleStr) in Typ (Integer)");
  EXPECT_EQ(message([] { XMLToText(std::nullopt); }),
            "Variante des Typs (Null) konnte nicht in Typ (String) konvertiert werden");
}

// A comma-decimal C locale: an installed one, or one compiled for the test.
bool UseCommaLocale()
{
  // A successful setlocale already switches the process; null means the name is not installed, so
  // the next one is tried.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
    if (std::setlocale(LC_NUMERIC, name))
      return true;
  // The process's own folder: it lives until exit, as the locale in use does.
  static const TTempFolder locales("karvona-locales");
  const std::filesystem::path& dir = locales.Dir();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // localedef can return nonzero for mere warnings although it wrote the locale, so only a missing
  // result counts as failure.
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
    return false;
  // Must precede setlocale, which looks up the compiled locale through this path.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(XMLValue, IgnoresTheProcessLocale)
{
  if (!UseCommaLocale())
    GTEST_SKIP() << "no comma-decimal locale available";
  // Proves the comma is in force; otherwise the checks below would pass without testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(XMLToDouble(std::string("1.5")), 1.5);
  EXPECT_THROW(XMLToDouble(std::string("1,5")), EVariantTypeCastError);
  EXPECT_EQ(XMLFromDouble(0.5), "0.5");
  EXPECT_EQ(XMLFromSingle(40.1f), "40.0999984741211");
  // Later tests in the same process would otherwise inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
}

} // namespace
