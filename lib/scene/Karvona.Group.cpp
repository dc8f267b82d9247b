/*
 * Keeps a group node's authoring values, copies them from and to a TGroupDef after the transform's
 * own step, and converts its timestamp between text and TDateTime. Text that the general date
 * parser refuses goes to a hand-written US parser, which walks the string with one shared position
 * that each helper moves forward.
 */
#include "lib/scene/Karvona.Group.h"

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "platform/fmx/FieldTable.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cctype>
#include <string_view>

namespace
{
// Reads 1 to maxDigits decimal digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, int& value)
{
  // Without a digit at pos it fails and leaves pos alone. Digits beyond maxDigits stay unread, so
  // a five-digit year fails at the next expected character.
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && pos - start < maxDigits && std::isdigit(static_cast<unsigned char>(text[pos])))
    value = value * 10 + (text[pos++] - '0');
  return pos > start;
}

bool Expect(std::string_view text, size_t& pos, char c)
{
  if (pos >= text.size() || text[pos] != c)
    return false;
  ++pos;
  return true;
}
} // namespace

bool TryUsDateTimeToDateTime(const std::string& text, TDateTime& value)
{
  const std::string_view t = text;
  size_t pos = 0;
  int month, day, year;
  if (!ReadNumber(t, pos, 2, month) || !Expect(t, pos, '/') || !ReadNumber(t, pos, 2, day) ||
      !Expect(t, pos, '/') || !ReadNumber(t, pos, 4, year))
    return false;
  int hour = 0, minute = 0, second = 0;
  // A date alone is complete here and keeps midnight.
  if (pos < t.size())
  {
    if (!Expect(t, pos, ' ') || !ReadNumber(t, pos, 2, hour) || !Expect(t, pos, ':') ||
        !ReadNumber(t, pos, 2, minute))
      return false;
    if (pos < t.size() && t[pos] == ':' && (!Expect(t, pos, ':') || !ReadNumber(t, pos, 2, second)))
      return false;
    if (pos < t.size())
    {
      if (!Expect(t, pos, ' '))
        return false;
      const std::string marker = UpperCase(t.substr(pos));
      // With a marker the hour must be 1 to 12; without one it is taken as a 24-hour value.
      if ((marker != "AM" && marker != "PM") || hour < 1 || hour > 12)
        return false;
      // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
      hour = hour % 12 + (marker == "PM" ? 12 : 0);
      pos = t.size();
    }
  }
  try
  {
    // Also serves as the range check: month 13 or February 30 raises EConvertError, which turns
    // into false. value is written nowhere else, so a failed parse leaves it unchanged.
    value = EncodeDateTime(year, month, day, hour, minute, second, 0);
  }
  catch (const EConvertError&)
  {
    return false;
  }
  return true;
}

std::string TKarvonaGroup::Timestamp() const
{
  // In this format nn stands for the minutes.
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", FTimestamp);
}

void TKarvonaGroup::SetTimestamp(const std::string& value)
{
  TDateTime parsed = 0;
  // The US form is tried only when the general parser fails, so that parser decides any text both
  // could read.
  if (!TryStrToDateTime(value, parsed) && !TryUsDateTimeToDateTime(value, parsed))
    parsed = 0;
  FTimestamp = parsed;
}

void TKarvonaGroup::LoadFromDefinition(TCustomDef* def)
{
  const TLoading loading(this, def);
  TKarvonaTransform::LoadFromDefinition(def);
  // Asked after the transform step; on a no, neither the fields nor def are touched any more.
  if (!loading.GoesOn())
    return;
  if (auto* group = dynamic_cast<TGroupDef*>(def))
  {
    FAuthor = group->Author;
    FTimestamp = group->Timestamp;
    FVersion = group->Version;
    FLicense = group->License;
    FLink = group->Link;
    FDescr = group->Descr;
  }
}

void TKarvonaGroup::StoreToDefinition(TCustomDef* def)
{
  TKarvonaTransform::StoreToDefinition(def);
  // Any other kind of definition, or null, gets only the transform step.
  if (auto* group = dynamic_cast<TGroupDef*>(def))
  {
    group->Author = FAuthor;
    group->Timestamp = FTimestamp;
    group->Version = FVersion;
    group->License = FLicense;
    group->Link = FLink;
    group->Descr = FDescr;
  }
}

KARVONA_FIELDS(TKarvonaGroup)
{
  fields.Value("FAuthor", &TKarvonaGroup::FAuthor)
    .Value("FTimestamp", &TKarvonaGroup::FTimestamp)
    .Value("FVersion", &TKarvonaGroup::FVersion)
    .Value("FLicense", &TKarvonaGroup::FLicense)
    .Value("FLink", &TKarvonaGroup::FLink)
    .Value("FDescr", &TKarvonaGroup::FDescr)
    .Value("OnPrefabLoaded", &TKarvonaGroup::OnPrefabLoaded)
    .Value("OnPrefabStored", &TKarvonaGroup::OnPrefabStored);
}
