// The parser: its numbered errors with their positions, and what it builds.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace
{

// Input is a std::string because one row holds a NUL character, at which a plain C string would
// end.
struct TErrorCase
{
  std::string Input;
  const char* Message;
};

// Turns the outcome of a load into text, so that a missing error shows up as an ordinary mismatch.
// Exceptions of other types are not caught and fail the calling test. No file name is set, hence
// the empty quotes in the expected messages.
std::string ParseError(const std::string& input)
{
  TVq_XmlDocument document;
  try
  {
    document.loadFromString(input);
  }
  catch (const EVq_XmlParseError& e)
  {
    return e.Message();
  }
  return "(no error)";
}

TEST(VqXmlParser, MalformedInputsRaiseTheirNumberedMessages)
{
  // The position is the count of characters read so far, starting at 1: in "<a =x/>" the "=" is
  // the fourth. Trying to read past the end counts too, so "<a>", three characters long, fails at
  // 4. In the last row the letter takes two bytes but is reported at 2.
  const TErrorCase cases[] = {
    {"<a =x/>", "invalid character for token [\"\" at 4]"},
    {"<a x=y/>", "invalid character [\"\" at 6]"},
    {std::string("<a \0>", 5), "unexpected end of data (#0) [\"\" at 4]"},
    {"<a \xEF\xBF\xBF>", "unexpected end of data (#$FFFF) [\"\" at 4]"},
    {"<a x y=\"1\"/>", "invalid character while parsing attribute \"x\" [\"\" at 6]"},
    {"<a xmlns:p q/>", "invalid character while parsing namespace \"p\" [\"\" at 12]"},
    {"<a /x>", "\">\" expected behind \"/\" [\"\" at 5]"},
    {"<?xml ?x>", "invalid charater - \">\" expected behind \"?\" [\"\" at 8]"},
    {"<a ?>", "invalid charater \"?\" - only allowed for xml header tag [\"\" at 4]"},
    {"<a p:", "incomplete namespace declaration \"p\" for attribute name [\"\" at 5]"},
    {"<a xml:lang=\"en\"/>", "namespace \"xml\" not defined for attribute \"lang\" [\"\" at 16]"},
    {"<?xml:a?>", "namespace declaration not allowed for xml core node [\"\" at 5]"},
    {"<?php?>", "xml header expected [\"\" at 5]"},
    {"<?xml?><?xml?>", "xml header already exist [\"\" at 12]"},
    {"<!-x", "\"<!--\" expected for valid comment, but \"<!-\" found [\"\" at 4]"},
    {"<!-- a ->", "invalid character found - \"-\" expected [\"\" at 10]"},
    {"<![CDAT[x]]>", "invalid character - \"CDATA[\" expected behind \"<![\" [\"\" at 7]"},
    {"<![CDATA x]]>", "invalid character - \"[\" expected behind \"<![CDATA\" [\"\" at 9]"},
    {"<![CDATA[x]>", "invalid character found - \"]\" expected [\"\" at 13]"},
    {"<!DOCTYPE x", "invalid character found - \">\" expected [\"\" at 12]"},
    {"<!Dx>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found [\"\" at 4]"},
    {"</a>", "parent node is not a xml element [\"\" at 2]"},
    {"<?xml version=\"1.0\"?><a></b>",
     "failed to close tag \"a\" - closing tag \"b\" found instead [\"\" at 27]"},
    {"<a></a >", "invalid character in closing tag a [\"\" at 7]"},
    {"< ", "invalid char in tag name [\"\" at 2]"},
    {"<p:", "incomplete namespace declaration \"p\" for tag name [\"\" at 3]"},
    {"<p:a/>", "namespace \"p\" not defined for tag \"a\" [\"\" at 6]"},
    {"<a>", "tag \"a\" not closed [\"\" at 4]"},
    {"<a>></a>", "invalid character \">\" found [\"\" at 4]"},
    {"x<?xml?>", "node values only allowed for element nodes [\"\" at 1]"},
    // Positions count characters, not bytes.
    {"<\xC3\xA4>", "invalid character for token [\"\" at 2]"},
  };
  for (const TErrorCase& c : cases)
    EXPECT_EQ(ParseError(c.Input), c.Message) << c.Input;
}

TEST(VqXmlParser, HostNodesReachTheRemainingChecks)
{
  // A host may supply a node that is no element, or one already closed.
  TVq_XmlDocument document;
  // Answers requests for elements and leaves the other kinds to the parser. The name in the markup
  // selects the behaviour: "attr" gives an attribute node, "shut" an element already marked as
  // closed.
  document.onCreateNode = [](TVq_XmlDocument& sender, TVq_StreamReader&, TVq_XmlNode* current, const std::string& ns,
                             const std::string& name, TVq_XmlNodeKind kind) -> TVq_XmlNode* {
    if (kind != vqDefault)
      return nullptr;
    // Created with a null parent.
    if (name == "attr")
      return sender.CreateNode<TVq_XmlAttribute>(nullptr, ns, name);
    TVq_XmlNode* node = sender.CreateNode<TVq_XmlElement>(current, ns, name);
    node->setClosed(name == "shut");
    return node;
  };
  // The declaration is refused as soon as its prefix has been read: "p" is character 13. A node
  // that is no element has nowhere to keep a namespace.
  EXPECT_EQ(MessageOf([&] { document.loadFromString("<attr xmlns:p=\"u\"/>"); }),
            "failed to define namespace in none element node \"attr\" [\"\" at 13]");
  TVq_XmlDocument second;
  // The handler can be shared because it captures nothing and creates its nodes through the
  // sender, so they belong to whichever document is loading.
  second.onCreateNode = document.onCreateNode;
  // The first character of text, at 7, is refused because the element no longer takes content.
  EXPECT_EQ(MessageOf([&] { second.loadFromString("<shut>t</shut>"); }), "invalid character found [\"\" at 7]");
}

TEST(VqXmlParser, TheFileNameIsQuotedAndFormattedAfterTheMessage)
{
  TVq_XmlDocument document;
  // The "%s" would act as a placeholder if the file name were put into the message before the
  // formatting; it must come out unchanged.
  document.setFilename("100%s.xml");
  EXPECT_EQ(MessageOf([&] { document.loadFromString("<a></b>"); }),
            "failed to close tag \"a\" - closing tag \"b\" found instead [\"100%s.xml\" at 6]");
}

TEST(VqXmlParser, EmptyInputGivesNoRoot)
{
  // Empty input is no error: the load returns normally and leaves the document without nodes.
  TVq_XmlDocument document;
  document.loadFromString("");
  EXPECT_EQ(document.root(), nullptr);
  EXPECT_EQ(document.node_count(), 0);
}

// The XML declaration is itself a node, and the top element hangs below it. Code that wants the
// top element must go through root()->asElement() and its children.
TEST(VqXmlParser, DeclarationBecomesTheRoot)
{
  TVq_XmlDocument document;
  document.loadFromString("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a/>");
  TVq_XmlElement* root = document.root()->asElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind(), vqDocument);
  EXPECT_EQ(root->attributes()->Count(), 3);
  ASSERT_NE(root->nodes(), nullptr);
  EXPECT_EQ(root->nodes()->size(), 1u);
  EXPECT_EQ(root->nodes()->front()->name(), "a");
  // The declaration and a. Attributes are not counted, and the line break between the two makes no
  // node.
  EXPECT_EQ(document.node_count(), 2);
}

TEST(VqXmlParser, ByteOrderMarksAndUtf16)
{
  // The messages include positions, so equal messages prove that the byte order mark is not
  // counted as a character.
  EXPECT_EQ(ParseError("\xEF\xBB\xBF<a></b>"), ParseError("<a></b>"));

  // Holds a character of two UTF-8 bytes and one of three, so a wrong decoding would change the
  // saved text.
  const std::string text = "<?xml version=\"1.0\"?><a x=\"\xC3\xA4\"><b>t\xE2\x82\xAC</b></a>";
  TVq_XmlDocument utf8;
  utf8.loadFromString(text);
  const std::string expected = utf8.saveToString(false);
  for (TEncoding* encoding : {TEncoding::Unicode(), TEncoding::BigEndianUnicode()})
  {
    // The preamble goes first, since it tells the reader the byte order of what follows.
    TBytes bytes = encoding->GetPreamble();
    const TBytes body = encoding->GetBytes(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    TVq_XmlDocument document;
    document.loadFromBytes(bytes);
    EXPECT_EQ(document.saveToString(false), expected);
  }
}

TEST(VqXmlParser, UndecodableBytesBecomeReplacementCharacters)
{
  TVq_XmlDocument document;
  // The byte E9 announces a longer UTF-8 sequence, but "<" follows. It becomes one U+FFFD, and the
  // "<" is kept, or the closing tag would be lost.
  document.loadFromString("<?xml?><a>caf\xE9</a>");
  EXPECT_EQ(document.root()->asElement()->nodes()->front()->getRawValue(), "caf\xEF\xBF\xBD");
}

// Puts a declaration in front, because without one the document would have no root to search from.
// The text must begin with the wanted element, as the first child is returned whatever its kind.
// The pointer belongs to the document, which has to outlive it.
TVq_XmlElement* FirstElement(TVq_XmlDocument& document, const std::string& text)
{
  document.loadFromString("<?xml?>" + text);
  return document.root()->asElement()->nodes()->front();
}

TEST(VqXmlParser, ContentAndAttributes)
{
  TVq_XmlDocument document;
  TVq_XmlElement* a = FirstElement(document, "<a y = 'v' x>  x <b/> y  </a>");
  // Each run of text is trimmed and the runs are joined: "x" before b and "y" after it give "xy".
  // Where b stood between them is not kept.
  EXPECT_EQ(a->getRawValue(), "xy");
  EXPECT_EQ(a->attribute_raw("x"), "");
  EXPECT_EQ(a->attribute_raw("y"), "v");
  // A name without a value is accepted at the end of a tag, as above, but not when another
  // attribute follows.
  EXPECT_EQ(ParseError("<a x y=\"1\"/>"), "invalid character while parsing attribute \"x\" [\"\" at 6]");
  EXPECT_EQ(a->nodes()->size(), 1u);

  TVq_XmlDocument digits;
  // Names are not held to the XML rule for the first character: a digit is allowed there.
  EXPECT_EQ(FirstElement(digits, "<1-a.b/>")->name(), "1-a.b");
}

TEST(VqXmlParser, CommentsCDataDocTypeAndSkippedMarkup)
{
  TVq_XmlDocument document;
  // The subset is cut at its first ">"; its rest is read as content, where
  // the final ">" of a complete subset is an error.
  EXPECT_EQ(ParseError("<?xml?><!DOCTYPE a [<!ENTITY e \"x\">]><a/>"), "invalid character \">\" found [\"\" at 37]");
  // This text leaves out the subset's final ">", so that what follows the cut is harmless content
  // and the load succeeds.
  document.loadFromString("<?xml?><!DOCTYPE a [<!ENTITY e \"x\"> ]<a><!-- c --><![CDATA[<raw>]]><!xyz</a>");
  const TVq_XmlNodes& top = *document.root()->asElement()->nodes();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]->kind(), vqDocType);
  // The value begins right after the word DOCTYPE, with its space untrimmed, and stops before the
  // first ">".
  EXPECT_EQ(top[0]->getRawValue(), " a [<!ENTITY e \"x\"");
  EXPECT_EQ(document.root()->getRawValue(), "]"); // the cut subset's rest is content
  TVq_XmlElement* a = top[1];
  // The comment and the CDATA section are child nodes; plain text is not, and goes into the
  // element's own value.
  ASSERT_EQ(a->nodes()->size(), 2u);
  EXPECT_EQ((*a->nodes())[0]->kind(), vqComment);
  EXPECT_EQ((*a->nodes())[0]->name(), "COMMENT");
  EXPECT_EQ((*a->nodes())[0]->getRawValue(), " c ");
  EXPECT_EQ((*a->nodes())[1]->kind(), vqData);
  EXPECT_EQ((*a->nodes())[1]->getRawValue(), "<raw>");
  EXPECT_EQ(a->getRawValue(), "yz"); // "<!x" is skipped, the rest is text
}

// The two kinds of prefix are resolved at different moments. A tag's prefix is looked up after its
// attributes are read, so p:a may use a declaration inside its own tag. An attribute's prefix is
// looked up once its value ends, so its declaration must stand to its left; in the last case that
// is at character 10.
TEST(VqXmlParser, PrefixesMustBeDeclaredEarlier)
{
  TVq_XmlDocument earlier;
  TVq_XmlElement* a = FirstElement(earlier, "<p:a xmlns:p=\"u\" p:x=\"1\"><p:b/></p:a>");
  EXPECT_EQ(a->getQualifiedName(), "p:a");
  EXPECT_EQ(a->getNamespace("p")->getRawValue(), "u");
  EXPECT_EQ(a->attribute_raw("p:x"), "1");
  EXPECT_EQ(ParseError("<a p:x=\"1\" xmlns:p=\"u\"/>"), "namespace \"p\" not defined for attribute \"x\" [\"\" at 10]");
}

// A "/>" closes the root, and with it the load is done: the unfinished markup behind it raises
// nothing and adds no nodes.
TEST(VqXmlParser, DeclarationClosedBySlashEndsTheParse)
{
  TVq_XmlDocument document;
  document.loadFromString("<?xml version=\"1.0\"/><a/>garbage<");
  EXPECT_EQ(document.root()->kind(), vqDocument);
  EXPECT_EQ(document.root()->asElement()->nodes(), nullptr);
}

TEST(VqXmlParser, DeepNestingIsRefused)
{
  std::string deep;
  // 600 has to stay above kVqXmlMaxDepth, or this input would fail for its unclosed tags instead.
  for (int i = 0; i < 600; ++i)
    deep += "<a>";
  // The position depends on the limit, so the message is matched up to that point.
  EXPECT_NE(ParseError(deep).find("maximum nesting depth exceeded [\"\" at "), std::string::npos);

  std::string allowed;
  for (int i = 0; i < kVqXmlMaxDepth; ++i)
    allowed += "<a>";
  for (int i = 0; i < kVqXmlMaxDepth; ++i)
    allowed += "</a>";
  // Exactly the limit is allowed, and the declaration above the elements does not use up a level.
  EXPECT_EQ(ParseError("<?xml?>" + allowed), "(no error)");
}

// Without a declaration root() stays null even though the load succeeds. The nodes exist and are
// counted, but can't be reached from a root.
TEST(VqXmlParser, NodesBeforeTheDeclarationBelongToTheDocument)
{
  TVq_XmlDocument document;
  document.loadFromString("<a/><!-- c -->");
  EXPECT_EQ(document.root(), nullptr);
  EXPECT_EQ(document.node_count(), 2);
}

TEST(VqXmlStreamReader, ReadsCharactersBackAndForth)
{
  // Seven bytes but six characters, since C3 A4 is one. All positions below are in characters.
  TBytesStream stream(TBytes{'a', 0xC3, 0xA4, 'b', '\r', '\n', 'c'});
  TVq_StreamReader reader(&stream);
  EXPECT_TRUE(reader.eod()); // nothing read yet
  EXPECT_EQ(reader.Read(), 'a');
  // Read returns a character and moves on, so Current is already the next one to be read, and Peek
  // looks one further.
  EXPECT_EQ(reader.Current(), 0xE4);
  EXPECT_EQ(reader.Peek(), 'b'); // the character after the next one
  EXPECT_EQ(reader.Read(), 0xE4);
  EXPECT_EQ(reader.position(), 2);
  reader.revert(2);
  EXPECT_EQ(reader.position(), 0);
  // Going back beyond the first character raises instead of stopping at 0.
  EXPECT_EQ(MessageOf([&] { reader.revert(1); }), "invalid internal index revert");
  // The CR and LF pair ends the line, is consumed whole and is not part of the result.
  EXPECT_EQ(reader.ReadLine(), "a\xC3\xA4" "b");
  EXPECT_EQ(reader.ReadToEnd(), "c");
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.position(), 7); // reading past the end still moves on
  // From 7 back by 4 gives position 3, where the CR stands after a, the two-byte letter and b.
  reader.forward(-4);
  EXPECT_EQ(reader.Read(), '\r');
}

TEST(VqXmlStreamReader, CharactersCutAtBlockEndsAreKeptWhole)
{
  // With blocks of 128 bytes the first euro sign starts on the last byte of block one and has its
  // other two bytes in block two. The reader must carry the incomplete byte over.
  std::string text(127, 'x');
  text += "\xE2\x82\xAC\xE2\x82\xAC";
  TBytesStream stream(TBytes(text.begin(), text.end()));
  TVq_StreamReader reader(&stream, TEncoding::UTF8(), true, 128);
  std::u32string buffer;
  // 127 letters and two euro signs make 129 characters out of 133 bytes.
  EXPECT_EQ(reader.ReadBlock(buffer, 129), 129);
  EXPECT_EQ(buffer.substr(127), U"\u20AC\u20AC");
  // The cast picks the constructor that takes a stream, as a bare nullptr does not say which
  // pointer type is meant.
  EXPECT_THROW(TVq_StreamReader(static_cast<TStream*>(nullptr)), EArgumentException);
}

}  // namespace

// onCreateNode is a game's code run mid-parse, at every place the parser
// asks it for a node: it may free the document, raise, close or reset the
// reader it is handed, load the document again, or take itself off. The
// load ends at once for a freed document (asan); a raise, or a reader the
// parse can no longer read, reaches the caller with the nodes read so far
// kept; otherwise the load goes on. The document is then saved and loaded
// the ordinary way.
TEST(VqXmlParser, OnCreateNodeMovesTable)
{
  struct TRow
  {
    const char* Move;
    // The pointer is passed by reference so that the row that frees the document can set it to
    // null, which the test looks at afterwards.
    std::function<void(TVq_XmlDocument*&, TVq_StreamReader&)> Do;
    const char* Raises; // the start of the load's message, or null
  };
  const std::vector<TRow> rows = {
    {"free the document", [](TVq_XmlDocument*& doc, TVq_StreamReader&) { delete std::exchange(doc, nullptr); },
     nullptr},
    {"raise", [](TVq_XmlDocument*&, TVq_StreamReader&) { throw EArgumentException("raised by a handler"); },
     "raised by a handler"},
    {"close the reader", [](TVq_XmlDocument*&, TVq_StreamReader& reader) { reader.Close(); },
     "stream reader closed or reset by onCreateNode [\"\" at "},
    {"reset the reader", [](TVq_XmlDocument*&, TVq_StreamReader& reader) { reader.DiscardBufferedData(); },
     "stream reader closed or reset by onCreateNode [\"\" at "},
    {"load the document again",
     [](TVq_XmlDocument*& doc, TVq_StreamReader&) { doc->loadFromString("<other><x/></other>"); }, nullptr},
    {"take the handler off", [](TVq_XmlDocument*& doc, TVq_StreamReader&) { doc->onCreateNode = nullptr; },
     nullptr},
  };
  // Where the parser asks: the declaration (which becomes the root), a
  // document type, an element, an attribute, a comment and a CDATA section.
  // The storer refuses a document type, so that text is checked by its tree.
  const std::string text = "<?xml version=\"1.0\"?><a><b x=\"1\"><c/><!-- n --><![CDATA[t]]></b><d/></a>";
  // Kept apart from the other text, so that the remaining sites can be checked by saving.
  const std::string withDocType = "<?xml version=\"1.0\"?><!DOCTYPE a><a><b/><d/></a>";
  // A place where the move happens, matched by both name and kind. Text refers to one of the two
  // strings above, which must outlive the table.
  struct TSite
  {
    const char* Name;
    TVq_XmlNodeKind Kind;
    const std::string& Text;
  };
  const TSite sites[] = {
    {"xml", vqDocument, text},    {"DOCTYPE", vqDocType, withDocType}, {"b", vqDefault, text},
    {"x", vqAttribute, text},     {"COMMENT", vqComment, text},        {"CDATA", vqData, text},
  };
  // Six moves at six places give 36 runs, each with a new document and new counters.
  for (const TRow& row : rows)
    for (const TSite& site : sites)
    {
      const TVq_XmlNodeKind siteKind = site.Kind;
      const std::string& siteText = site.Text;
      SCOPED_TRACE(std::string(row.Move) + " at " + site.Name);
      // Deleted by hand on each path out of the loop body, because one of the moves deletes it
      // during the load.
      TVq_XmlDocument* doc = new TVq_XmlDocument();
      int calls = 0, atMove = 0;
      doc->onCreateNode = [&doc, &calls, &atMove, &row = row, site = std::string_view(site.Name), kind = siteKind](
                            TVq_XmlDocument&, TVq_StreamReader& reader, TVq_XmlNode*, const std::string&,
                            const std::string& name, TVq_XmlNodeKind nodeKind) -> TVq_XmlNode* {
        ++calls;
        // The kind is needed besides the name: the reload row's text has an element "x", while the
        // site "x" is an attribute. The test on atMove makes the move happen once per run.
        if (name == site && nodeKind == kind && atMove == 0)
        {
          // Must be set before the move: reloading calls this handler again from inside Do, and
          // other moves may destroy the handler.
          atMove = calls;
          // The handler is a member of the document, so freeing the document or taking the handler
          // off may destroy the closure being run. Nothing captured is used after this call.
          row.Do(doc, reader);
        }
        return nullptr;
      };
      if (row.Raises)
      {
        const std::string message = MessageOf([&] { doc->loadFromString(siteText); });
        // A match at index 0 means the message starts with the expected text; the position at its
        // end differs from site to site.
        EXPECT_EQ(message.rfind(row.Raises, 0), 0u) << message;
      }
      else
        doc->loadFromString(siteText);
      // Guards against a run in which the parser never asked at this place, where the other checks
      // would prove nothing.
      EXPECT_GT(atMove, 0);
      if (!doc)
      {
        // atMove holds the number of the call that made the move, so equal counts mean the handler
        // was not asked again.
        EXPECT_EQ(calls, atMove) << "the parse went on after the document was freed";
        continue;
      }
      // The declaration becomes the root once the host has answered for it.
      EXPECT_EQ(doc->root() != nullptr, !row.Raises || siteKind != vqDocument);
      if (siteKind == vqDocType)
      {
        if (!row.Raises)
        {
          // d is the last element of the text, so finding it as the last child of a shows that the
          // load went on to the end.
          EXPECT_EQ(doc->root()->asElement()->nodes()->back()->nodes()->back()->name(), "d");
        }
        delete doc;
        continue;
      }
      if (!row.Raises)
      {
        // Also holds for the reload row: the outer load carries on with its own text after the
        // nested one. Empty elements are saved with a space before the slash.
        EXPECT_NE(doc->saveToString(false).find("<d />"), std::string::npos) << doc->saveToString(false);
      }
      doc->onCreateNode = nullptr;
      TVq_XmlDocument again;
      // After a raise the tree may be partial, but its saved text must still load, and saving that
      // again must give the same text.
      again.loadFromString(doc->saveToString(false));
      EXPECT_EQ(again.saveToString(false), doc->saveToString(false));
      delete doc;
    }
}
