// TStringList: an ordered list of text lines, optionally kept sorted, with
// line-text and delimited-text forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What Add does with a string a sorted list already holds. Unsorted lists
// accept every string.
enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList
{
public:
  using const_iterator = std::vector<std::string>::const_iterator;

  // Returns the index of the new (or, for dupIgnore, the existing) item.
  // dupError raises EListError.
  int Add(std::string_view item);
  // Insertion at a chosen place; raises EListError on a sorted list.
  void Insert(int index, std::string_view item);
  void Delete(int index);
  void Clear() { FItems.clear(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  // A bad index raises EListError.
  const std::string& operator[](int index) const;
  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

  // The index of the first equal item, or -1; equality follows CaseSensitive.
  int IndexOf(std::string_view item) const;
  // True when found; index is the first equal item, or where the item would
  // be inserted (Count for an unsorted list).
  bool Find(std::string_view item, int& index) const;

  // False by default: items compare ignoring ASCII case.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }

  // Every item followed by CR LF. Setting replaces the items with the lines
  // of the text, split at CR LF, CR or LF; a last line without a break
  // counts when it is not empty.
  std::string Text() const;
  void SetText(std::string_view text);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char value) { FDelimiter = value; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }
  // When false, characters <= ' ' separate items as well as the delimiter
  // and are dropped around them; when true only the delimiter does.
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool value) { FStrictDelimiter = value; }

  // Items joined by the delimiter; an item that would not read back as
  // itself is quoted, with quote characters inside it doubled. Setting
  // replaces the items; an item starting with the quote character runs to
  // its closing quote.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  // DelimitedText with ',' and '"', not strict.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

private:
  int Compare(std::string_view a, std::string_view b) const;
  void Sort();
  void CheckIndex(int index, int limit) const;
  std::string Delimited(char delimiter, char quote, bool strict) const;
  void SetDelimited(std::string_view text, char delimiter, char quote, bool strict);
  // The items become items, as Add puts them in a sorted list.
  void Replace(std::vector<std::string> items);

  std::vector<std::string> FItems;
  bool FCaseSensitive = false;
  bool FSorted = false;
  TDuplicates FDuplicates = TDuplicates::dupIgnore;
  char FDelimiter = ',';
  char FQuoteChar = '"';
  bool FStrictDelimiter = false;
};
