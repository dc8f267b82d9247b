// The recursive-descent parse of the engine's XML dialect and the
// document's load entry points.
//
// The parse scans the reader's decoded UTF-8 text with a byte cursor; every
// step that "reads a character" moves over one whole code point, so the
// positions in messages (characters of the decoded text) are those of a
// character-by-character reader.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

// Negative, so it cannot be mistaken for a code point.
constexpr int kEnd = -1; // end of the data, or U+FFFF, which stands for it

bool IsBlank(int c)
{
  // Code 8 counts as blank too, besides the tab, line feed, carriage return and space that XML
  // itself knows.
  return c == 8 || c == 9 || c == 10 || c == 13 || c == ' ';
}

constexpr std::array<bool, 256> MakeTokenTable()
{
  // Bytes from 0x80 up stay false, so names are limited to ASCII. The colon is left out as well,
  // which lets ReadName see where a prefix ends.
  std::array<bool, 256> table{};
  for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-."))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kTokenChar = MakeTokenTable();

// Bytes that may end a text run: #0, "<", ">" and the lead byte of U+FFFF.
constexpr std::array<bool, 256> MakeTextStopTable()
{
  std::array<bool, 256> table{};
  table[0] = table['<'] = table['>'] = table[0xEF] = true;
  return table;
}
constexpr std::array<bool, 256> kTextStop = MakeTextStopTable();

bool IsContinuation(char c)
{
  // The bytes 0x80 to 0xBF follow a lead byte in UTF-8: 0xA9 & 0xC0 is 0x80, while a lead byte
  // such as 0xC3 gives 0xC0.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool IsEndMark(const char* at, size_t left)
{
  // EF BF BF is U+FFFF in UTF-8. The length test comes first and keeps the read within the data.
  return left >= 3 && static_cast<unsigned char>(at[0]) == 0xEF && static_cast<unsigned char>(at[1]) == 0xBF &&
         static_cast<unsigned char>(at[2]) == 0xBF;
}

// Reads one character reference or predefined entity at text[i] ("&...;");
// returns its length, or 0 when it is none and the "&" stays as it is.
size_t DecodeReference(std::string_view text, size_t i, std::string& out)
{
  const size_t semicolon = text.find(';', i + 1);
  // At most 11 characters may stand between "&" and ";", so a lone "&" is not paired with a
  // semicolon far behind it.
  if (semicolon == std::string_view::npos || semicolon - i > 12)
    return 0;
  const std::string_view name = text.substr(i + 1, semicolon - i - 1);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, c] : kEntities)
    if (name == entity)
    {
      out += c;
      return semicolon - i + 1;
    }
  if (name.size() < 2 || name[0] != '#')
    return 0;
  // "&#x41;" gives the digits "41", so 4 * 16 + 1 = 65, the letter A, and the returned length is
  // 6.
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty())
    return 0;
  uint32_t cp = 0;
  for (const char d : digits)
  {
    const int v = hex ? HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0)
      return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    // Testing after each digit keeps cp small enough that the next multiplication cannot overflow
    // 32 bits.
    if (cp > 0x10FFFF)
      return 0;
  }
  // #0, surrogates and U+FFFF (which ends a text run) are no characters here.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFF)
    return 0;
  AppendUtf8(out, static_cast<char32_t>(cp));
  return semicolon - i + 1;
}

// The five predefined entities and numeric character references; any other
// "&" stays as it stands. Text without "&" is returned as it is; decoded
// text lands in out.
std::string_view DecodeText(std::string_view text, std::string& out)
{
  size_t amp = text.find('&');
  if (amp == std::string_view::npos)
    return text;
  // The result may be a view of out, so it holds only until out is used again; text must not
  // itself point into out.
  out.clear();
  out.reserve(text.size());
  size_t done = 0;
  while (amp != std::string_view::npos)
  {
    out.append(text.substr(done, amp - done));
    const size_t used = DecodeReference(text, amp, out);
    if (used == 0)
    {
      out += '&';
      done = amp + 1;
    }
    else
      done = amp + used;
    // The search goes on behind the decoded reference, so nothing is decoded twice: "&amp;lt;"
    // becomes "&lt;" and not "<".
    amp = text.find('&', done);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

namespace
{
// Thrown past the parse when onCreateNode freed the document; the load
// catches it and returns.
struct TDocumentGone
{
};
} // namespace

// The parse of one load; its steps mirror the grammar: content (ParseNodes),
// markup after "<" (ParseNode), start-tag rest (ParseAttributes) and the
// scanners.
class TVq_XmlParser
{
public:
  TVq_XmlParser(TVq_XmlDocument& document, TVq_StreamReader& reader) : D(document), R(reader) {}

  void Run()
  {
    // The whole text is loaded before parsing, so names and values can be plain views into the
    // buffer for the rest of the run.
    R.FillAll();
    Rebind();
    // Looked up once, so a load without a handler does not build argument strings for each node.
    FHasHost = static_cast<bool>(D.onCreateNode);
    // Parsing starts where the reader stands, not necessarily at byte 0.
    p = R.ByteOffset();
    ParseNodes(nullptr);
  }

private:
  void Rebind()
  {
    const std::string_view text = R.BufferedText();
    b = text.data();
    n = text.size();
  }

  template <class... TArgs>
  [[noreturn]] void Fail(std::string_view message, TArgs&&... args)
  {
    // The exception takes its position from the reader, so the cursor is handed over first. Where
    // p stands at the call decides which position the message names.
    R.SetByteOffset(p);
    if constexpr (sizeof...(TArgs) == 0)
      throw EVq_XmlParseError(&D, &R, message);
    else
      throw EVq_XmlParseError(&D, &R, message, {TFormatArg(args)...});
  }

  // One character, consumed; past the end the position still advances.
  int ReadChar()
  {
    if (p >= n)
    {
      // Counting on past the end lets Back undo this read like any other.
      ++p;
      return kEnd;
    }
    const auto lead = static_cast<unsigned char>(b[p]);
    if (lead < 0x80)
    {
      ++p;
      return lead;
    }
    const bool end = IsEndMark(b + p, n - p);
    int cp = lead;
    size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The lead byte gives its payload bits and each following byte six more: C3 A9 gives 3 << 6 |
    // 0x29 = 0xE9.
    cp &= length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
    for (size_t i = 1; i < length && p + i < n; ++i)
      cp = cp << 6 | (static_cast<unsigned char>(b[p + i]) & 0x3F);
    p += length;
    // U+FFFF is reported as the end although its three bytes have been consumed.
    return end ? kEnd : cp;
  }

  int Current() const { return p < n ? static_cast<unsigned char>(b[p]) : kEnd; }

  // Back over the character just read.
  void Back()
  {
    // Past the end there is no character to step over, just the one count that ReadChar added.
    if (p > n)
    {
      --p;
      return;
    }
    if (p == 0)
      return;
    // Steps back to the lead byte: three bytes for a character stored as E2 82 AC.
    do
      --p;
    while (p > 0 && IsContinuation(b[p]));
  }

  void SkipBlanks()
  {
    while (p < n && IsBlank(static_cast<unsigned char>(b[p])))
      ++p;
  }

  // Skips blanks and returns a view of the longest run of token characters. An empty result means
  // the data ended, at its end, #0 or U+FFFF; the callers decide what that means.
  std::string_view ReadToken()
  {
    SkipBlanks();
    if (p >= n || b[p] == 0 || IsEndMark(b + p, n - p))
      return {};
    if (!kTokenChar[static_cast<unsigned char>(b[p])])
    {
      // The bad character is consumed first, so the reported position lies behind it.
      ReadChar();
      Fail("invalid character for token");
    }
    const size_t start = p;
    while (p < n && kTokenChar[static_cast<unsigned char>(b[p])])
      ++p;
    return {b + start, p - start};
  }

  // A prefix, when the first token is followed by a colon, and the name.
  void ReadName(std::string_view& prefix, std::string_view& name)
  {
    prefix = {};
    name = ReadToken();
    // "a:b" gives prefix "a" and name "b". "a:" at the end of the data gives a prefix with an
    // empty name, which the callers report as incomplete.
    if (p < n && b[p] == ':')
    {
      prefix = name;
      ++p;
      name = ReadToken();
    }
  }

  std::string_view ReadQuotedValue()
  {
    SkipBlanks();
    if (p < n && b[p] == 0)
      return {};
    const int quote = ReadChar();
    if (quote != '"' && quote != '\'')
      Fail("invalid character");
    const void* found = p < n ? std::memchr(b + p, quote, n - p) : nullptr;
    if (!found)
    {
      // Without a closing quote the rest of the data is used up and the value is empty; an element
      // then fails as not closed. The maximum matters because p may already lie past n.
      p = std::max(p, n);
      return {};
    }
    const size_t start = p;
    p = static_cast<size_t>(static_cast<const char*>(found) - b);
    const std::string_view value(b + start, p - start);
    ++p;
    return value;
  }

  std::string_view ReadUntilText(std::string_view terminator)
  {
    if (p >= n)
      return {};
    const size_t found = std::string_view(b, n).find(terminator, p);
    if (found == std::string_view::npos)
    {
      // When the terminator is missing the cursor goes to the end, and the caller fails as it
      // tries to read the terminator. Otherwise the cursor stops in front of it.
      p = n;
      return {};
    }
    const std::string_view text(b + p, found - p);
    p = found;
    return text;
  }

  std::string_view ReadUntilChar(char stop)
  {
    if (p >= n)
      return {};
    const void* found = std::memchr(b + p, stop, n - p);
    // Unlike ReadUntilText, this returns the rest of the data when the stop character is missing.
    const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - b) : n;
    const std::string_view text(b + p, end - p);
    p = end;
    return text;
  }

  // Up to #0, "<", ">" or U+FFFF.
  std::string_view ReadTextRun()
  {
    const size_t start = p;
    while (p < n)
    {
      const auto c = static_cast<unsigned char>(b[p]);
      // EF also leads ordinary characters, so all three bytes are compared before the run ends
      // there. Stepping by bytes is enough, because the other stops are ASCII and do not occur
      // inside a longer character.
      if (kTextStop[c] && (c != 0xEF || IsEndMark(b + p, n - p)))
        break;
      ++p;
    }
    return {b + start, p - start};
  }

  TVq_XmlNode* CreateMarkup(TVq_XmlNode* current, std::string_view ns, std::string_view name,
                            TVq_XmlNodeKind kind)
  {
    // The host is asked first. A node it supplies is used as it is, with its own kind; null leaves
    // the creation to the parser.
    if (TVq_XmlNode* supplied = AskHost(current, ns, name, kind))
      return supplied;
    TVq_XmlNode* node = D.CreateNode<TVq_XmlElement>(current, ns, name);
    node->setKind(kind);
    return node;
  }

  TVq_XmlNode* AskHost(TVq_XmlNode* current, std::string_view ns, std::string_view name, TVq_XmlNodeKind kind)
  {
    return FHasHost ? CallHost(current, ns, name, kind) : nullptr;
  }

  TVq_XmlNode* CallHost(TVq_XmlNode* current, std::string_view ns, std::string_view name, TVq_XmlNodeKind kind)
  {
    // The host gets the reader at the parser's position and may read on from there; the new offset
    // is taken over after the call.
    R.SetByteOffset(p);
    const auto [fired, node] =
      FireEventFor<TVq_XmlNode*>({&D}, nullptr, D.onCreateNode, D, R, current, std::string(ns), std::string(name), kind);
    if (!fired)
      throw TDocumentGone(); // unwinds the parse without touching the document
    // The names in hand are views into the reader's text: once the host
    // closed or reset the reader they point at nothing, and the parse stops.
    if (R.BufferedText().data() != b || R.BufferedText().size() != n)
      Fail("stream reader closed or reset by onCreateNode");
    p = R.ByteOffset();
    D.CheckOwnNode(node, "a node the host supplies");
    return node;
  }

  // Content; returns at #0, at the end, or after the end tag of current.
  void ParseNodes(TVq_XmlNode* current)
  {
    // One round per child construct or text run. Nested elements come back here through ParseNode
    // and ParseElement, so the call depth follows the nesting.
    for (;;)
    {
      const int c = ReadChar();
      if (c == 0 || c == kEnd)
        return;
      if (IsBlank(c))
        continue;
      if (c == '<')
      {
        if (ParseNode(current))
          return;
        continue;
      }
      if (c == '>')
        Fail("invalid character \">\" found");
      if (current && current->closed())
        Fail("invalid character found");
      // Outside an element, as before the first tag, anything but blanks and markup is an error.
      if (!current || !current->isElement())
        Fail("node values only allowed for element nodes");
      // The character belongs to the text, so the run has to start with it.
      Back();
      std::string_view run = ReadTextRun();
      // Blanks are trimmed before references are decoded, so a space written as "&#32;" survives.
      // The casts keep bytes from 0x80 up from counting as negative and being trimmed.
      while (!run.empty() && static_cast<unsigned char>(run.front()) <= ' ')
        run.remove_prefix(1);
      while (!run.empty() && static_cast<unsigned char>(run.back()) <= ' ')
        run.remove_suffix(1);
      // Possible when the run held just control characters that IsBlank does not know but the
      // trimming removes.
      if (run.empty())
        continue;
      const std::string_view text = DecodeText(run, FScratch);
      // Text on both sides of a child is joined: "<a>x<b/>y</a>" gives "a" the value "xy".
      if (current->getRawValue().empty())
        current->setRawValue(text);
      else
        current->setRawValue(std::string(current->getRawValue()) + std::string(text));
    }
  }

  // After "<"; true when the construct ends current's content.
  bool ParseNode(TVq_XmlNode* current)
  {
    // Counts each "<" met in content, so end tags and comments add to it as well.
    ++D.fNodeCount;
    const int c = ReadChar();
    switch (c)
    {
    case '/':
      return ParseEndTag(current);
    case 0:
    case kEnd:
      return false;
    case '!':
      switch (ReadChar())
      {
      case '-':
        return ParseComment(current);
      case 'D':
      case 'd':
        return ParseDocType(current);
      case '[':
        return ParseCData(current);
      default:
        return false;
      }
    case '?':
      return ParseDeclaration(current);
    default:
      // The character is the start of the tag name, which ReadName has to see.
      Back();
      return ParseElement(current);
    }
  }

  bool ParseEndTag(TVq_XmlNode* current)
  {
    if (!current || !current->isElement())
      Fail("parent node is not a xml element");
    std::string_view prefix, name;
    ReadName(prefix, name);
    // The end tag must match the innermost open element, prefix included, so crossed tags such as
    // "<a><b></a>" fail.
    if (!current->equals(prefix, name))
      Fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", current->name(), name);
    // No blanks are skipped here: ">" must follow the name directly.
    if (ReadChar() != '>')
      Fail("invalid character in closing tag %s", name);
    // The mark tells ParseElement that the end tag was found, and the result true ends the
    // ParseNodes loop of this element.
    current->setClosed(true);
    return true;
  }

  bool ParseElement(TVq_XmlNode* current)
  {
    std::string_view prefix, name;
    ReadName(prefix, name);
    if (name.empty())
    {
      if (prefix.empty())
        Fail("invalid char in tag name");
      Fail("incomplete namespace declaration \"%s\" for tag name", prefix);
    }
    // Each level of nesting takes several calls on the stack, so the limit keeps a deeply nested
    // text from exhausting it.
    if (FDepth >= kVqXmlMaxDepth)
      Fail("maximum nesting depth exceeded");
    TVq_XmlNode* node = CreateMarkup(current, prefix, name, vqDefault);
    if (ParseAttributes(node))
    {
      ++FDepth;
      ParseNodes(node);
      --FDepth;
    }
    // Checked after the attributes, since the tag may declare its own prefix, as in "<a:b
    // xmlns:a="u"/>".
    if (!prefix.empty() && !node->defined(prefix))
      Fail("namespace \"%s\" not defined for tag \"%s\"", prefix, name);
    // "/>" or a matching end tag has set the mark; if the data ran out first, the failure shows up
    // here.
    if (!node->closed())
      Fail("tag \"%s\" not closed", node->getQualifiedName());
    return false;
  }

  bool ParseComment(TVq_XmlNode* current)
  {
    if (ReadChar() != '-')
      Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
    // Comments become nodes of their own below current, and their text is kept without decoding
    // references.
    return ParseSection(current, "COMMENT", vqComment, "-->");
  }

  bool ParseCData(TVq_XmlNode* current)
  {
    if (ReadToken() != "CDATA")
      Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
    if (ReadChar() != '[')
      Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
    // The section becomes a child node and is not joined to the value of current. Its text is kept
    // as written, so "&lt;" stays four characters.
    return ParseSection(current, "CDATA", vqData, "]]>");
  }

  // A comment or CDATA section: its text runs up to the terminator ("-->",
  // "]]>": a character twice, then ">"), which must follow whole.
  bool ParseSection(TVq_XmlNode* current, std::string_view name, TVq_XmlNodeKind kind,
                    std::string_view terminator)
  {
    TVq_XmlNode* node = CreateMarkup(current, "", name, kind);
    node->setRawValue(ReadUntilText(terminator));
    // ReadUntilText stops in front of the terminator or at the end of the data, so these reads
    // consume it or fail because it is missing.
    for (int i = 0; i < 2; ++i)
      if (ReadChar() != terminator[0])
        Fail("invalid character found - \"%s\" expected", terminator.substr(0, 1));
    if (ReadChar() != '>')
      Fail("invalid character found - \">\" expected");
    node->setClosed(true);
    return false;
  }

  bool ParseDocType(TVq_XmlNode* current)
  {
    // ParseNode has consumed the "D", so it is put back in front for the comparison; upper case
    // lets "doctype" pass too.
    if ("D" + UpperCase(ReadToken()) != "DOCTYPE")
      Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
    TVq_XmlNode* node = CreateMarkup(current, "", "DOCTYPE", vqDocType);
    // Everything up to the first ">": an internal subset is cut there.
    node->setRawValue(ReadUntilChar('>'));
    if (ReadChar() != '>')
      Fail("invalid character found - \">\" expected");
    node->setClosed(true);
    return false;
  }

  bool ParseDeclaration(TVq_XmlNode* current)
  {
    const std::string_view token = ReadToken();
    if (p < n && b[p] == ':')
      Fail("namespace declaration not allowed for xml core node");
    if (token != "xml" && token != "xml-stylesheet")
      Fail("xml header expected");
    // One header per document. A root left from an earlier load counts as well, since loading does
    // not reset it.
    if (D.fRoot)
      Fail("xml header already exist");
    const TVq_XmlNodeKind kind = token == "xml-stylesheet" ? vqStylesheet : vqDocument;
    TVq_XmlNode* root = AskHost(current, "", token, kind);
    if (!root)
    {
      root = D.CreateNode<TVq_XmlElement>(nullptr, "", token);
      root->setKind(kind);
    }
    // Set before the content is parsed, so that a second header further down is refused.
    D.fRoot = root;
    // What follows the header is parsed as its content, so the top elements become children of the
    // header node. The result true then ends the outer loop, as the rest has been read.
    if (ParseAttributes(root))
      ParseNodes(root);
    return true;
  }

  // The next character inside a tag that is not blank; false when the data
  // runs out first. #0 and U+FFFF there end the data early and fail.
  bool ReadTagChar(int& c)
  {
    while (p < n)
    {
      c = ReadChar();
      if (c == 0)
        Fail("unexpected end of data (#0)");
      if (c == kEnd)
        Fail("unexpected end of data (#$FFFF)");
      if (!IsBlank(c))
        return true;
    }
    // A plain end of data is no error here; the missing close is noticed by ParseElement.
    return false;
  }

  // The rest of a start tag; true when content follows.
  bool ParseAttributes(TVq_XmlNode* node)
  {
    int c;
    while (ReadTagChar(c))
    {
      switch (c)
      {
      case '/':
        // An empty element is complete at this point, so it is marked closed and no content is
        // read for it.
        node->setClosed(true);
        if (ReadChar() != '>')
          Fail("\">\" expected behind \"/\"");
        return false;
      case '>':
        return true;
      case '?':
        if (node->kind() != vqDocument && node->kind() != vqStylesheet)
          Fail("invalid charater \"?\" - only allowed for xml header tag");
        if (ReadChar() != '>')
          Fail("invalid charater - \">\" expected behind \"?\"");
        return true;
      default:
        break;
      }
      // The character just read starts the attribute name.
      Back();
      std::string_view prefix, name;
      ReadName(prefix, name);
      if (name.empty())
      {
        if (prefix.empty())
          Fail("missing attribute name - invalid character found");
        Fail("incomplete namespace declaration \"%s\" for attribute name", prefix);
      }
      // Declarations are created without asking the host. A plain "xmlns" has no prefix and is
      // handled as an ordinary attribute below.
      if (prefix == "xmlns")
      {
        if (!node->isElement())
          Fail("failed to define namespace in none element node \"%s\"", node->getQualifiedName());
        ParseValue(TVq_XmlNamespace::Create(D, node, "", name),
                   "invalid character while parsing namespace \"%s\"");
        continue;
      }
      // For an attribute the host supplies, no value is read here; parsing resumes at the offset
      // where the host left the reader.
      TVq_XmlNode* attr = AskHost(node, prefix, name, vqAttribute);
      if (!attr)
      {
        attr = TVq_XmlAttribute::Create(D, node, prefix, name);
        ParseValue(attr, "invalid character while parsing attribute \"%s\"");
      }
      // Checked at once, so a prefix must be declared on an ancestor or earlier in the same tag:
      // "<a x:b="1" xmlns:x="u">" fails.
      if (!prefix.empty() && !attr->defined(prefix))
        Fail("namespace \"%s\" not defined for attribute \"%s\"", prefix, name);
    }
    return false;
  }

  // "=" and a quoted value; an attribute written without one stays empty.
  void ParseValue(TVq_XmlNode* attr, std::string_view invalidMessage)
  {
    int c;
    while (ReadTagChar(c))
    {
      if (c == '/' || c == '>')
      {
        // The character ends the tag, not the attribute, so it goes back for ParseAttributes.
        Back();
        return;
      }
      if (c != '=')
        Fail(invalidMessage, attr->getQualifiedName());
      // The decoded view may point into FScratch, which the next decoding overwrites.
      attr->setRawValue(DecodeText(ReadQuotedValue(), FScratch));
      return;
    }
  }

  TVq_XmlDocument& D;
  TVq_StreamReader& R;
  const char* b = nullptr;
  size_t n = 0;
  // The byte cursor into the n bytes at b. It can lie past n after a read at the end, so the tests
  // compare with < or >= and not for equality.
  size_t p = 0;
  int FDepth = 0;
  bool FHasHost = false;
  std::string FScratch;
};

// ---------------------------------------------------------------------------
// Errors

namespace
{

std::string WithSuffix(std::string message, const TVq_XmlDocument* document, int64_t position)
{
  // Gives for example: tag "a" not closed ["x.xml" at 12]. Without a document the name between the
  // quotes is empty.
  message += " [\"";
  if (document)
    message += document->filename();
  message += "\" at ";
  message += IntToStr(position);
  message += ']';
  return message;
}

}  // namespace

// This message is not passed through Format, so a percent sign in it stays as it is. Without a
// stream the position is 0.
EVq_XmlParseError::EVq_XmlParseError(const TVq_XmlDocument* document, const TVq_StreamReader* stream,
                                     std::string_view message)
  : Exception(WithSuffix(std::string(message), document, stream ? stream->position() : 0))
{
}

// The suffix is added after formatting, so a percent sign in the file name is not taken for a
// placeholder.
EVq_XmlParseError::EVq_XmlParseError(const TVq_XmlDocument* document, const TVq_StreamReader* stream,
                                     std::string_view message, std::initializer_list<TFormatArg> args)
  : Exception(WithSuffix(Format(message, args), document, stream ? stream->position() : 0))
{
}

// The writer is not consulted, so the position in the message is always 0.
EVq_XmlStoringError::EVq_XmlStoringError(const TVq_XmlDocument* document, const TVq_StreamWriter*,
                                         std::string_view message)
  : Exception(WithSuffix(std::string(message), document, 0))
{
}

EVq_XmlStoringError::EVq_XmlStoringError(const TVq_XmlDocument* document, const TVq_StreamWriter*,
                                         std::string_view message, std::initializer_list<TFormatArg> args)
  : Exception(WithSuffix(Format(message, args), document, 0))
{
}

// ---------------------------------------------------------------------------
// Load entry points

void TVq_XmlDocument::loadFromStream(TStream& stream)
{
  // The stream is read from its beginning, wherever the caller left it.
  stream.SetPosition(0);
  TVq_StreamReader reader(&stream, TEncoding::UTF8(), true, 4096);
  try
  {
    // Parse errors pass on to the caller, and the nodes created up to then stay in the document.
    TVq_XmlParser(*this, reader).Run();
  }
  catch (const TDocumentGone&)
  {
    // this is gone: nothing more is touched
  }
}

namespace
{

// Reads bytes the caller keeps, without copying them first.
class TByteViewStream : public TStream
{
public:
  explicit TByteViewStream(std::string_view bytes) : FBytes(bytes) {}

  int64_t Read(void* buffer, int64_t count) override
  {
    const int64_t size = static_cast<int64_t>(FBytes.size());
    // Clipped to what is left: of 10 bytes at position 8 a request for 4 gets 2. A position past
    // the end gives a negative rest, which becomes 0.
    const int64_t n = std::max<int64_t>(0, std::min(count, size - FPosition));
    if (n > 0)
      std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    FPosition = SeekTarget(offset, origin, FPosition, static_cast<int64_t>(FBytes.size()));
    return FPosition;
  }

private:
  std::string_view FBytes;
  int64_t FPosition = 0;
};

}  // namespace

void TVq_XmlDocument::loadFromString(std::string_view data)
{
  // The stream holds just a view, so data must stay unchanged until the load returns.
  TByteViewStream stream(data);
  loadFromStream(stream);
}

void TVq_XmlDocument::loadFromBytes(const TBytes& data)
{
  TByteViewStream stream(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  loadFromStream(stream);
}

void TVq_XmlDocument::loadFromFile(const std::string& filename)
{
  TFileStream stream(filename, fmOpenRead | fmShareDenyNone);
  // Set after the file has opened, so a failed open keeps the old name, and before the parse,
  // whose error messages quote it. Nothing may follow the load, since a handler can have freed the
  // document.
  fFilename = filename;
  loadFromStream(stream);
}
