/*
 * Turns numbers into text and back: digits come from std::to_chars and are read by
 * std::from_chars, while separators come from a TFormatSettings. Format walks its pattern with
 * TFormatter, which sends floating-point arguments through the helpers that FloatToStr and
 * FormatFloat also use, so special values and rounding agree. Parsing goes through ParseInteger
 * and ParseFloat, which report failure as false; the StrTo functions turn that into EConvertError
 * or a fallback. Overloads without settings read the global FormatSettings, and random draws share
 * the atomic RandSeed.
 */
#include "platform/rtl/TextFormat.h"

#include "platform/rtl/Exceptions.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

TFormatSettings FormatSettings;

TFormatSettings TFormatSettings::Ungrouped()
{
  TFormatSettings settings;
  settings.ThousandSeparator = '\0';
  return settings;
}

namespace
{

bool IsBlank(char c)
{
  // The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative, hence blank, where
  // char is signed.
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

char AsciiUpper(char c)
{
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view TrimLeftView(std::string_view text)
{
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  return text;
}

std::string_view TrimRightView(std::string_view text)
{
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view TrimView(std::string_view text)
{
  return TrimRightView(TrimLeftView(text));
}

std::string_view SpecialText(double value)
{
  // An empty result means a finite value; callers test it before they make digits, as the digit
  // code handles finite numbers only.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "INF" : "-INF";
  return {};
}

// Significant digits of |value| (no trailing zeros) and the decimal exponent
// of the first, rounded to `precision` digits. value is finite and not zero.
void Decompose(double value, int precision, std::string& digits, int& exponent)
{
  std::string buffer(static_cast<size_t>(precision) + 32, '\0');
  // to_chars counts digits after the point, one fewer than the significant ones, so precision must
  // be at least 1. For 1234.5 and precision 15 it writes 1.23450000000000e+03, which gives digits
  // 12345 and exponent 3.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, precision - 1);
  const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  const size_t e = text.find('e');
  digits.assign(1, text[0]);
  // With one digit there is no point, and e stands at 1.
  if (e > 2)
    digits.append(text.substr(2, e - 2));
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+')
    exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
}

// General form with up to `precision` significant digits.
std::string GeneralText(double value, int precision, const TFormatSettings& settings)
{
  if (const std::string_view special = SpecialText(value); !special.empty())
    return std::string(special);
  // Zero is settled here since Decompose expects a nonzero value; -0.0 prints without a sign too.
  if (value == 0)
    return "0";
  std::string digits;
  int exponent = 0;
  Decompose(value, precision, digits, exponent);

  std::string text = value < 0 ? "-" : "";
  const int count = static_cast<int>(digits.size());
  // Plain notation runs from 0.0001 up to precision digits before the separator; with 15, 1E14 is
  // written out and 1E15 is not.
  if (exponent >= -4 && exponent < precision)
  {
    if (exponent >= 0)
    {
      const int whole = exponent + 1;
      // 1234.5 has digits 12345 and exponent 3, so whole is 4: 1234, then 5 after the separator.
      // 1500000 has digits 15 and whole 7, so five zeros fill it up.
      text.append(digits, 0, static_cast<size_t>(std::min(whole, count)));
      if (count < whole)
        text.append(static_cast<size_t>(whole - count), '0');
      else if (count > whole)
      {
        text += settings.DecimalSeparator;
        text.append(digits, static_cast<size_t>(whole));
      }
    }
    else
    {
      text += '0';
      text += settings.DecimalSeparator;
      text.append(static_cast<size_t>(-exponent - 1), '0');
      text += digits;
    }
    return text;
  }
  text += digits[0];
  if (count > 1)
  {
    text += settings.DecimalSeparator;
    text.append(digits, 1);
  }
  text += 'E';
  text += std::to_string(exponent);
  return text;
}

// True when |value| lies exactly halfway between two multiples of
// 10^-decimals. With |value| = M * 2^e and M odd, |value| * 10^decimals =
// M * 5^decimals * 2^(e + decimals), whose fraction is one half exactly
// when e + decimals = -1.
bool IsExactTie(double value, int decimals)
{
  int exp2 = 0;
  const double mantissa = std::frexp(std::fabs(value), &exp2);
  // Scaling by 2^53 makes the mantissa a whole number, as a double has at most 53 significant
  // bits.
  uint64_t m = static_cast<uint64_t>(std::ldexp(mantissa, 53));
  if (m == 0)
    return false;
  const int zeros = std::countr_zero(m);
  // |value| is m * 2^(exp2 - 53), and moving the trailing zeros of m into the exponent leaves M
  // odd. For 0.125 and 2 decimals, exp2 is -2 and zeros is 52: -2 - 53 + 52 + 2 = -1, a tie.
  return exp2 - 53 + zeros + decimals == -1;
}

void GroupThousands(std::string& digits, char separator)
{
  if (separator == '\0')
    return;
  // Works from the right, so an insertion does not shift the places still to come: 1234567 gets
  // separators at 4, then at 1. Stopping at 0 keeps a separator from leading the text.
  for (ptrdiff_t i = static_cast<ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3)
    digits.insert(static_cast<size_t>(i), 1, separator);
}

// Fixed notation with exactly `decimals` digits after the separator. Exact
// ties round away from zero; a result of only zeros carries no sign.
std::string FixedText(double value, int decimals, bool grouped, const TFormatSettings& settings)
{
  if (const std::string_view special = SpecialText(value); !special.empty())
    return std::string(special);
  double magnitude = std::fabs(value);
  // to_chars would round an exact tie to the even digit, 0.125 to 0.12. The next larger double is
  // past the half and gives 0.13. A value such as 1.005 is stored just below its tie and still
  // gives 1.00.
  if (IsExactTie(magnitude, decimals))
    magnitude = std::nextafter(magnitude, std::numeric_limits<double>::infinity());
  // The largest double has 309 digits before the point, so 330 leaves room for them and the point.
  std::string buffer(static_cast<size_t>(decimals) + 330, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::fixed, decimals);
  const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  const size_t point = text.find('.');
  std::string whole(text.substr(0, point));
  if (grouped)
    GroupThousands(whole, settings.ThousandSeparator);
  std::string out;
  // Looks at the rounded text, not the value: -0.004 with 2 decimals is 0.00, without a sign.
  if (std::signbit(value) && text.find_first_not_of("0.") != std::string_view::npos)
    out += '-';
  out += whole;
  if (point != std::string_view::npos)
  {
    out += settings.DecimalSeparator;
    out.append(text.substr(point + 1));
  }
  return out;
}

// Scientific notation d.dddE+ddd with `precision` significant digits.
std::string ScientificText(double value, int precision, const TFormatSettings& settings)
{
  if (const std::string_view special = SpecialText(value); !special.empty())
    return std::string(special);
  std::string buffer(static_cast<size_t>(precision) + 32, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                    std::chars_format::scientific, precision - 1);
  const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
  const size_t e = text.find('e');
  std::string out = std::signbit(value) && value != 0 ? "-" : "";
  for (char c : text.substr(0, e))
    out += c == '.' ? settings.DecimalSeparator : c;
  out += 'E';
  out += text[e + 1];
  std::string_view exp = text.substr(e + 2);
  // to_chars writes at least two exponent digits; three are wanted here, so 1.5e+05 becomes
  // 1.5E+005.
  if (exp.size() < 3)
    out.append(3 - exp.size(), '0');
  out += exp;
  return out;
}

std::string UnsignedText(uint64_t value, int base)
{
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string text(buffer, result.ptr);
  if (base == 16)
    for (char& c : text)
      c = AsciiUpper(c);
  return text;
}

// The value's bits as unsigned, within its own width.
uint64_t BitPattern(const TFormatArg& arg)
{
  if (arg.Kind() == TFormatArg::TKind::Unsigned)
    return arg.Unsigned();
  const uint64_t bits = static_cast<uint64_t>(arg.Signed());
  // Without the narrowing, a 32-bit -1 would be sign-extended and print as sixteen F digits
  // instead of eight.
  return arg.Bits() == 32 ? static_cast<uint32_t>(bits) : bits;
}

size_t CodePoints(std::string_view text)
{
  size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++count;
  return count;
}

// The first `count` code points of text; never splits a UTF-8 sequence.
std::string_view TakeCodePoints(std::string_view text, size_t count)
{
  size_t i = 0;
  // Stops at the lead byte after the last code point wanted, so the continuation bytes of that
  // last one are still taken.
  for (; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count-- == 0)
      break;
  return text.substr(0, i);
}

// Single-use walker over one format string, reading %[index:][-][width][.precision]type. FPos
// advances through the text while Run works. The string view, the argument list and the settings
// reference own nothing, so an object must not outlive the call that supplied them.
class TFormatter
{
public:
  TFormatter(std::string_view format, std::initializer_list<TFormatArg> args,
             const TFormatSettings& settings)
    : FFormat(format), FArgs(args), FSettings(settings)
  {
  }

  std::string Run()
  {
    std::string out;
    size_t next = 0;
    while (FPos < FFormat.size())
    {
      const char c = FFormat[FPos++];
      if (c != '%')
      {
        out += c;
        continue;
      }
      if (Peek() == '%')
      {
        ++FPos;
        out += '%';
        continue;
      }
      // Digits here may be an index or a width; only a colon tells. In %5d the 5 is read, no colon
      // follows, and the position goes back so that it is read again as the width.
      const size_t start = FPos;
      int index = 0;
      if (ReadNumber(index) && Peek() == ':')
      {
        // Later specifiers count on from here: %1:s %s takes arguments 1 and 2.
        next = static_cast<size_t>(index);
        ++FPos;
      }
      else
        FPos = start;
      const bool left = Peek() == '-';
      if (left)
        ++FPos;
      int width = 0;
      ReadNumber(width);
      int precision = -1;
      if (Peek() == '.')
      {
        ++FPos;
        // A point without digits means precision 0, not the default that -1 stands for.
        precision = 0;
        ReadNumber(precision);
      }
      if (FPos >= FFormat.size())
        Fail("ends inside a specifier");
      const char type = LowerAsciiChar(FFormat[FPos++]);
      // Catches an explicit index that is too large as well as too few arguments.
      if (next >= FArgs.size())
        Fail("has no argument " + std::to_string(next));
      std::string text = Convert(type, FArgs.begin()[next], precision, next);
      ++next;
      // Width counts code points, so a two-byte letter takes one place.
      const size_t length = CodePoints(text);
      if (static_cast<size_t>(width) > length)
      {
        const std::string pad(static_cast<size_t>(width) - length, ' ');
        text = left ? text + pad : pad + text;
      }
      out += text;
    }
    return out;
  }

private:
  char Peek() const { return FPos < FFormat.size() ? FFormat[FPos] : '\0'; }

  bool ReadNumber(int& value)
  {
    if (!IsDigit(Peek()))
      return false;
    value = 0;
    while (IsDigit(Peek()))
    {
      value = value * 10 + (FFormat[FPos++] - '0');
      // Checked after each digit, so value stays below a million and the int cannot overflow.
      if (value > 99999)
        Fail("has a width, precision or index out of range");
    }
    return true;
  }

  [[noreturn]] void Fail(const std::string& reason) const
  {
    throw EConvertError("Format \"" + std::string(FFormat) + "\" " + reason);
  }

  [[noreturn]] void Mismatch(char type, size_t index) const
  {
    Fail(std::string("has an argument ") + std::to_string(index) + " that does not match %" + type);
  }

  std::string Convert(char type, const TFormatArg& arg, int precision, size_t index) const
  {
    using K = TFormatArg::TKind;
    const bool integer = arg.Kind() == K::Signed || arg.Kind() == K::Unsigned;
    switch (type)
    {
    case 'd':
    case 'u':
    case 'x':
    {
      if (!integer)
        Mismatch(type, index);
      const bool negative = type == 'd' && arg.Kind() == K::Signed && arg.Signed() < 0;
      // Negated as unsigned, since the lowest 64-bit value has no positive counterpart in int64_t.
      // Only %d shows a sign; %u and %x print the bit pattern, so a 32-bit -1 gives 4294967295 and
      // FFFFFFFF.
      const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(arg.Signed()) : BitPattern(arg);
      std::string digits = UnsignedText(magnitude, type == 'x' ? 16 : 10);
      // Precision is a minimum digit count and the sign comes on top: %.5d of -42 is -00042.
      if (precision > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      return negative ? "-" + digits : digits;
    }
    case 'f':
    case 'n':
    case 'e':
    case 'g':
    {
      double value = 0;
      if (arg.Kind() == K::Float)
        value = arg.Float();
      else if (arg.Kind() == K::Signed)
        value = static_cast<double>(arg.Signed());
      else if (arg.Kind() == K::Unsigned)
        value = static_cast<double>(arg.Unsigned());
      else
        Mismatch(type, index);
      if (type == 'f' || type == 'n')
        return FixedText(value, precision < 0 ? 2 : precision, type == 'n', FSettings);
      // No precision means 15 digits, and 0 is raised to 1 because the digit helpers pass
      // precision - 1 on.
      const int digits = precision <= 0 ? (precision < 0 ? 15 : 1) : precision;
      return type == 'e' ? ScientificText(value, digits, FSettings) : GeneralText(value, digits, FSettings);
    }
    case 's':
      if (arg.Kind() != K::String)
        Mismatch(type, index);
      return std::string(precision < 0 ? arg.String() : TakeCodePoints(arg.String(), static_cast<size_t>(precision)));
    case 'p':
    {
      if (arg.Kind() != K::Pointer)
        Mismatch(type, index);
      std::string digits = UnsignedText(reinterpret_cast<uintptr_t>(arg.Pointer()), 16);
      // 64 bits give at most 16 hex digits, so the count of leading zeros cannot wrap.
      return std::string(16 - digits.size(), '0') + digits;
    }
    default:
      Fail(std::string("has an unknown type %") + type);
    }
  }

  std::string_view FFormat;
  std::initializer_list<TFormatArg> FArgs;
  const TFormatSettings& FSettings;
  size_t FPos = 0;
};

// Integer text: optional sign, then decimal digits or hex digits after "$"
// or "0x". Unsigned hex may use the full bit pattern of the width.
bool ParseInteger(std::string_view text, int bits, int64_t& value)
{
  text = TrimView(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
  {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$')
  {
    base = 16;
    text.remove_prefix(1);
  }
  else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
  {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The whole text must be used up: 12a fails, and so does a second sign, as from_chars takes no
  // minus for an unsigned type.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
    return false;
  const uint64_t signedLimit = uint64_t(1) << (bits - 1);
  if (negative)
  {
    // The negative side reaches one further than the positive: -2147483648 fits 32 bits while
    // 2147483648 does not.
    if (magnitude > signedLimit)
      return false;
    value = static_cast<int64_t>(0 - magnitude);
    return true;
  }
  // Shifting by 64 would be undefined, so the full 64-bit mask is written out.
  const uint64_t limit = base == 16 ? (bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1) : signedLimit - 1;
  if (magnitude > limit)
    return false;
  // Goes through uint32_t to int32_t, so a 32-bit $FFFFFFFF comes back as -1 and not as
  // 4294967295.
  value = bits == 32 ? static_cast<int32_t>(static_cast<uint32_t>(magnitude)) : static_cast<int64_t>(magnitude);
  return true;
}

// Decimal order of magnitude of a plain number text ("123.4e5" gives 7),
// used to tell underflow from overflow when from_chars reports the range.
long long DecimalOrder(std::string_view number)
{
  const size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos)
  {
    std::string_view exp = number.substr(e + 1);
    const bool negative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-'))
      exp.remove_prefix(1);
    // An exponent too long even for long long becomes a huge one; the maximum of int leaves room
    // for the digit counts added below.
    if (std::from_chars(exp.data(), exp.data() + exp.size(), exponent).ec != std::errc())
      exponent = std::numeric_limits<int>::max();
    if (negative)
      exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const size_t firstWhole = whole.find_first_not_of('0');
  if (firstWhole != std::string_view::npos)
    return exponent + static_cast<long long>(whole.size() - firstWhole) - 1;
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // 0.00123e-400 gives -400 - 2 - 1 = -403. A nonzero digit must exist, which holds for a number
  // that is out of range.
  return exponent - static_cast<long long>(fraction.find_first_not_of('0')) - 1;
}

bool ParseFloat(std::string_view text, const TFormatSettings& settings, double& value)
{
  text = TrimView(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
  {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (SameText(text, "INF"))
  {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameText(text, "NAN") && !negative)
  {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // from_chars would itself accept a minus or a word such as infinity, so the first character must
  // be a digit or the separator: --5 stops here.
  if (text.empty() || !(IsDigit(text.front()) || text.front() == settings.DecimalSeparator))
    return false;
  // from_chars reads "." only: swap in the settings' separator, refuse a
  // literal "." that the settings do not use.
  std::string number(text);
  for (char& c : number)
  {
    if (c == '.' && settings.DecimalSeparator != '.')
      return false;
    if (c == settings.DecimalSeparator)
      c = '.';
  }
  double parsed = 0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), parsed,
                                      std::chars_format::general);
  if (result.ptr != number.data() + number.size())
    return false;
  if (result.ec == std::errc::result_out_of_range)
  {
    // from_chars reports both ends of the range alike: 1e400 has order 400 and is refused, 1e-400
    // has order -400 and becomes 0.
    if (DecimalOrder(number) >= 0)
      return false;
    parsed = 0; // underflow: too small for a double
  }
  else if (result.ec != std::errc())
    return false;
  value = negative ? -parsed : parsed;
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view text)
{
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

uint64_t MixBits(uint64_t x)
{
  // XOR with a shifted copy and products with odd factors can be undone, so different states give
  // different results while high bits are spread into the low ones.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t NextRandom()
{
  uint64_t state = RandSeed.load(std::memory_order_relaxed);
  uint64_t next = 0;
  // A failed exchange loads the current seed into state and next is computed again from it, so two
  // threads do not use up the same step. Relaxed order is enough because no other data is
  // published through the seed.
  do
    next = state * 6364136223846793005ull + 1442695040888963407ull;
  while (!RandSeed.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return MixBits(next);
}

} // namespace

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args)
{
  return Format(format, args, FormatSettings);
}

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings)
{
  return TFormatter(format, args, settings).Run();
}

std::string FloatToStr(double value)
{
  return FloatToStr(value, FormatSettings);
}

std::string FloatToStr(double value, const TFormatSettings& settings)
{
  return GeneralText(value, 15, settings);
}

std::string FloatToStr(float value)
{
  // Widened first, so the float's own error shows: 0.1f gives 0.100000001490116.
  return FloatToStr(static_cast<double>(value), FormatSettings);
}

std::string FloatToStr(float value, const TFormatSettings& settings)
{
  return FloatToStr(static_cast<double>(value), settings);
}

std::string FormatFloat(std::string_view pattern, double value)
{
  return FormatFloat(pattern, value, FormatSettings);
}

// The pattern is reduced to counts, FixedText rounds the value to that many decimals, and the text
// is then trimmed, padded and grouped. With "," and "." as separators, #,##0.00 turns 1234.5 into
// 1,234.50, and 0.## turns it into 1234.5, as the second decimal is an optional zero.
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings)
{
  int wholeDigits = 0;
  int wholeZeros = 0;
  int decimals = 0;
  int requiredDecimals = 0;
  bool grouped = false;
  bool afterPoint = false;
  for (char c : pattern)
  {
    if (c == '.' && !afterPoint)
      afterPoint = true;
    else if (c == ',' && !afterPoint)
      grouped = true;
    else if (c == '0' || c == '#')
    {
      if (!afterPoint)
      {
        // Only the test for a pattern without digits uses this count; a value with more whole
        // digits than the pattern is printed in full.
        ++wholeDigits;
        wholeZeros += c == '0';
      }
      else
      {
        ++decimals;
        if (c == '0')
          requiredDecimals = decimals;
      }
    }
    else
      throw EConvertError("Float pattern \"" + std::string(pattern) + "\" is not supported");
  }
  if (wholeDigits + decimals == 0)
    throw EConvertError("Float pattern \"" + std::string(pattern) + "\" has no digit");
  if (!SpecialText(value).empty())
    return std::string(SpecialText(value));

  TFormatSettings plain = settings;
  // With a known point the split below works for whatever separator the caller has; that one goes
  // in at the end.
  plain.DecimalSeparator = '.';
  std::string text = FixedText(value, decimals, false, plain);
  const bool negative = text.front() == '-';
  if (negative)
    text.erase(0, 1);
  const size_t point = text.find('.');
  std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  while (static_cast<int>(fraction.size()) > requiredDecimals && fraction.back() == '0')
    fraction.pop_back();
  // A pattern without a 0 before the point drops a lone zero there: #.## writes 0.5 as .5 with a
  // point as separator.
  if (whole == "0" && wholeZeros == 0)
    whole.clear();
  // Padding comes before grouping, so 0,000 writes 7 as 0,007 when the thousand separator is a
  // comma.
  if (static_cast<int>(whole.size()) < wholeZeros)
    whole.insert(0, static_cast<size_t>(wholeZeros) - whole.size(), '0');
  if (grouped)
    GroupThousands(whole, settings.ThousandSeparator);
  std::string out = negative ? "-" : "";
  out += whole;
  if (!fraction.empty())
  {
    out += settings.DecimalSeparator;
    out += fraction;
  }
  // #.## leaves nothing of a zero value, which still has to show as 0.
  return out.empty() || out == "-" ? "0" : out;
}

std::string IntToStr(int64_t value)
{
  return std::to_string(value);
}

std::string IntToHex(uint64_t value, int digits)
{
  std::string text = UnsignedText(value, 16);
  if (digits > static_cast<int>(text.size()))
    text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return text;
}

std::string IntToHex(int64_t value, int digits)
{
  return IntToHex(static_cast<uint64_t>(value), digits);
}

std::string IntToHex(uint32_t value, int digits)
{
  return IntToHex(static_cast<uint64_t>(value), digits);
}

std::string IntToHex(int32_t value, int digits)
{
  // Goes through uint32_t, so -1 gives FFFFFFFF; a direct cast to 64 bits would give sixteen F
  // digits.
  return IntToHex(static_cast<uint64_t>(static_cast<uint32_t>(value)), digits);
}

bool TryStrToInt(std::string_view text, int32_t& value)
{
  int64_t parsed = 0;
  if (!ParseInteger(text, 32, parsed))
    return false;
  // Written only on success; a failed parse leaves the caller's value alone.
  value = static_cast<int32_t>(parsed);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
  return ParseInteger(text, 64, value);
}

int32_t StrToInt(std::string_view text)
{
  int32_t value = 0;
  if (!TryStrToInt(text, value))
    RaiseNotInteger(text);
  return value;
}

int64_t StrToInt64(std::string_view text)
{
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    RaiseNotInteger(text);
  return value;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback)
{
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

int64_t StrToInt64Def(std::string_view text, int64_t fallback)
{
  int64_t value = 0;
  return TryStrToInt64(text, value) ? value : fallback;
}

bool TryStrToFloat(std::string_view text, double& value)
{
  return ParseFloat(text, FormatSettings, value);
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings)
{
  return ParseFloat(text, settings, value);
}

double StrToFloat(std::string_view text)
{
  return StrToFloat(text, FormatSettings);
}

double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
  double value = 0;
  if (!ParseFloat(text, settings, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return value;
}

double StrToFloatDef(std::string_view text, double fallback)
{
  return StrToFloatDef(text, fallback, FormatSettings);
}

double StrToFloatDef(std::string_view text, double fallback, const TFormatSettings& settings)
{
  double value = 0;
  return ParseFloat(text, settings, value) ? value : fallback;
}

int64_t Round(double value)
{
  const double below = std::floor(value);
  const double fraction = value - below; // exact for every finite double
  double rounded = below;
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5, below is -3, which is
  // odd, so the result is -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0))
    rounded = below + 1;
  // NaN fails both comparisons.
  if (!(rounded >= -0x1p63 && rounded < 0x1p63))
    throw EInvalidOp("Invalid floating point operation: " + FloatToStr(value) + " does not round to a 64-bit integer");
  return static_cast<int64_t>(rounded);
}

int HexDigitValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string UpperCase(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    c = AsciiUpper(c);
  return out;
}

std::string LowerCase(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    c = LowerAsciiChar(c);
  return out;
}

int CompareText(std::string_view a, std::string_view b)
{
  const size_t count = std::min(a.size(), b.size());
  for (size_t i = 0; i < count; ++i)
  {
    // Compared as unsigned, bytes of 0x80 and more come after ASCII. Folding to upper case puts
    // the characters between Z and a, such as _, after the letters.
    const auto x = static_cast<unsigned char>(AsciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && CompareText(a, b) == 0;
}

std::string Trim(std::string_view text)
{
  return std::string(TrimView(text));
}

std::string TrimLeft(std::string_view text)
{
  return std::string(TrimLeftView(text));
}

std::string TrimRight(std::string_view text)
{
  return std::string(TrimRightView(text));
}

// The state shared by the random draws. From its start value 0, the same sequence comes out in
// each run until Randomize or a caller sets another.
std::atomic<uint64_t> RandSeed{0};

void Randomize()
{
  std::random_device device;
  // One call yields 32 bits, so two fill the seed; the clock still varies it where the device
  // repeats its values.
  const uint64_t entropy = (static_cast<uint64_t>(device()) << 32) ^ device();
  RandSeed = entropy ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

int64_t Random(int64_t range)
{
  // Returns before a draw, so the seed does not move.
  if (range <= 0)
    return 0;
  // The high half of a 64 x 64-bit product maps the draw onto [0, range).
  const unsigned __int128 product = static_cast<unsigned __int128>(NextRandom()) * static_cast<uint64_t>(range);
  // The draw is below 2^64, so the result stays below range: with range 6, a draw of 2^63 gives 3.
  return static_cast<int64_t>(product >> 64);
}

double Random()
{
  // The 53 bits kept are what a double holds exactly, so the result can be 0 but never reaches 1.
  return static_cast<double>(NextRandom() >> 11) * 0x1p-53;
}
