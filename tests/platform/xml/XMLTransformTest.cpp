// XSLT through TransformNode: a COLLADA <asset> summarised into text and
// into a document, and stylesheets that fail with the processor's message.
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Asset.h"
#include "platform/rtl/StringStream.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace
{

// The namespace is declared on the root only: the asset carries it into the
// transform from its scope.
constexpr const char* kCollada =
  "<COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">"
  "<asset><contributor><author>Ada</author></contributor><title>Gear</title><unit meter=\"0.01\"/>"
  "<up_axis>Z_UP</up_axis></asset><scene/></COLLADA>";

// Wraps templates in a version 1.0 stylesheet. XPath 1.0 matches unprefixed names only in no
// namespace, so the COLLADA elements need the prefix c. Excluding that prefix keeps its
// declaration off the result elements, which the exact comparison with the expected summary relies
// on.
std::string Stylesheet(std::string_view body)
{
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:c=\"http://www.collada.org/2008/03/COLLADASchema\" exclude-result-prefixes=\"c\">" +
         std::string(body) + "</xsl:stylesheet>";
}

// The document handle goes out of scope on return and callers hold just the root node, so these
// tests depend on a node keeping its tree usable.
std::shared_ptr<TXMLNode> StylesheetNode(std::string_view text)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(text);
  return doc->DocumentElement();
}

// Parses afresh on each call, so no test sees another's changes.
std::shared_ptr<IXMLCOLLADA> Collada()
{
  TStringStream stream(kCollada);
  return LoadColladaStream(stream);
}

// The pattern "/c:asset" matches an asset only at the top of the source, although in the file it
// sits below <COLLADA>. It therefore also checks that the node being transformed is presented as
// the root of its own document.
const std::string kSummary = Stylesheet(
  "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
  "<xsl:template match=\"/c:asset\"><summary title=\"{c:title}\" up=\"{c:up_axis}\" meter=\"{c:unit/@meter}\">"
  "<xsl:for-each select=\"c:contributor\"><by><xsl:value-of select=\"c:author\"/></by></xsl:for-each>"
  "</summary></xsl:template>");

TEST(XMLTransform, AssetIntoTextAndIntoADocument)
{
  std::shared_ptr<IXMLCOLLADA> root = Collada();
  std::shared_ptr<IXMLAsset_type> asset = root->Get_Asset();
  // Taken before the first transform, to be compared with the document's text after both forms
  // have run.
  const std::string before = root->OwnerDocument()->XML();
  std::shared_ptr<TXMLNode> style = StylesheetNode(kSummary);

  const std::string expected = "<summary title=\"Gear\" up=\"Z_UP\" meter=\"0.01\"><by>Ada</by></summary>";
  std::string text = asset->TransformNode(*style);
  // Line ends after the result are not part of what is checked, so they are stripped before the
  // comparison.
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  EXPECT_EQ(text, expected);

  std::shared_ptr<TXMLDocument> output = TXMLDocument::Create();
  // Gives the output document earlier content, so the check on the root's name shows that the
  // result replaces it.
  output->LoadFromXML("<old/>");
  asset->TransformNode(*style, *output);
  EXPECT_EQ(output->DocumentElement()->NodeName(), "summary");
  EXPECT_EQ(output->DocumentElement()->ChildNodes()->Nodes("by")->Text(), "Ada");
  // The source stays as it was.
  EXPECT_EQ(root->OwnerDocument()->XML(), before);

  // A text result: the document form cannot load it.
  std::shared_ptr<TXMLNode> textStyle = StylesheetNode(
    Stylesheet("<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"//c:title\"/>"
               "</xsl:template>"));
  // The template matches the root and picks the title by its prefixed name, so the result is the
  // bare word Gear, with no element around it.
  EXPECT_EQ(asset->TransformNode(*textStyle), "Gear");
  EXPECT_THROW(asset->TransformNode(*textStyle, *output), EDOMParseError);
}

TEST(XMLTransform, FailingStylesheetsRaiseTheProcessorsMessage)
{
  std::shared_ptr<IXMLAsset_type> asset = Collada()->Get_Asset();
  // MessagePart is just a fragment to look for, case-sensitive, so the rest of the processor's
  // wording may vary.
  struct TCase
  {
    const char* Name;
    std::string Stylesheet;
    const char* MessagePart;
  };
  // The rows fail for different reasons: a root that is no stylesheet, a call to a template that
  // does not exist, an XPath expression with unclosed brackets, and a stylesheet that stops itself
  // through a terminating message.
  const TCase cases[] = {
    {"not a stylesheet", "<notxsl/>", "stylesheet"},
    {"missing template", Stylesheet("<xsl:template match=\"/\"><xsl:call-template name=\"nowhere\"/></xsl:template>"),
     "nowhere"},
    {"bad expression", Stylesheet("<xsl:template match=\"/\"><xsl:value-of select=\"((\"/></xsl:template>"),
     "expression"},
    {"terminating message", Stylesheet("<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop here</xsl:message>"
                                       "</xsl:template>"),
     "stop here"},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<TXMLNode> style = StylesheetNode(c.Stylesheet);
    // The transform runs twice per row: here for the text of the message, below for the
    // exception's type. The same style node serves both, so a failed transform has to leave it
    // usable.
    const std::string message = MessageOf([&] { asset->TransformNode(*style); });
    EXPECT_NE(message.find(c.MessagePart), std::string::npos) << message;
    EXPECT_THROW(asset->TransformNode(*style), EXMLDocError);
  }
}

TEST(XMLTransform, StylesheetsReachNoFiles)
{
  const std::string path = ::testing::TempDir() + "xml-transform-secret.xml";
  {
    // The inner block closes the file, so its content is written out before the stylesheet asks
    // for it.
    std::ofstream out(path);
    out << "<secret>s3cret</secret>";
  }
  std::shared_ptr<IXMLAsset_type> asset = Collada()->Get_Asset();
  std::shared_ptr<TXMLNode> reading = StylesheetNode(Stylesheet(
    "<xsl:output method=\"text\"/><xsl:template match=\"/\"><xsl:value-of select=\"document('" + path +
    "')\"/></xsl:template>"));
  // Starts empty and stays so if the transform raises. Refusing with an error and returning a
  // result without the file's text are both accepted; only the text itself fails the test.
  std::string result;
  try
  {
    result = asset->TransformNode(*reading);
  }
  catch (const EXMLDocError&)
  {
  }
  EXPECT_EQ(result.find("s3cret"), std::string::npos);

  const std::string written = ::testing::TempDir() + "xml-transform-written.txt";
  // A file left by an earlier run would make the check for its absence fail.
  std::remove(written.c_str());
  // Written out in full because Stylesheet does not declare the exsl prefix. Naming it in
  // extension-element-prefixes makes exsl:document an instruction to carry out; otherwise it would
  // be copied to the result as an ordinary element.
  std::shared_ptr<TXMLNode> writing = StylesheetNode(
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
    "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\"><xsl:template match=\"/\">"
    "<exsl:document href=\"" + written + "\" method=\"text\">x</exsl:document></xsl:template></xsl:stylesheet>");
  EXPECT_THROW(asset->TransformNode(*writing), EXMLDocError);
  // The stream is good only if the file could be opened, so this confirms that nothing was created
  // before the error was raised.
  EXPECT_FALSE(std::ifstream(written).good());
  std::remove(path.c_str());
}

TEST(XMLTransform, StylesheetsIncludeAndWriteNoFiles)
{
  const std::string library = ::testing::TempDir() + "xml-transform-library.xsl";
  {
    std::ofstream out(library);
    out << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:template match=\"/\"><xsl:text>s3cret</xsl:text></xsl:template></xsl:stylesheet>";
  }
  std::shared_ptr<IXMLAsset_type> asset = Collada()->Get_Asset();
  // Both forms would take the library's template, which writes the secret.
  for (const char* element : {"xsl:include", "xsl:import"})
  {
    SCOPED_TRACE(element);
    // The element goes first in the stylesheet because xsl:import must precede the other top-level
    // elements. The stylesheet has no template of its own, so the library's text could only come
    // from the file named in href.
    std::shared_ptr<TXMLNode> including =
      StylesheetNode(Stylesheet(std::string("<") + element + " href=\"" + library + "\"/><xsl:output method=\"text\"/>"));
    std::string result;
    // If nothing is raised, the assignment goes through and the next check still tells whether the
    // library's text got in.
    EXPECT_THROW(result = asset->TransformNode(*including), EXMLDocError);
    EXPECT_EQ(result.find("s3cret"), std::string::npos);
  }

  // The version 1.1 element that writes a second result document.
  const std::string written = ::testing::TempDir() + "xml-transform-document.txt";
  std::remove(written.c_str());
  // Stylesheet fixes the version at 1.0, so this one is also written out in full to ask for 1.1.
  std::shared_ptr<TXMLNode> writing = StylesheetNode(
    "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\">"
    "<xsl:document href=\"" + written + "\" method=\"text\">x</xsl:document></xsl:template></xsl:stylesheet>");
  EXPECT_THROW(asset->TransformNode(*writing), EXMLDocError);
  EXPECT_FALSE(std::ifstream(written).good());
  // Clears up even when the expectations above fail, since they do not end the test.
  std::remove(written.c_str());
  std::remove(library.c_str());
}

} // namespace
