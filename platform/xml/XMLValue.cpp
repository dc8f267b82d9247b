/*
 * Converts node text to numbers and Booleans and writes such values back as text. Typed reads
 * reject null and trim the text, then hand it to a parser that reports success, not a number or
 * overflow without throwing. The callers turn that outcome into a cast or overflow error naming
 * the target type, and the narrower targets add their own range check. Writing a floating-point
 * value first finds its significant digits and decimal exponent, then lays them out in fixed or
 * exponent notation. No state is kept between calls.
 */
#include "platform/xml/XMLValue.h"

#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLErrors.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace
{

constexpr std::string_view kNullType = "Null";
constexpr std::string_view kTextType = "OleStr";

// Does not return, so callers may end on it without a return value. Reading "abc" as Int64 names
// OleStr as the source type, a null value names Null.
[[noreturn]] void CastError(std::string_view from, std::string_view to)
{
  throw EVariantTypeCastError("Variante des Typs (" + std::string(from) +
                              ") konnte nicht in Typ (" + std::string(to) +
                              ") konvertiert werden");
}

[[noreturn]] void OverflowError(std::string_view to)
{
  // The literal is split after \x9C because a hex escape swallows every hex digit that follows,
  // and the "b" and "e" of the next word are such digits.
  throw EVariantOverflowError("\xC3\x9C" "berlauf bei der Konvertierung einer Variante vom Typ (" +
                              std::string(kTextType) + ") in Typ (" + std::string(to) + ")");
}

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives a view into s, so " 12\n" becomes "12" without a copy. Text of nothing but whitespace
// becomes empty.
std::string_view Trim(std::string_view s)
{
  while (!s.empty() && IsXMLSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsXMLSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// Text of a typed read: null raises the cast error naming the target.
std::string_view TypedText(const TXMLNodeValue& value, std::string_view to)
{
  if (!value)
    CastError(kNullType, to);
  // The view points into value and is valid only as long as that is. Empty text is not null: it
  // passes here and fails in the parser as not a number.
  return Trim(*value);
}

enum class TIntParse { Ok, NotANumber, Overflow };

// Decimal with optional sign, or with allowHex the forms "$1F", "x1F",
// "0x1F" (any case) whose value must fit into 32 bits; the sign applies after.
// The result is exact in 64 bits or reported as overflow.
TIntParse ParseInteger(std::string_view s, bool allowHex, int64_t& out, bool& wasHex)
{
  wasHex = false;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-'))
  {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (allowHex)
  {
    // The length tests demand a digit position after the prefix. A lone "0x" or "$" therefore
    // stays decimal and is rejected by the character check below. The sign is already gone, so
    // "-$10" gives -16.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
      s.remove_prefix(2), base = 16;
    else if (s.size() > 1 && (s[0] == '$' || s[0] == 'x' || s[0] == 'X'))
      s.remove_prefix(1), base = 16;
  }
  if (s.empty())
    return TIntParse::NotANumber;
  // Checked before from_chars, which would report a too long number with trailing junk, such as
  // "99999999999999999999x", as out of range instead of as not a number.
  for (char c : s)
  {
    const bool digit = c >= '0' && c <= '9';
    const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(base == 16 && hexDigit))
      return TIntParse::NotANumber;
  }
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec == std::errc::result_out_of_range)
    return TIntParse::Overflow;
  if (ec != std::errc() || ptr != s.data() + s.size())
    return TIntParse::NotANumber;
  if (base == 16)
  {
    wasHex = true;
    // The limit applies to the magnitude, before the sign: "$FFFFFFFF" passes and "$100000000"
    // overflows.
    if (magnitude > 0xFFFFFFFFull)
      return TIntParse::Overflow;
  }
  if (negative)
  {
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus sign only.
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
      return TIntParse::Overflow;
    // Subtracting in unsigned arithmetic wraps instead of overflowing, so the smallest int64_t is
    // reached without negating a signed value it has no positive counterpart for.
    out = magnitude == 0 ? 0 : static_cast<int64_t>(0 - magnitude);
  }
  else
  {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return TIntParse::Overflow;
    out = static_cast<int64_t>(magnitude);
  }
  return TIntParse::Ok;
}

// Integer read shared by every integer kind: number, then the Boolean words.
int64_t ReadInteger(const TXMLNodeValue& value, std::string_view to, bool allowHex, bool& wasHex)
{
  const std::string_view s = TypedText(value, to);
  int64_t result = 0;
  switch (ParseInteger(s, allowHex, result, wasHex))
  {
  case TIntParse::Ok:
    return result;
  case TIntParse::Overflow:
    OverflowError(to);
  case TIntParse::NotANumber:
    break;
  }
  wasHex = false;
  if (SameText(s, "true"))
    return 1;
  if (SameText(s, "false"))
    return 0;
  // Fractions end here as well: "1.5" is a cast error and is not rounded.
  CastError(kTextType, to);
}

enum class TFloatParse { Ok, NotANumber, Overflow };

// xs:double lexical forms: "." as decimal point, optional exponent, and the
// words NaN, INF, -INF. No other separator is accepted.
TFloatParse ParseDouble(std::string_view s, double& out)
{
  if (s == "NaN")
    return out = std::numeric_limits<double>::quiet_NaN(), TFloatParse::Ok;
  if (s == "INF" || s == "+INF")
    return out = std::numeric_limits<double>::infinity(), TFloatParse::Ok;
  if (s == "-INF")
    return out = -std::numeric_limits<double>::infinity(), TFloatParse::Ok;

  bool negative = false;
  // from_chars takes no plus sign, so the sign is cut off here and applied to the result. A second
  // sign leaves no mantissa digits and is rejected.
  if (!s.empty() && (s.front() == '+' || s.front() == '-'))
  {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Validate the shape ourselves: from_chars would also take "inf", "nan(...)".
  size_t i = 0, mantissaDigits = 0;
  size_t pointAt = std::string_view::npos, firstNonZero = std::string_view::npos;
  // Stops at the first character that cannot belong to the mantissa, a second point included:
  // "1.2.3" stops at the second point and fails the exponent test. ".5" and "5." both pass, as one
  // digit on either side is enough.
  for (; i < s.size(); ++i)
  {
    const char c = s[i];
    if (c >= '0' && c <= '9')
    {
      ++mantissaDigits;
      if (c != '0' && firstNonZero == std::string_view::npos)
        firstNonZero = i;
    }
    else if (c == '.' && pointAt == std::string_view::npos)
      pointAt = i;
    else
      break;
  }
  if (mantissaDigits == 0)
    return TFloatParse::NotANumber;
  // Without a point, it counts as standing right after the last digit, at index 3 for "120".
  if (pointAt == std::string_view::npos)
    pointAt = i;
  int64_t exponent = 0;
  if (i < s.size())
  {
    if (s[i] != 'e' && s[i] != 'E')
      return TFloatParse::NotANumber;
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-'))
      ++j;
    if (j == s.size())
      return TFloatParse::NotANumber;
    int64_t e = 0;
    for (size_t k = j; k < s.size(); ++k)
    {
      if (s[k] < '0' || s[k] > '9')
        return TFloatParse::NotANumber;
      // Stops growing at seven digits so that a long exponent cannot overflow e, while the loop
      // still checks the remaining characters. Only the range decision below uses e; from_chars
      // reads the exponent itself.
      if (e < 1000000)
        e = e * 10 + (s[k] - '0');
    }
    exponent = s[i + 1] == '-' ? -e : e;
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range)
  {
    // Too small rounds to zero; too large does not fit. The decimal exponent
    // of the first significant digit tells which.
    if (firstNonZero == std::string_view::npos)
      return out = negative ? -0.0 : 0.0, TFloatParse::Ok;
    // The power of ten of the first nonzero digit: 2 for "123.4" (3 - 0 - 1) and -3 for "0.005" (1
    // - 4). So "123e-400" gives 2 - 400 = -398 and becomes zero, while "0.005e400" gives 397 and
    // overflows.
    const int64_t lead = pointAt > firstNonZero ? static_cast<int64_t>(pointAt - firstNonZero) - 1
                                                : static_cast<int64_t>(pointAt) - static_cast<int64_t>(firstNonZero);
    if (exponent + lead < 0)
      return out = negative ? -0.0 : 0.0, TFloatParse::Ok;
    return TFloatParse::Overflow;
  }
  if (ec != std::errc() || ptr != s.data() + s.size())
    return TFloatParse::NotANumber;
  out = negative ? -v : v;
  return TFloatParse::Ok;
}

double ReadDouble(const TXMLNodeValue& value, std::string_view to)
{
  double result = 0;
  switch (ParseDouble(TypedText(value, to), result))
  {
  case TFloatParse::Ok:
    return result;
  case TFloatParse::Overflow:
    OverflowError(to);
  case TFloatParse::NotANumber:
    break;
  }
  CastError(kTextType, to);
}

// Lays out significant digits as the writers demand: fixed notation for
// decimal exponents -4 to 14, otherwise "d.dddE[-]x".
std::string Layout(bool negative, std::string digits, int exponent)
{
  // Trailing zeros go, but one digit stays. Zeros needed before the point come back below: "120"
  // with exponent 2 shrinks to "12" and gets one zero again.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 15)
  {
    if (exponent < 0)
    {
      out += "0.";
      // Digits "5" with exponent -3 get two zeros after the point: "0.005".
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    else if (static_cast<size_t>(exponent) + 1 >= digits.size())
    {
      out += digits;
      out.append(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
    }
    else
    {
      // The point falls after exponent + 1 digits: "12345" with exponent 2 gives "123.45".
      out += digits.substr(0, static_cast<size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exponent) + 1);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1)
  {
    out += '.';
    out += digits.substr(1);
  }
  out += 'E';
  // The exponent has neither a plus sign nor padding: "1E15", "1.5E-7".
  out += std::to_string(exponent);
  return out;
}

// The digits and decimal exponent of value rounded to `precision` digits.
void Digits(double value, int precision, std::string& digits, int& exponent)
{
  char buf[64];
  // Scientific form puts one digit before the point, hence precision - 1 after it. For 1234.5 at
  // 15 digits the text is "1.23450000000000e+03", which yields exponent 3. The value must be
  // finite, since "inf" and "nan" contain no exponent to find.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                                 precision - 1);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e))
    if (c != '.')
      digits += c;
  exponent = std::stoi(std::string(text.substr(e + 1)));
}

std::string SpecialText(double value)
{
  // NaN must be tested first: it compares false with everything and would come out as "-INF".
  if (std::isnan(value))
    return "NaN";
  return value > 0 ? "INF" : "-INF";
}

} // namespace

std::string XMLToText(const TXMLNodeValue& value)
{
  if (!value)
    CastError(kNullType, "String");
  // Returned as it stands, untrimmed, unlike the text of the typed reads.
  return *value;
}

int64_t XMLToInt64(const TXMLNodeValue& value)
{
  bool hex = false;
  return ReadInteger(value, "Int64", false, hex);
}

uint32_t XMLToUInt32(const TXMLNodeValue& value)
{
  bool hex = false;
  // Read as the Int64 conversion does (its message names Int64), then
  // range-checked instead of cut to the low 32 bits.
  const int64_t v = ReadInteger(value, "Int64", true, hex);
  // Files written with negative text keep their 32 bits.
  if (v >= -2147483648LL && v < 0)
    return static_cast<uint32_t>(v + 4294967296LL);
  // Small negatives have been mapped by now, -1 to 4294967295. What remains to refuse lies below
  // -2147483648 or above 4294967295.
  if (v < 0 || v > 4294967295LL)
    OverflowError("LongWord");
  return static_cast<uint32_t>(v);
}

int32_t XMLToInteger(const TXMLNodeValue& value)
{
  bool hex = false;
  int64_t v = ReadInteger(value, "Integer", true, hex);
  if (hex)
  {
    // A hexadecimal value gives its 32 bits as the signed result.
    const bool negative = v < 0;
    // Nothing is lost here, as ParseInteger limits hexadecimal magnitudes to 32 bits. "$FFFFFFFF"
    // becomes -1 and "-$FFFFFFFF" becomes 1, while the decimal 4294967295 skips this branch and
    // overflows below.
    const uint32_t bits = static_cast<uint32_t>(negative ? -v : v);
    const int64_t signedBits = static_cast<int32_t>(bits);
    v = negative ? -signedBits : signedBits;
  }
  // Also catches "-$80000000", whose negated bits give 2147483648, one more than int32_t holds.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    OverflowError("Integer");
  return static_cast<int32_t>(v);
}

int16_t XMLToInt16(const TXMLNodeValue& value)
{
  bool hex = false;
  // Hexadecimal is off for this type, so "$10" is a cast error.
  const int64_t v = ReadInteger(value, "SmallInt", false, hex);
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    OverflowError("SmallInt");
  return static_cast<int16_t>(v);
}

uint8_t XMLToUInt8(const TXMLNodeValue& value)
{
  bool hex = false;
  const int64_t v = ReadInteger(value, "Byte", false, hex);
  if (v < 0 || v > 255)
    OverflowError("Byte");
  return static_cast<uint8_t>(v);
}

bool XMLToBoolean(const TXMLNodeValue& value)
{
  const std::string_view s = TypedText(value, "Boolean");
  if (SameText(s, "true"))
    return true;
  if (SameText(s, "false"))
    return false;
  double number = 0;
  // After the words, a number counts by being nonzero: "0.0" is false, "2" and "-1" are true.
  if (ParseDouble(s, number) != TFloatParse::NotANumber)
    return number != 0;
  CastError(kTextType, "Boolean");
}

double XMLToDouble(const TXMLNodeValue& value) { return ReadDouble(value, "Double"); }

float XMLToSingle(const TXMLNodeValue& value)
{
  // Infinities and NaN pass the check below and stay what they are; a finite "1e39" fits a double
  // but not a float and overflows.
  const double v = ReadDouble(value, "Single");
  // Narrowing a finite value beyond the float range is undefined behaviour.
  if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
    OverflowError("Single");
  return static_cast<float>(v);
}

std::string XMLFromInt64(int64_t value) { return std::to_string(value); }

std::string XMLFromUInt32(uint32_t value) { return std::to_string(value); }

std::string XMLFromBoolean(bool value) { return value ? "true" : "false"; }

std::string XMLFromDouble(double value)
{
  if (!std::isfinite(value))
    return SpecialText(value);
  if (value == 0)
    return std::signbit(value) ? "-0" : "0";
  std::string digits;
  int exponent = 0;
  // Takes the first precision whose text reads back as the same double; 17 digits are enough for
  // any. 0.1 is done at 15, whereas the sum 0.1 + 0.2 needs 17 and gives "0.30000000000000004".
  for (int precision = 15; precision <= 17; ++precision)
  {
    Digits(value, precision, digits, exponent);
    const std::string candidate = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    double back = 0;
    std::from_chars(candidate.data(), candidate.data() + candidate.size(), back);
    // The candidate carries no sign, so it is compared with the magnitude; Layout adds the sign.
    if (back == std::fabs(value))
      break;
  }
  return Layout(std::signbit(value), digits, exponent);
}

std::string XMLFromSingle(float value)
{
  const double wide = value;
  if (!std::isfinite(wide))
    return SpecialText(wide);
  if (wide == 0)
    return std::signbit(wide) ? "-0" : "0";
  std::string digits;
  int exponent = 0;
  // Fifteen digits of the widened value identify any float, so no search is needed. They also show
  // the float's own rounding: 0.1f is written as "0.100000001490116".
  Digits(wide, 15, digits, exponent);
  return Layout(std::signbit(wide), digits, exponent);
}
