/*
 * Holds strings in one vector and keeps it in Compare order while the list is sorted. IndexOf and
 * a sorted Add go through Find, which searches by halves when sorted and item by item otherwise,
 * so the order of FItems must match FCaseSensitive. The text setters first parse their input into
 * a separate vector and then hand it to Replace, which installs the items under the list's sorting
 * and duplicate rules.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

namespace
{

bool IsBlank(char c)
{
  // As a plain signed char, a UTF-8 byte of 0x80 or more would be negative and count as blank.
  return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

int TStringList::Compare(std::string_view a, std::string_view b) const
{
  return FCaseSensitive ? a.compare(b) : CompareText(a, b);
}

void TStringList::Sort()
{
  // Stable, so equal items keep the order they were added in.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
}

void TStringList::CheckIndex(int index, int limit) const
{
  // limit is the highest index allowed: Count for Insert, which may append, Count - 1 for access
  // and deletion. An empty list thus gives -1 there and refuses every index.
  if (index < 0 || index > limit)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TStringList::Add(std::string_view item)
{
  if (!FSorted)
  {
    FItems.emplace_back(item);
    return Count() - 1;
  }
  int index = 0;
  if (Find(item, index))
  {
    if (FDuplicates == TDuplicates::dupIgnore)
      return index;
    if (FDuplicates == TDuplicates::dupError)
      throw EListError("String list does not allow duplicates: \"" + std::string(item) + "\"");
    // Goes past the equal items, so an accepted duplicate lands after the earlier ones, the order
    // a stable sort would give.
    while (index < Count() && Compare(FItems[static_cast<size_t>(index)], item) == 0)
      ++index;
  }
  FItems.emplace(FItems.begin() + index, item);
  return index;
}

void TStringList::Insert(int index, std::string_view item)
{
  if (FSorted)
    throw EListError("Operation not allowed on sorted list");
  CheckIndex(index, Count());
  FItems.emplace(FItems.begin() + index, item);
}

void TStringList::Delete(int index)
{
  CheckIndex(index, Count() - 1);
  FItems.erase(FItems.begin() + index);
}

const std::string& TStringList::operator[](int index) const
{
  CheckIndex(index, Count() - 1);
  return FItems[static_cast<size_t>(index)];
}

int TStringList::IndexOf(std::string_view item) const
{
  int index = 0;
  return Find(item, index) ? index : -1;
}

bool TStringList::Find(std::string_view item, int& index) const
{
  if (FSorted)
  {
    // Needs the items in Compare order; the result is the first item not less than the one sought,
    // which doubles as its insertion point.
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), item,
                                     [this](const std::string& a, std::string_view b) { return Compare(a, b) < 0; });
    index = static_cast<int>(it - FItems.begin());
    return it != FItems.end() && Compare(*it, item) == 0;
  }
  for (index = 0; index < Count(); ++index)
    if (Compare(FItems[static_cast<size_t>(index)], item) == 0)
      return true;
  return false;
}

void TStringList::SetCaseSensitive(bool value)
{
  if (value == FCaseSensitive)
    return;
  FCaseSensitive = value;
  // Another case rule means another order, and the search by halves relies on it. Items that
  // become equal this way are all kept.
  if (FSorted)
    Sort();
}

void TStringList::SetSorted(bool value)
{
  // Items equal to each other stay; the duplicate rule acts only in Add.
  if (value && !FSorted)
    Sort();
  FSorted = value;
}

std::string TStringList::Text() const
{
  std::string text;
  for (const std::string& item : FItems)
  {
    text += item;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text)
{
  // The lines are read before the items change: text may be one of them.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size())
  {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
    {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break: with a, CR, LF, b the CR is at 1 and the next line starts at 3.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  Replace(std::move(lines));
}

void TStringList::Replace(std::vector<std::string> items)
{
  if (!FSorted)
  {
    FItems = std::move(items);
    return;
  }
  // Sorted, through Add into a list of the same settings, so that a refused
  // duplicate leaves this one as it was.
  TStringList built;
  built.FCaseSensitive = FCaseSensitive;
  built.FSorted = true;
  built.FDuplicates = FDuplicates;
  for (const std::string& item : items)
    built.Add(item);
  // Only the items are swapped; the delimiter settings of this list stay as they are.
  FItems.swap(built.FItems);
}

std::string TStringList::Delimited(char delimiter, char quote, bool strict) const
{
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i)
  {
    const std::string& item = FItems[i];
    if (i > 0)
      text += delimiter;
    // An empty item is quoted too, so that a list of one empty item reads
    // back as such.
    const bool quoted = item.empty() || item.find(delimiter) != std::string::npos ||
                        item.find(quote) != std::string::npos ||
                        (!strict && std::any_of(item.begin(), item.end(), IsBlank));
    // With ',' and '"' and not strict, the items a, b c and d"e become a,"b c","d""e".
    if (!quoted)
    {
      text += item;
      continue;
    }
    text += quote;
    for (char c : item)
    {
      if (c == quote)
        text += quote;
      text += c;
    }
    text += quote;
  }
  return text;
}

void TStringList::SetDelimited(std::string_view text, char delimiter, char quote, bool strict)
{
  // The items are read before they replace the list's: text may be one of
  // its strings.
  std::vector<std::string> items;
  size_t pos = 0;
  const auto skipBlanks = [&] {
    if (!strict)
      while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
  };
  const auto readItem = [&] {
    std::string item;
    if (pos < text.size() && text[pos] == quote)
    {
      // A missing closing quote takes the rest of the text.
      for (++pos; pos < text.size(); ++pos)
      {
        if (text[pos] == quote)
        {
          // A doubled quote stands for one: skipping the first lets the line below add the second.
          if (pos + 1 < text.size() && text[pos + 1] == quote)
            ++pos;
          else
          {
            ++pos;
            break;
          }
        }
        item += text[pos];
      }
    }
    // Takes an unquoted item, and also joins what directly follows a closing quote: "a"b reads as
    // ab.
    while (pos < text.size() && text[pos] != delimiter && (strict || !IsBlank(text[pos])))
      item += text[pos++];
    return item;
  };

  skipBlanks();
  while (pos < text.size())
  {
    items.push_back(readItem());
    skipBlanks();
    if (pos == text.size())
      break;
    // Without a delimiter here, blanks alone parted the items and the loop goes on to the next
    // one: a b gives two items.
    if (text[pos] == delimiter)
    {
      ++pos;
      skipBlanks();
      // A delimiter at the end closes one more, empty item.
      if (pos == text.size())
        items.emplace_back();
    }
  }
  Replace(std::move(items));
}

std::string TStringList::DelimitedText() const
{
  return Delimited(FDelimiter, FQuoteChar, FStrictDelimiter);
}

void TStringList::SetDelimitedText(std::string_view text)
{
  SetDelimited(text, FDelimiter, FQuoteChar, FStrictDelimiter);
}

std::string TStringList::CommaText() const
{
  return Delimited(',', '"', false);
}

void TStringList::SetCommaText(std::string_view text)
{
  SetDelimited(text, ',', '"', false);
}
