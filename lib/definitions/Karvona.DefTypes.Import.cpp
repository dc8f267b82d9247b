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
    if (const size_t mark = token.find_last_of(".,"); mark != std::string_view::npos)
      separator = token[mark];
    MakeRoom(values, step);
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
    if (token.find_first_of(".,") != std::string_view::npos)
      throw Exception(Format("unexpected value in integer array string - \"%s\" in \"%s\" found",
                             {std::string(token), std::string(text)}));
    MakeRoom(values, step);
    const std::optional<int32_t> plain = PlainDecimal(token);
    values.push_back(plain ? *plain : StrToInt(token));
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
