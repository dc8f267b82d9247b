// Every call of the run-time library that copies from an argument into its
// target, given the target itself or a part of it: what the target holds
// afterwards equals what the same call gives for an equal copy of that
// source held elsewhere.
#include "platform/rtl/BinaryIO.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/OwnedOrBorrowed.h"
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One call under test, with the names that identify it in a failure. Run is called once for each
// source and the two descriptions are compared, so a row states no expected value of its own.
struct TRow
{
  const char* Call;
  const char* Source;
  // Builds a fresh target, makes the call with the source taken from the
  // target (false) or from an equal target built beside it (true), and
  // describes what the target holds afterwards.
  std::function<std::string(bool elsewhere)> Run;
};

std::string Describe(const TStringList& list)
{
  // The brackets keep item borders visible: without them the items "a" and "b" would read the same
  // as a single "ab".
  std::string text;
  for (const std::string& item : list)
    text += "[" + item + "]";
  return text;
}

std::string Describe(TMemoryStream& stream)
{
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  // The sum depends on the order of the bytes: 1, 2 gives 1 * 31 + 2 = 33, while 2, 1 gives 63.
  // Unsigned arithmetic wraps around, so long streams are no problem.
  uint32_t sum = 0;
  for (int64_t i = 0; i < stream.Size(); ++i)
    sum = sum * 31 + bytes[i];
  return "size " + std::to_string(stream.Size()) + ", position " + std::to_string(stream.Position()) + ", sum " +
         std::to_string(sum);
}

// A list whose items hold texts the setters read: lines, comma text and
// semicolon-delimited text, each too long to sit inside its string, and
// enough items that adding one moves them.
TStringList TextList(bool sorted = false)
{
  TStringList list;
  list.SetDelimiter(';');
  list.SetStrictDelimiter(true);
  for (const char* item : {"a first line\r\nb second line\nc third line", "p, \"q r\", s, the comma text's last item",
                           "x;y;;z;the delimited text's last item", "1", "2", "3", "4", "5"})
    list.Add(item);
  // Sorting puts the digits before the letters. The three-line text is therefore item 0 of an
  // unsorted list but item 5 of a sorted one, which is why the sorted SetText row reads from[5].
  list.SetSorted(sorted);
  return list;
}

// A stream of more than one copying chunk (64 KiB) of varied bytes.
void Fill(TMemoryStream& stream, int64_t size)
{
  // The size is set before the memory is asked for, since resizing may move the block.
  stream.SetSize(size);
  auto* bytes = static_cast<uint8_t*>(stream.Memory());
  // i * 7 alone repeats every 256 bytes, so a chunk copied from the wrong place could go
  // unnoticed. The slower i / 251 shifts the pattern: byte 0 is 0, byte 256 is 1 and byte 65536 is
  // 5.
  for (int64_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
}

// Wraps a list call into a row. The lambda holds its own copies of act and sorted, because it runs
// after this function has returned.
template <class TCall>
TRow ListRow(const char* call, const char* source, TCall act, bool sorted = false)
{
  return {call, source, [act, sorted](bool elsewhere) {
            // Both lists are built alike in either run, so the only difference is whether act gets
            // the same list twice or two equal ones.
            TStringList list = TextList(sorted), other = TextList(sorted);
            act(list, elsewhere ? other : list);
            return Describe(list);
          }};
}

// The same for a stream call, with the size and starting position chosen by the row.
template <class TCall>
TRow StreamRow(const char* call, const char* source, int64_t size, int64_t position, TCall act)
{
  return {call, source, [act, size, position](bool elsewhere) {
            TMemoryStream stream, other;
            Fill(stream, size);
            Fill(other, size);
            // The source gets the same position as the target, because a call may read from there;
            // otherwise the two runs would differ for a reason other than shared memory.
            stream.SetPosition(position);
            other.SetPosition(position);
            act(stream, elsewhere ? other : stream);
            return Describe(stream);
          }};
}

using TNested = TDictionary<std::string, TDictionary<std::string, int>>;

// The inner keys carry the outer one, as in "a1" and "b2", so a description shows which dictionary
// a value came from.
TNested Nested()
{
  TNested nested;
  for (const char* key : {"a", "b"})
  {
    TDictionary<std::string, int> inner;
    inner.Add(std::string(key) + "1", 1);
    inner.Add(std::string(key) + "2", 2);
    nested.Add(key, inner);
  }
  return nested;
}

std::string Describe(const TNested& nested)
{
  std::string text;
  for (const auto& pair : nested)
  {
    text += pair.Key + "{";
    for (const auto& inner : pair.Value)
      text += inner.Key + "=" + std::to_string(inner.Value) + ",";
    text += "}";
  }
  return text;
}

// A dictionary whose values hold dictionaries of its kind.
struct TTreeMap : TDictionary<std::string, std::shared_ptr<TTreeMap>>
{
};

// Builds a tree with keys on depth + 1 levels: the default of 2 gives 2 + 4 + 8 = 14 entries, the
// last eight holding empty maps. No pointer is null, which Describe relies on when it follows each
// one.
TTreeMap TreeMap(int depth = 2)
{
  TTreeMap map;
  for (const char* key : {"a", "b"})
    map.Add(key, std::make_shared<TTreeMap>(depth > 0 ? TreeMap(depth - 1) : TTreeMap()));
  return map;
}

std::string Describe(const TTreeMap& map)
{
  std::string text;
  for (const auto& pair : map)
    text += pair.Key + "{" + Describe(*pair.Value) + "}";
  return text;
}

std::unique_ptr<TJSONObject> JsonObject()
{
  // One pair has texts too long to be stored inside the string object and the other has short
  // ones, so both kinds of string storage serve as a source.
  auto object = std::make_unique<TJSONObject>();
  object->AddPair("key with a long name, past any inline text", "value with a long text, past any inline text");
  object->AddPair("k", "v");
  return object;
}

// Lists the calls with their sources. In an unsorted TextList, items 0, 1 and 2 are the texts for
// SetText, SetCommaText and SetDelimitedText, and item 7 is the last one, which an insertion at 0
// shifts. The 150000 bytes of one CopyFrom row need three chunks of 64 KiB, so later chunks are
// read after earlier ones were written.
std::vector<TRow> Rows()
{
  return {
    // TStringList
    ListRow("TStringList::SetText", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.SetText(from[0]); }),
    ListRow("TStringList::SetText (sorted)", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.SetText(from[5]); }, true),
    ListRow("TStringList::SetCommaText", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.SetCommaText(from[1]); }),
    ListRow("TStringList::SetDelimitedText", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.SetDelimitedText(from[2]); }),
    ListRow("TStringList::Add", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.Add(from[0]); }),
    ListRow("TStringList::Insert", "one of its strings",
            [](TStringList& list, const TStringList& from) { list.Insert(0, from[7]); }),
    // Streams
    StreamRow("TMemoryStream::LoadFromStream", "itself", 1000, 10,
              [](TMemoryStream& stream, TMemoryStream& from) { stream.LoadFromStream(from); }),
    StreamRow("TStream::CopyFrom, the whole source", "itself", 200000, 200000,
              [](TMemoryStream& stream, TMemoryStream& from) { stream.CopyFrom(from, 0); }),
    StreamRow("TStream::CopyFrom, the whole source, from the start", "itself", 200000, 0,
              [](TMemoryStream& stream, TMemoryStream& from) { stream.CopyFrom(from, 0); }),
    StreamRow("TStream::CopyFrom, bytes from the position", "itself", 200000, 1000,
              [](TMemoryStream& stream, TMemoryStream& from) { stream.CopyFrom(from, 150000); }),
    StreamRow("TStream::WriteBuffer, past the end", "its own memory", 1000, 1000,
              [](TMemoryStream& stream, TMemoryStream& from) { stream.WriteBuffer(from.Memory(), from.Size()); }),
    StreamRow("TBinaryWriter::WriteBytes, past the end", "its stream's memory", 1000, 500,
              [](TMemoryStream& stream, TMemoryStream& from) {
                // Writing 1000 bytes at position 500 overwrites half of the source and grows the
                // stream to 1500 bytes, which may move the memory being read. The writer is
                // destroyed before the stream is described.
                TBinaryWriter writer(stream);
                writer.WriteBytes(from.Memory(), from.Size());
              }),
    // TDictionary
    {"TDictionary::operator=", "itself",
     [](bool elsewhere) {
       TNested nested = Nested(), other = Nested();
       // Both branches are lvalues of one type, so the expression yields the object itself and no
       // temporary copy hides the self-assignment.
       nested = elsewhere ? other : nested;
       return Describe(nested);
     }},
    {"TDictionary::operator=", "a dictionary one of its values holds",
     [](bool elsewhere) {
       TTreeMap map = TreeMap(), other = TreeMap();
       // The source lives only as long as the map holds it: emptying the map before copying would
       // destroy what is to be copied.
       map = *(elsewhere ? other : map).Items("a");
       return Describe(map);
     }},
    {"TDictionary::AddOrSetValue", "a key and value of its own",
     [](bool elsewhere) {
       TNested nested = Nested(), other = Nested();
       const TNested& from = elsewhere ? other : nested;
       // The key exists already, so its value is replaced by that of the next entry while both
       // references point into the dictionary being changed.
       nested.AddOrSetValue(from.begin()->Key, std::next(from.begin())->Value);
       return Describe(nested);
     }},
    {"TDictionary::Add", "a value of its own",
     [](bool elsewhere) {
       TNested nested = Nested(), other = Nested();
       // Adding a third key may make the storage grow while the argument still refers to a value
       // inside it.
       nested.Add("c", (elsewhere ? other : nested).begin()->Value);
       return Describe(nested);
     }},
    // JSON
    {"AppendJSONString", "its own text",
     [](bool elsewhere) {
       std::string text = "tab\there, quote \" and more than the small-string room";
       // Copied before the call, so it keeps the text that the view had before anything was
       // appended.
       const std::string other = text;
       AppendJSONString(text, elsewhere ? std::string_view(other) : std::string_view(text), TJSONEscaping::Ascii);
       return text;
     }},
    {"AppendJSONString", "a part of its own text",
     [](bool elsewhere) {
       std::string text = "tab\there, quote \" and more than the small-string room";
       const std::string other = text;
       // The part starts at the tab, index 3, and its 20 characters include the quote, so both
       // characters that need escaping are in it.
       AppendJSONString(text, std::string_view(elsewhere ? other : text).substr(3, 20), TJSONEscaping::Minimal);
       return text;
     }},
    {"TJSONObject::AddPair", "a key and value of its own",
     [](bool elsewhere) {
       auto object = JsonObject(), other = JsonObject();
       const TJSONObject& from = elsewhere ? *other : *object;
       // Six additions, taken from the long and the short pair in turn, give the storage several
       // occasions to grow while the arguments refer into it.
       for (int i = 0; i < 6; ++i)
         object->AddPair(from.Pairs(i % 2).JsonString(), from.Pairs(i % 2).JsonValue().As<TJSONString>().Value());
       return object->ToJSON();
     }},
    {"TJSONArray::Add", "an element's text",
     [](bool elsewhere) {
       TJSONArray array, other;
       for (TJSONArray* a : {&array, &other})
         a->Add("element with a long text, past any inline text");
       const TJSONArray& from = elsewhere ? other : array;
       // Each round passes a view of element 0, which must stay readable while the array grows
       // from one element to seven.
       for (int i = 0; i < 6; ++i)
         array.Add(std::string_view(from.Items(0).As<TJSONString>().Value()));
       return array.ToJSON();
     }},
  };
}
} // namespace

TEST(SelfCopy, EachCallGivesWhatACopyHeldElsewhereGives)
{
  for (const TRow& row : Rows())
  {
    SCOPED_TRACE(std::string(row.Call) + " from " + row.Source);
    // A raise is an outcome to compare too, and leaves the other rows to run.
    const auto run = [&row](bool elsewhere) {
      try
      {
        return row.Run(elsewhere);
      }
      catch (const std::exception& e)
      {
        // The prefix keeps an exception's message from being mistaken for a description of the
        // target.
        return std::string("raised ") + e.what();
      }
    };
    // The run with a separate source gives the reference value. Each run builds its own targets,
    // so the first leaves nothing behind for the second.
    const std::string fromCopy = run(true);
    EXPECT_EQ(run(false), fromCopy);
  }
}

namespace
{
// Counts its live instances through the caller's variable. The unnamed namespace keeps it apart
// from a type of the same name in another test source.
struct TCounted
{
  explicit TCounted(int& alive) : Alive(alive) { ++Alive; }
  ~TCounted()
  {
    FLifetime.End();
    --Alive;
  }
  const TLifetime& Lifetime() const { return FLifetime; }
  int& Alive;
  TLifetime FLifetime;
};
} // namespace

// Borrowing what it owns would free it before the borrow: the holder keeps
// owning it instead.
TEST(SelfCopy, BorrowingTheObjectItOwnsKeepsIt)
{
  int alive = 0;
  TOwnedOrBorrowed<TCounted> holder;
  holder.Own(std::make_unique<TCounted>(alive));
  // Kept for comparing addresses only, as it would dangle if Borrow freed the object; the count is
  // checked first for that reason.
  TCounted* owned = holder.Get();
  holder.Borrow(owned);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(holder.Get(), owned);
  EXPECT_FALSE(holder.IsBorrowed());
  // Tells owning from borrowing by its effect: resetting a borrowed object would leave the count
  // at 1.
  holder.Reset();
  EXPECT_EQ(alive, 0) << "still owned: the reset frees it";
}
