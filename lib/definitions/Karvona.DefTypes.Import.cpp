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

bool Separates(char c)
{
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x01 && b <= 0x20;
}

// Visits the tokens between characters U+0001 to U+0020 in one pass: at
// each token's start, readPlain(p, end) reads the common form of number from
// p on, leaving p where it stopped, and returns the value or std::nullopt.
// A value whose token ends there goes to accept; for any other token,
// acceptToken gets the whole token as a view into text.
template <class TReadPlain, class TAccept, class TAcceptToken>
void ForEachToken(std::string_view text, TReadPlain&& readPlain, TAccept&& accept, TAcceptToken&& acceptToken)
{
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;)
  {
    while (p != end && Separates(*p))
      ++p;
    if (p == end)
      return;
    const char* const start = p;
    if (const auto value = readPlain(p, end); value && (p == end || Separates(*p)))
    {
      accept(*value);
      continue;
    }
    while (p != end && !Separates(*p))
      ++p;
    acceptToken(std::string_view(start, static_cast<size_t>(p - start)));
  }
}

// The value of at most nine decimal digits after an optional "-", which
// StrToInt gives too for a token of just these; std::nullopt when no digit
// or a tenth one follows. Index lists are long and almost all of their
// tokens are of this kind.
std::optional<int32_t> PlainDecimal(const char*& p, const char* end)
{
  const bool negative = p != end && *p == '-';
  if (negative)
    ++p;
  const char* const first = p;
  int32_t value = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p)
  {
    if (p - first == 9)
      return std::nullopt;
    value = value * 10 + (*p - '0');
  }
  if (p == first)
    return std::nullopt;
  return negative ? -value : value;
}

// A decimal of the plain form [+-]digits[mark digits], mark "." or ",".
struct TPlainDecimal
{
  float Value;
  char Mark; // 0 without one
};

// The value of a plain decimal from p on when double holds its digits (at
// most 2^53) and its scale (at most 22 fraction digits) exactly: one
// division then rounds correctly, so the value is the one TryTextToSingle
// gives for such a token. std::nullopt for any other start. Coordinate
// lists are long and almost all of their tokens are of this kind.
// Inlined into each list reader: it is the whole work of a long list.
[[gnu::always_inline]] inline std::optional<TPlainDecimal> PlainDecimalFloat(const char*& p, const char* end)
{
  static constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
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
  char mark = 0;
  if (p != end && (*p == '.' || *p == ','))
  {
    mark = *p++;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++fractionDigits)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    if (fractionDigits == 0)
      return std::nullopt;
  }
  if (digits + fractionDigits > 19 || mantissa > kExactMantissa || fractionDigits > 22)
    return std::nullopt;
  const double value = static_cast<double>(mantissa) / kExactPowersOfTen[fractionDigits];
  return TPlainDecimal{static_cast<float>(negative ? -value : value), mark};
}

// A float list's token that is no plain decimal; separator is the list's
// decimal separator so far, updated by the token's last "," or ".".
float FloatOfToken(std::string_view token, char& separator)
{
  if (const size_t mark = token.find_last_of(".,"); mark != std::string_view::npos)
    separator = token[mark];
  float value;
  if (TryTextToSingle(token, value, separator))
    return value;
  if (token == "nan")
    return std::bit_cast<float>(0xFFC00000u);
  if (token == "-nan")
    return std::bit_cast<float>(0x7FC00000u);
  return 0;
}

std::string WithSlashes(std::string text)
{
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}
} // namespace

namespace
{
// Hands each value of a float list to sink, in order.
template <class TSink>
void ForEachFloat(std::string_view text, TSink&& sink)
{
  // The last "," or "." met so far, this token's included, is the decimal
  // separator.
  char separator = '.';
  ForEachToken(
    text, [](const char*& p, const char* end) __attribute__((always_inline)) { return PlainDecimalFloat(p, end); },
    [&](const TPlainDecimal& plain) {
      if (plain.Mark)
        separator = plain.Mark;
      sink(plain.Value);
    },
    [&](std::string_view token) { sink(FloatOfToken(token, separator)); });
}
} // namespace

std::vector<float> ParseFloatArray(std::string_view text, int step)
{
  CheckStep(step);
  std::vector<float> values;
  ForEachFloat(text, [&](float value) {
    MakeRoom(values, step);
    values.push_back(value);
  });
  return values;
}

size_t ParseFloatsInto(std::string_view text, std::span<float> first)
{
  size_t count = 0;
  ForEachFloat(text, [&](float value) {
    if (count < first.size())
      first[count] = value;
    ++count;
  });
  return count;
}

std::vector<int32_t> ParseIntegerArray(std::string_view text, int step)
{
  CheckStep(step);
  std::vector<int32_t> values;
  ForEachToken(
    text, [](const char*& p, const char* end) { return PlainDecimal(p, end); },
    [&](int32_t plain) {
      MakeRoom(values, step);
      values.push_back(plain);
    },
    [&](std::string_view token) {
      if (token.find_first_of(".,") != std::string_view::npos)
        throw Exception(Format("unexpected value in integer array string - \"%s\" in \"%s\" found",
                               {std::string(token), std::string(text)}));
      MakeRoom(values, step);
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
