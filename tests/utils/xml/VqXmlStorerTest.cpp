// The storer's exact text, escaping, and the save entry points.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/MemoryStream.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{

// The declaration (version 1.0, UTF-8), an element a with x="1", children
// b (text t) and c (empty).
TVq_XmlElement* BuildExample(TVq_XmlDocument& document)
{
  TVq_XmlElement* declaration = TVq_XmlElement::Create(document, nullptr, "", "xml");
  // Setting the kind is what makes this element the <?xml ...?> line instead of an ordinary tag
  // named xml.
  declaration->setKind(vqDocument);
  declaration->setAttributeRaw("version", "1.0");
  declaration->setAttributeRaw("encoding", "UTF-8");
  // The declaration is the document's root and a is its child, so the tests below reach a through
  // root() and then nodes()->front().
  document.setRoot(declaration);
  TVq_XmlElement* a = TVq_XmlElement::Create(document, declaration, "", "a");
  a->addAttribute("x", 1);
  TVq_XmlElement::Create(document, a, "", "b")->setRawValue("t");
  TVq_XmlElement::Create(document, a, "", "c");
  return a;
}

// With formatting on, each child goes on its own line, indented by one tab per level and ended by
// CR LF. An element that holds only text, such as b, stays on one line.
TEST(VqXmlStorer, WritesTheExampleExactly)
{
  TVq_XmlDocument document;
  BuildExample(document);
  EXPECT_EQ(document.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                         "<a x=\"1\">\r\n"
                                         "\t<b>t</b>\r\n"
                                         "\t<c />\r\n"
                                         "</a>\r\n");
  // Without formatting there is no line break at all, not even after the last tag. The standalone
  // attribute appears although BuildExample never sets it.
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                          "<a x=\"1\"><b>t</b><c /></a>");
  const TBytes bytes = document.saveToBytes(false);
  EXPECT_EQ(bytes.front(), '<'); // no byte-order mark
}

TEST(VqXmlStorer, DeclarationAlwaysWritesItsThreeAttributes)
{
  TVq_XmlDocument document;
  TVq_XmlElement* declaration = TVq_XmlElement::Create(document, nullptr, "", "xml");
  declaration->setKind(vqDocument);
  document.setRoot(declaration);
  // No attribute has been set yet, so all three values here are the storer's defaults.
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  declaration->setAttributeRaw("standalone", "no");
  // Only the three known attributes are written; this one is accepted by the element but must not
  // show up in the text.
  declaration->setAttributeRaw("other", "dropped");
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
}

TEST(VqXmlStorer, EmptiedChildListAndMixedContent)
{
  TVq_XmlDocument document;
  TVq_XmlElement* a = BuildExample(document);
  // Setting the text of an element keeps its children; the text is written before the first of
  // them.
  a->setRawValue("text");
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                          "<a x=\"1\">text<b>t</b><c /></a>");
  // Removing the front node twice empties the list: first b goes, which moves c to the front, then
  // c goes.
  a->remove(a->nodes()->front());
  a->remove(a->nodes()->front());
  // Although no child is left, the closing tag still gets a line of its own, unlike that of b,
  // which never had children.
  EXPECT_EQ(document.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                         "<a x=\"1\">text\r\n"
                                         "</a>\r\n");
  // With neither text nor children left, a goes back to the short self-closing form.
  a->setRawValue("");
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                          "<a x=\"1\" />");
}

// Loads into a fresh document and saves without formatting, so the result shows what reading and
// writing did to the text, free of added layout.
std::string RoundTrip(const std::string& text)
{
  TVq_XmlDocument document;
  document.loadFromString(text);
  return document.saveToString(false);
}

TEST(VqXmlStorer, MarkupCharactersSurviveSaveAndLoad)
{
  TVq_XmlDocument document;
  TVq_XmlElement* a = BuildExample(document);
  a->setRawValue("a<b & \"c\"> ");
  a->setAttributeRaw("q", "say \"x\" & <y>");
  TVq_XmlElement* data = TVq_XmlElement::Create(document, a, "", "");
  data->setKind(vqData);
  // The characters ]]> would end a CDATA section early, so this text can only be stored by
  // splitting it over two sections.
  data->setRawValue("one]]>two");
  // Saved with formatting, so the added line breaks and tabs must not leak into the text, whose
  // trailing blank has to survive.
  const std::string saved = document.saveToString(true);

  TVq_XmlDocument loaded;
  loaded.loadFromString(saved);
  TVq_XmlElement* back = loaded.root()->asElement()->nodes()->front();
  EXPECT_EQ(back->getRawValue(), "a<b & \"c\"> ");
  EXPECT_EQ(back->attribute_raw("q"), "say \"x\" & <y>");
  // The split section reads back as two sections whose texts join.
  std::string joined;
  for (TVq_XmlElement* child : *back->nodes())
    if (child->kind() == vqData)
      joined += child->getRawValue();
  EXPECT_EQ(joined, "one]]>two");
  // The loaded document holds two sections where the first holds one, yet both must give the same
  // text.
  EXPECT_EQ(loaded.saveToString(false), document.saveToString(false));
}

TEST(VqXmlStorer, EntitiesAreDecodedAndWrittenBack)
{
  // &#65; is a decimal reference to A and &#x42; a hexadecimal one to B. A bare ampersand, an
  // unknown entity and &#0; are kept as plain text, so their ampersand comes back as &amp;.
  EXPECT_EQ(RoundTrip("<?xml?><a x=\"&lt;&#65;&#x42;\">&amp; & x &bogus; &#0;</a>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<a x=\"&lt;AB\">&amp; &amp; x &amp;bogus; &amp;#0;</a>");
  // Looks at the value in memory, because a round trip would also give &amp; if neither reading
  // nor writing converted it.
  TVq_XmlDocument document;
  document.loadFromString("<?xml?><a>&amp;</a>");
  EXPECT_EQ(document.root()->asElement()->nodes()->front()->getRawValue(), "&");
}

TEST(VqXmlStorer, CommentsAndNamespacesAreWrittenAsRead)
{
  // The input already has the storer's own form, so it can be compared with the output directly,
  // including the double blank in the comment and the blanks in the section.
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<p:a xmlns:p=\"u\" p:x=\"1\"><!-- keep  this --><![CDATA[ raw ]]></p:a>";
  EXPECT_EQ(RoundTrip(text), text);
}

TEST(VqXmlStorer, DocTypeCannotBeStoredAndTheOldFileStays)
{
  const TTempFolder temp;
  const std::string folder = temp.Path();
  const std::string target = folder + "/doc.xml";
  {
    // The stream is a temporary that closes at the end of this statement, so the old content is on
    // disk before the save starts.
    std::ofstream(target, std::ios::binary) << "old";
  }
  TVq_XmlDocument document;
  // Loading accepts the document type; only saving it fails.
  document.loadFromString("<?xml?><!DOCTYPE a><a/>");
  EXPECT_EQ(MessageOf([&] { document.saveToFile(target, true); }), "invalid node kind [\"" + target + "\" at 0]");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "doc.xml"); // no temporary left

  TVq_XmlDocument good;
  BuildExample(good);
  // The same path is used again, so this save has to replace the existing file.
  good.saveToFile(target, false);
  TVq_XmlDocument reread;
  reread.loadFromFile(target);
  EXPECT_EQ(reread.filename(), target);
  EXPECT_EQ(reread.saveToString(false), good.saveToString(false));
  // A file that cannot be opened leaves the name of the last one.
  EXPECT_THROW(reread.loadFromFile(folder + "/missing.xml"), EFOpenError);
  EXPECT_EQ(reread.filename(), target);
}

TEST(VqXmlStorer, StreamsAreWrittenFromTheStartAndCut)
{
  TVq_XmlDocument document;
  BuildExample(document);
  TBytesStream stream(TBytes(500, 'z'));
  // Saving must ignore this position: written from 100 on, or without cutting the 500 bytes, the
  // stream would end up longer than the document.
  stream.SetPosition(100);
  document.saveToStream(&stream, false);
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(document.saveToString(false).size()));
  TVq_XmlDocument empty;
  TBytesStream untouched(TBytes(3, 'z'));
  // A document without a root writes nothing and does not cut the stream either, so its 3 bytes
  // stay.
  empty.saveToStream(&untouched, true);
  EXPECT_EQ(untouched.Size(), 3);
}

}  // namespace
