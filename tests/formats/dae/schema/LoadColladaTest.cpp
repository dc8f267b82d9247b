// The two loaders: which streams they read how, and how they fail.
#include "Documents.h"

#include "platform/rtl/FileStream.h"

#include <gtest/gtest.h>

namespace
{

TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

std::string Replaced(std::string text, std::string_view from, std::string_view to)
{
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The root read back, and something from deep inside the document.
void ExpectFigure(const std::shared_ptr<IXMLCOLLADA>& root)
{
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Get_Version(), "1.5.0");
  EXPECT_EQ(root->Get_Library_animations()->Get_Item(0)->Get_Animation()->Get_Item(0)->Get_Animation()->Get_Item(0)->Get_Id(),
            "walk-hip");
}

TEST(LoadCollada, StringStreamIsReadAsItsWholeText)
{
  TStringStream atEnd(DaeFixtureBytes("figure-1.5.dae"));
  atEnd.Seek(0, TSeekOrigin::soEnd);
  ExpectFigure(LoadColladaStream(atEnd));

  // The declaration names UTF-8, and the text is decoded already.
  TStringStream text(Replaced(DaeFixtureBytes("figure-1.5.dae"), "encoding=\"utf-8\"", "encoding=\"UTF-8\""));
  ExpectFigure(LoadColladaStream(text));
}

TEST(LoadCollada, OtherStreamsAreReadFromTheirFirstByte)
{
  TFileStream file(DaeFixturePath("figure-1.5.dae"), fmOpenRead);
  file.Seek(file.GetSize() / 2, TSeekOrigin::soBeginning);
  ExpectFigure(LoadColladaStream(file));

  ExpectFigure(LoadColladaFile(DaeFixturePath("figure-1.5.dae")));

  // A UTF-16LE copy with its byte-order mark goes through the byte path.
  const std::string utf8 = Replaced(DaeFixtureBytes("figure-1.5.dae"), "utf-8", "UTF-16");
  TBytes utf16 = {0xFF, 0xFE};
  for (char c : utf8)
  {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(0);
  }
  TBytesStream wide(utf16);
  ExpectFigure(LoadColladaStream(wide));
}

struct TFailureCase
{
  const char* Name;
  std::string Bytes;
  const char* Message; // null: any message
};

// Each failure raises the layer's error; the document made for the call is
// gone with it (the ASan build checks that nothing leaks).
TEST(LoadCollada, FailuresRaiseAndReturnNothing)
{
  const std::string figure = DaeFixtureBytes("figure-1.5.dae");
  const std::string truncated = figure.substr(0, figure.find("<library_geometries>") + 20);
  const TFailureCase parseErrors[] = {
    {"truncated", truncated,
     "Start-end tags mismatch\nZeile: 61\n  <library_geometries>"},
    {"Shift_JIS", Replaced(figure, "utf-8", "Shift_JIS"), nullptr},
  };
  for (const TFailureCase& c : parseErrors)
  {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(Bytes(c.Bytes));
    try
    {
      LoadColladaStream(stream);
      ADD_FAILURE() << "loaded";
    }
    catch (const EDOMParseError& e)
    {
      if (c.Message)
      {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
  }
  TStringStream truncatedText(truncated);
  EXPECT_THROW(LoadColladaStream(truncatedText), EDOMParseError);
  EXPECT_THROW(LoadColladaFile(DaeFixturePath("no-such-file.dae")), EDOMParseError);

  // Letter case counts: <collada> is no COLLADA root.
  const std::string lower = Replaced(Replaced(figure, "<COLLADA", "<collada"), "</COLLADA>", "</collada>");
  TBytesStream bytes(Bytes(lower));
  EXPECT_THROW(LoadColladaStream(bytes), EIntfCastError);
  TStringStream text(lower);
  EXPECT_THROW(LoadColladaStream(text), EIntfCastError);
  EXPECT_THROW(LoadCollada("<collada/>"), EIntfCastError);
}

} // namespace
