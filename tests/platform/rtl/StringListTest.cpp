/*
 * Exercises a string list as a text parser and as an ordered container. The first tests fill lists
 * from line and delimited text in strict and loose mode and check that written text parses back to
 * the same items. The later ones cover sorting, the treatment of duplicates, case sensitivity and
 * index checks. Items and ListOf convert between lists and plain vectors, so whole contents are
 * compared at once.
 */
#include "platform/rtl/StringList.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using TItems = std::vector<std::string>;

TItems Items(const TStringList& list)
{
  return TItems(list.begin(), list.end());
}

// Builds through Add on an unsorted list, so order, duplicates and empty items are kept.
TStringList ListOf(const TItems& items)
{
  TStringList list;
  for (const std::string& item : items)
    list.Add(item);
  return list;
}

} // namespace

TEST(StringList, LinesAndDelimitedItems)
{
  // Each line is closed by CR LF, the last one included, which is why a final break adds no item
  // when read.
  EXPECT_EQ(ListOf({"a", "b"}).Text(), "a\r\nb\r\n");

  // LF CR counts as two breaks, so "d\n\re" holds an empty line, while CR LF counts as one. Loose
  // mode swallows blanks around a delimiter, but two delimiters in a row still enclose an empty
  // item. Text right after a closing quote joins the item: "d,e"x gives d,ex. A single quote is an
  // ordinary character as long as the quote character is the double one.
  const struct
  {
    const char* Name;
    std::function<void(TStringList&)> Fill;
    TItems Expected;
  } cases[] = {
    {"blank line kept", [](TStringList& l) { l.SetText("a\r\n\r\nb"); }, {"a", "", "b"}},
    {"CR, LF and CR LF", [](TStringList& l) { l.SetText("a\rb\nc\r\nd\n\re"); }, {"a", "b", "c", "d", "", "e"}},
    {"final break adds nothing", [](TStringList& l) { l.SetText("a\r\n"); }, {"a"}},
    {"lone break is one empty line", [](TStringList& l) { l.SetText("\n"); }, {""}},
    {"empty text", [](TStringList& l) { l.SetText(""); }, {}},
    {"strict blank delimiter",
     [](TStringList& l) {
       l.SetDelimiter(' ');
       l.SetStrictDelimiter(true);
       l.SetDelimitedText("GL_A  GL_B");
     },
     {"GL_A", "", "GL_B"}},
    {"strict keeps blanks inside items",
     [](TStringList& l) {
       l.SetStrictDelimiter(true);
       l.SetDelimitedText(" a b ,c,");
     },
     {" a b ", "c", ""}},
    {"loose splits at blanks too", [](TStringList& l) { l.SetDelimitedText("  a b , c,,d "); }, {"a", "b", "c", "", "d"}},
    {"quoted items", [](TStringList& l) { l.SetCommaText(R"("a ""q"" b",'c' , "d,e"x)"); }, {R"(a "q" b)", "'c'", "d,ex"}},
    {"unclosed quote takes the rest", [](TStringList& l) { l.SetCommaText(R"(a,"b c)"); }, {"a", "b c"}},
    {"trailing delimiter gives an empty item", [](TStringList& l) { l.SetCommaText("a, "); }, {"a", ""}},
    {"only blanks", [](TStringList& l) { l.SetCommaText("   "); }, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Name);
    TStringList list;
    // This item must be gone afterwards: the setters replace the content and do not append.
    list.Add("old");
    c.Fill(list);
    EXPECT_EQ(Items(list), c.Expected);
  }

  TStringList extensions;
  extensions.SetDelimiter(' ');
  extensions.SetStrictDelimiter(true);
  extensions.SetDelimitedText("GL_A  GL_B");
  // Lookup ignores case until SetCaseSensitive is called.
  EXPECT_EQ(extensions.IndexOf("gl_a"), 0);
  EXPECT_EQ(extensions.IndexOf("GL_C"), -1);
  extensions.SetCaseSensitive(true);
  EXPECT_EQ(extensions.IndexOf("gl_a"), -1);
}

TEST(StringList, DelimitedTextReadsBack)
{
  // Items that break without quoting: delimiters, quotes, blanks, control characters. A list of
  // one empty item must be written as more than blank text, which would read as no items at all.
  const TItems lists[] = {
    {"a", "b c", "", "d,e", R"(q"uote)", "\"lead", "tab\there", "line\r\nbreak"},
    {""},
    {" ", "x"},
  };
  for (const TItems& items : lists)
  {
    const TStringList source = ListOf(items);
    TStringList comma;
    comma.SetCommaText(source.CommaText());
    EXPECT_EQ(Items(comma), items) << source.CommaText();

    for (const bool strict : {false, true})
    {
      TStringList delimited = source;
      delimited.SetDelimiter(';');
      delimited.SetQuoteChar('\'');
      delimited.SetStrictDelimiter(strict);
      // The copy brings along delimiter, quote character and strictness; with other settings the
      // text would be split differently.
      TStringList back = delimited;
      back.SetDelimitedText(delimited.DelimitedText());
      EXPECT_EQ(Items(back), items) << delimited.DelimitedText();
    }
  }
  EXPECT_EQ(ListOf({"a", "b c", ""}).CommaText(), R"(a,"b c","")");
}

TEST(StringList, SortedListsKeepOrderAndApplyDuplicates)
{
  TStringList list;
  list.SetText("b\nC\na\nB");
  list.SetSorted(true);
  EXPECT_EQ(Items(list), (TItems{"a", "b", "B", "C"})); // stable among equal items

  int index = -1;
  EXPECT_TRUE(list.Find("c", index));
  EXPECT_EQ(index, 3);
  // On a miss the index is where the text would be inserted: "bb" belongs behind "b" and "B" and
  // before "C", so 3.
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 3);

  // With dupIgnore, Add returns the index of the equal item, 1, and keeps its spelling. With
  // dupAccept the new item goes behind its equal, to 2.
  const struct
  {
    TDuplicates Duplicates;
    int AddResult;
    TItems Expected;
  } cases[] = {
    {TDuplicates::dupIgnore, 1, {"a", "b", "d"}},
    {TDuplicates::dupAccept, 2, {"a", "b", "B", "d"}},
  };
  for (const auto& c : cases)
  {
    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetDuplicates(c.Duplicates);
    sorted.Add("d");
    sorted.Add("b");
    sorted.Add("a");
    EXPECT_EQ(sorted.Add("B"), c.AddResult);
    EXPECT_EQ(Items(sorted), c.Expected);
  }
  TStringList strict;
  strict.SetSorted(true);
  strict.SetDuplicates(TDuplicates::dupError);
  strict.Add("x");
  EXPECT_THROW(strict.Add("X"), EListError);
  EXPECT_EQ(strict.Count(), 1);
  // Position 0 would even be right for "a", but a sorted list refuses Insert altogether because it
  // chooses positions itself.
  EXPECT_THROW(strict.Insert(0, "a"), EListError);

  // Switching to case-sensitive order re-sorts: upper case comes first.
  list.SetCaseSensitive(true);
  EXPECT_EQ(Items(list), (TItems{"B", "C", "a", "b"}));
  EXPECT_EQ(list.IndexOf("b"), 3);
  EXPECT_EQ(list.IndexOf("c"), -1);

  // An unsorted list accepts duplicates whatever Duplicates says.
  TStringList unsorted;
  unsorted.SetDuplicates(TDuplicates::dupError);
  unsorted.Add("x");
  EXPECT_EQ(unsorted.Add("x"), 1);
}

TEST(StringList, IndexesAreChecked)
{
  TStringList list = ListOf({"a", "c"});
  list.Insert(1, "b");
  // Inserting at Count is allowed and appends.
  list.Insert(3, "d");
  EXPECT_EQ(Items(list), (TItems{"a", "b", "c", "d"}));
  list.Delete(0);
  EXPECT_EQ(list[0], "b");
  // Three items remain, so 0 to 2 are valid here. Insert also takes 3, hence its own bad value 4
  // below.
  for (int bad : {-1, 3})
  {
    EXPECT_THROW(list[bad], EListError) << bad;
    EXPECT_THROW(list.Delete(bad), EListError) << bad;
  }
  EXPECT_THROW(list.Insert(4, "x"), EListError);
  EXPECT_THROW(list.Insert(-1, "x"), EListError);
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
}
