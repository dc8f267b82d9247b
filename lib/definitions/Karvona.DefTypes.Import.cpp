#include "lib/definitions/Karvona.DefTypes.Import.h"

#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <bit>
#include <algorithm>
#include <optional>

namespace
{
void CheckStep(int step)
{
  if (step <= 0)
    throw EArgumentOutOfRangeException(Format("number list step %d is not positive", {step}));
}

// Room for one more value when the array is full: step more at least, and
// double at least, so a long array is copied a logarithmic number of times
// rather than once every step values.
template <class T>
void MakeRoom(std::vector<T>& values, int step)
{
  if (values.size() == values.capacity())
    values.reserve(std::max(values.size() + static_cast<size_t>(step), 2 * values.size()));
}

// Calls convert with every token between characters U+0001 to U+0020, as
// a view into text: long number lists are not copied character by character.
template <class TConvert>
void ForEachToken(std::string_view text, TConvert&& convert)
{
  const auto separates = [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b >= 0x01 && b <= 0x20;
  };
  const size_t n = text.size();
  size_t i = 0;
  while (i < n)
  {
    while (i < n && separates(text[i]))
      ++i;
    const size_t start = i;
    while (i < n && !separates(text[i]))
      ++i;
    if (i > start)
      convert(text.substr(start, i - start));
  }
}

// The value of a token of at most nine decimal digits after an optional
// "-", which StrToInt would give too; std::nullopt for any other token.
// Index lists are long and almost all of their tokens are of this kind.
std::optional<int32_t> PlainDecimal(std::string_view token)
{
  const bool negative = !token.empty() && token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  if (digits.empty() || digits.size() > 9)
    return std::nullopt;
  int32_t value = 0;
  for (const char c : digits)
  {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The value of a token of the plain decimal form [+-]digits[mark digits],
// mark "." or ",", when double holds its digits (at most 2^53) and its scale
// (at most 22 fraction digits) exactly: one division then rounds correctly,
// so the value is the one TryTextToSingle would give. std::nullopt for any
// other token. Coordinate lists are long and almost all of their tokens are
// of this kind; mark is set to the token's mark when it has one.
std::optional<float> PlainDecimalFloat(std::string_view token, char& mark)
{
  static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
  const char* p = token.data();
  const char* const end = p + token.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+'))
    ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p, ++digits)
    mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
  if (digits == 0)
    return std::nullopt;
  int fractionDigits = 0;
  char tokenMark = 0;
  if (p != end && (*p == '.' || *p == ','))
  {
    tokenMark = *p++;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++fractionDigits)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    if (fractionDigits == 0)
      return std::nullopt;
  }
  if (p != end || digits + fractionDigits > 19 || mantissa > kExactMantissa || fractionDigits > 22)
    return std::nullopt;
  if (tokenMark)
    mark = tokenMark;
  const double value = static_cast<double>(mantissa) / kExactPowersOfTen[fractionDigits];
  return static_cast<float>(negative ? -value : value);
}

std::string WithSlashes(std::string text)
{
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}
} // namespace

std::vector<float> ParseFloatArray(std::string_view text, int step)
{
  CheckStep(step);
  std::vector<float> values;
  // The last "," or "." met so far, this token's included, is the decimal
  // separator.
  char separator = '.';
  ForEachToken(text, [&](std::string_view token) {
    MakeRoom(values, step);
    if (const std::optional<float> plain = PlainDecimalFloat(token, separator))
    {
      values.push_back(*plain);
      return;
    }
    if (const size_t mark = token.find_last_of(".,"); mark != std::string_view::npos)
      separator = token[mark];
    float value;
    if (!TryTextToSingle(token, value, separator))
    {
      if (token == "nan")
        value = std::bit_cast<float>(0xFFC00000u);
      else if (token == "-nan")
        value = std::bit_cast<float>(0x7FC00000u);
      else
        value = 0;
    }
    values.push_back(value);
  });
  return values;
}

std::vector<int32_t> ParseIntegerArray(std::string_view text, int step)
{
  CheckStep(step);
  std::vector<int32_t> values;
  ForEachToken(text, [&](std::string_view token) {
    MakeRoom(values, step);
    if (const std::optional<int32_t> plain = PlainDecimal(token))
    {
      values.push_back(*plain);
      return;
    }
    if (token.find_first_of(".,") != std::string_view::npos)
      throw Exception(Format("unexpected value in integer array string - \"%s\" in \"%s\" found",
                             {std::string(token), std::string(text)}));
    values.push_back(StrToInt(token));
  });
  return values;
}

bool ResolveFilePath(const std::string& baseFolder, std::string& path)
{
  const std::string reference = WithSlashes(path);
  const std::string base = WithSlashes(baseFolder);
  const std::string name = ExtractFileName(reference);
  for (const std::string& candidate : {reference, base + reference, name, base + name})
    if (FileExists(candidate))
    {
      path = candidate;
      return true;
    }
  path = reference;
  return false;
}
