/*
 * Loads XML from text, byte streams and files, then checks the tree that comes out or the wording
 * of the error raised. The inputs are mostly built by small helpers: one nests elements to a given
 * depth, two lay text out as UTF-16 or UTF-32 bytes in either byte order. Failed loads pass
 * through ParseError, which turns the exception into a string the tests can compare. The expected
 * messages follow one shape: the reason, the line number after "Zeile:", and the start of the
 * offending line.
 */
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{

// Gives the message of the EDOMParseError the load raises, or "no error" when it returns normally,
// so a load that wrongly succeeds shows up as a readable mismatch. Another exception type is not
// caught here and fails the test.
std::string ParseError(const std::function<void()>& load)
{
  try
  {
    load();
  }
  catch (const EDOMParseError& e)
  {
    return e.Message();
  }
  return "no error";
}

// Puts depth elements inside one another with no text: Nested(2) is "<a><a></a></a>".
std::string Nested(int depth)
{
  std::string xml;
  // A level costs seven bytes, three for the opening tag and four for the closing one. At 200000
  // levels that is 1400000 bytes, reserved at once.
  xml.reserve(static_cast<size_t>(depth) * 7);
  for (int i = 0; i < depth; ++i)
    xml += "<a>";
  for (int i = 0; i < depth; ++i)
    xml += "</a>";
  return xml;
}

TEST(XMLDocument, ParseErrorNamesLineAndText)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  EXPECT_EQ(ParseError([&] { doc->LoadFromXML("<a><b></a>"); }), "Start-end tags mismatch\nZeile: 1\n<a><b></a>");

  // The quoted line is cut after 40 characters, not bytes: five for "  <b>", three umlauts, one
  // space and 31 digits. In UTF-8 that is 43 bytes, so a cut counted in bytes would lose three
  // digits.
  const std::string line2 = "  <b>\xC3\xA4\xC3\xB6\xC3\xBC 0123456789012345678901234567890123456789</c>";
  const std::string message = ParseError([&] { doc->LoadFromXML("<a>\n" + line2 + "\n</a>"); });
  // Forty characters, counting each umlaut once.
  EXPECT_EQ(message, "Start-end tags mismatch\nZeile: 2\n  <b>\xC3\xA4\xC3\xB6\xC3\xBC 0123456789012345678901234567890");
  // Empty text has no root element, so it is an error and not an empty document.
  EXPECT_THROW(doc->LoadFromXML(""), EDOMParseError);
}

TEST(XMLDocument, NestingIsLimited)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(Nested(kXMLMaxDepth));
  EXPECT_NE(doc->DocumentElement(), nullptr);
  // One level past the limit checks the boundary; 200000 checks that far deeper input gets the
  // same message.
  for (int depth : {kXMLMaxDepth + 1, 200000})
  {
    std::shared_ptr<TXMLDocument> deep = TXMLDocument::Create();
    const std::string message = ParseError([&] { deep->LoadFromXML(Nested(depth)); });
    // Searching with rfind from position 0 matches only at the start, so this is a prefix test and
    // the quoted line after it stays unchecked. The 1024 is spelled out here and does not follow
    // kXMLMaxDepth.
    EXPECT_EQ(message.rfind("Elemente sind tiefer als 1024 Ebenen verschachtelt\nZeile: 1\n", 0), 0u) << depth;
  }
}

// The limit holds in a branch the check reaches only after climbing back out
// of earlier ones, and counts elements only: text at the deepest element is
// fine.
TEST(XMLDocument, NestingIsLimitedInLaterBranches)
{
  // Like Nested, but with a leaf inside the innermost element, so text can sit at the deepest
  // level.
  const auto branch = [](int depth, const std::string& leaf) {
    std::string xml;
    for (int i = 0; i < depth; ++i)
      xml += "<a>";
    xml += leaf;
    for (int i = 0; i < depth; ++i)
      xml += "</a>";
    return xml;
  };
  // The root is level 1, so branches below it may be kXMLMaxDepth - 1 deep.
  const std::string fits = "<r><b><c/>t</b>" + branch(3, "u") + branch(kXMLMaxDepth - 1, "text") + "<!--z--></r>";
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(fits);
  // The four children are <b>, the two branches and the comment.
  EXPECT_EQ(doc->DocumentElement()->ChildNodes()->Count(), 4);

  // Both texts go one level too deep. In the first, the root plus kXMLMaxDepth elements exceed the
  // limit; in the second, <r> and <s> take two levels and the branch adds kXMLMaxDepth - 1.
  for (const std::string& xml : {"<r><b><c/>t</b>" + branch(kXMLMaxDepth, "") + "</r>",
                                 "<r>" + branch(5, "") + "<s>" + branch(kXMLMaxDepth - 1, "t") + "</s></r>"})
  {
    std::shared_ptr<TXMLDocument> deep = TXMLDocument::Create();
    const std::string message = ParseError([&] { deep->LoadFromXML(xml); });
    EXPECT_EQ(message.rfind("Elemente sind tiefer als 1024 Ebenen verschachtelt\nZeile: 1\n", 0), 0u);
  }
}

TEST(XMLDocument, NoEntityReachesOutside)
{
  const TTempFolder folder;
  const std::filesystem::path secret = folder.Dir() / "secret.txt";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // document is loaded.
  std::ofstream(secret) << "SECRET";
  const std::string xml = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() +
                          "\"><!ENTITY y \"inner\">]><r a=\"&y;\">&x;&amp;&#65;</r>";
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  std::shared_ptr<TXMLNode> root = doc->DocumentElement();
  // References to declared entities stay as written, both the external x and the internal y, while
  // the predefined &amp; and the character reference &#65; are decoded to "&" and "A".
  EXPECT_EQ(root->Text(), "&x;&A");
  EXPECT_EQ(root->AttributeNodes()->Nodes("a")->Text(), "&y;");
  EXPECT_EQ(doc->XML().find("SECRET"), std::string::npos);
  std::filesystem::remove(secret);
}

TEST(XMLDocument, KeepsCommentsAndInstructionsDropsBlankText)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<?xml version=\"1.0\"?>\n<r>\n  <!-- c -->\n  <?pi data?>\n  <a> x </a>\n</r>");
  std::shared_ptr<TXMLNodeList> children = doc->DocumentElement()->ChildNodes();
  // The blank runs between the nodes are gone, but the blanks around x survive because that text
  // is not blank as a whole. The indexes below need three children, hence the assertion that stops
  // the test.
  ASSERT_EQ(children->Count(), 3);
  EXPECT_EQ(children->Nodes(0)->NodeType(), TNodeType::ntComment);
  EXPECT_EQ(children->Nodes(1)->NodeType(), TNodeType::ntProcessingInstr);
  EXPECT_EQ(children->Nodes(2)->Text(), " x ");
}

// Writes each code unit as two bytes, the low one first when little is set, and adds no byte order
// mark. U+1D11E arrives as the pair D834 DD1E and becomes 34 D8 1E DD in little-endian order.
std::string Utf16(std::u16string_view text, bool little)
{
  std::string bytes;
  for (char16_t c : text)
  {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    bytes += little ? lo : hi;
    bytes += little ? hi : lo;
  }
  return bytes;
}

// The shifts run 0, 8, 16, 24 for little-endian and 24 down to 0 for big-endian, so U+00E4 gives
// E4 00 00 00 or 00 00 00 E4.
std::string Utf32(std::u32string_view text, bool little)
{
  std::string bytes;
  for (char32_t c : text)
    for (int k = 0; k < 4; ++k)
      bytes += static_cast<char>(c >> (little ? 8 * k : 8 * (3 - k)));
  return bytes;
}

struct EncodingCase
{
  std::string Name;
  std::string Bytes;
};

TEST(XMLDocument, StreamsDecodeEveryListedEncoding)
{
  // Each document holds a root whose text is "äx" (U+00E4, "x") or, for the
  // wide forms, "ä𝄞" with a character outside the BMP.
  const std::string wide = "\xC3\xA4\xF0\x9D\x84\x9E";
  const std::string narrow = "\xC3\xA4x";
  // The marks holding zero bytes carry an explicit length, since a plain literal would end at the
  // first zero. The UTF-32 little-endian mark starts with the UTF-16 one, FF FE, so telling them
  // apart takes all four bytes.
  const EncodingCase cases[] = {
    {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\xA4x</r>"},
    {"utf-8 bom", "\xEF\xBB\xBF<r>\xC3\xA4x</r>"},
    {"utf-8 default", "<r>\xC3\xA4x</r>"},
    {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE4x</r>"},
    {"latin-1 lower", "<?xml version='1.0' encoding='iso-8859-1'?><r>\xE4x</r>"},
    {"utf-16le bom", "\xFF\xFE" + Utf16(u"<r>\u00E4\U0001D11E</r>", true)},
    {"utf-16be bom", "\xFE\xFF" + Utf16(u"<r>\u00E4\U0001D11E</r>", false)},
    {"utf-16le", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00E4\U0001D11E</r>", true)},
    {"utf-16be", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00E4\U0001D11E</r>", false)},
    {"utf-32le bom", std::string("\xFF\xFE\0\0", 4) + Utf32(U"<r>\u00E4\U0001D11E</r>", true)},
    {"utf-32be bom", std::string("\0\0\xFE\xFF", 4) + Utf32(U"<r>\u00E4\U0001D11E</r>", false)},
    {"utf-32le", Utf32(U"<r>\u00E4\U0001D11E</r>", true)},
  };
  for (const EncodingCase& c : cases)
  {
    TTestBytesStream stream(c.Bytes);
    // Leaves the stream at its end, so the load has to go back to the start by itself.
    stream.Seek(0, TSeekOrigin::soEnd);
    std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
    doc->LoadFromStream(stream);
    // The expected text is chosen by the row's name: one containing "16" or "32" expects the wide
    // text. A new row must be named accordingly.
    const bool isWide = c.Name.find("16") != std::string::npos || c.Name.find("32") != std::string::npos;
    EXPECT_EQ(doc->DocumentElement()->Text(), isWide ? wide : narrow) << c.Name;
  }

  TTestBytesStream ascii("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>ok</r>");
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromStream(ascii);
  EXPECT_EQ(doc->DocumentElement()->Text(), "ok");
}

TEST(XMLDocument, StreamsRefuseOtherEncodings)
{
  // The Shift_JIS row holds nothing but ASCII, so its refusal rests on the declared name alone;
  // the US-ASCII row fails on a byte above 7F.
  const std::string bad[] = {
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>x</r>",
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80</r>",
    "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>\xE4</r>",
    "\xFF\xFE" + Utf16(u"<r>", true) + std::string("\x00\xD8", 2),  // lone high surrogate
    "\xFF\xFE" + Utf16(u"<r/>", true) + "x",                       // odd length
  };
  for (const std::string& bytes : bad)
  {
    TTestBytesStream stream(bytes);
    std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
    EXPECT_THROW(doc->LoadFromStream(stream), EDOMParseError) << bytes;
  }
  // Uses the first row by index, so it must stay first. The quoted line again stops after 40
  // characters, just before "?>".
  TTestBytesStream shiftJis(bad[0]);
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  EXPECT_EQ(ParseError([&] { doc->LoadFromStream(shiftJis); }),
            "Nicht unterst\xC3\xBCtzte Codierung \"Shift_JIS\"\nZeile: 1\n"
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"");
}

TEST(XMLDocument, TextLoadsAsUtf8WhateverTheDeclaration)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // Read as ISO-8859-1, the bytes C3 A4 would become two characters; the single umlaut shows that
  // the declaration is ignored for text.
  doc->LoadFromXML("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA4</r>");
  EXPECT_EQ(doc->DocumentElement()->Text(), "\xC3\xA4");
}

TEST(XMLDocument, FilesLoadAndMissingFilesRaise)
{
  const TTempFolder folder;
  const std::filesystem::path path = folder.Dir() / "load.xml";
  std::ofstream(path, std::ios::binary) << "\xFF\xFE" << Utf16(u"<r>ok</r>", true);
  EXPECT_EQ(LoadXMLDocument(path.string())->DocumentElement()->Text(), "ok");
  std::filesystem::remove(path);
  // The same path loaded a moment ago, so the removed file is the only difference. A missing file
  // raises the same type as malformed text.
  EXPECT_THROW(LoadXMLDocument(path.string()), EDOMParseError);
}

TEST(XMLDocument, ReloadingKeepsOldHandlesValid)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<r><a>old</a></r>");
  // This handle is held across the second load and must go on reading the tree it came from.
  std::shared_ptr<TXMLNode> old = doc->DocumentElement()->ChildNodes()->Nodes("a");
  doc->LoadFromXML("<r><a>new</a></r>");
  EXPECT_EQ(old->Text(), "old");
  EXPECT_EQ(doc->DocumentElement()->ChildNodes()->Nodes("a")->Text(), "new");
}

} // namespace
