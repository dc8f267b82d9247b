// The text form of nodes and the document's save entry points.
//
// Texts are escaped so that every file the storer writes reads back to the
// same tree: "&", "<", ">" in element texts (and blanks at a text's ends,
// which the parser would trim), "&", "<", '"' in attribute values, and
// "]]>" split across two CDATA sections.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "lib/utils/Karvona.Utils.FileCommit.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Stream.h"

#include <algorithm>

namespace
{

// Always writes two hex digits, so a TAB becomes "&#x09;" and a blank "&#x20;".
void AppendCharReference(std::string& out, unsigned char c)
{
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "&#x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
  out += ';';
}

void AppendEscapedText(std::string& out, std::string_view text)
{
  // Leading and trailing characters <= ' ' as references, so trimming on
  // reading leaves them.
  size_t first = 0;
  // The cast matters: as signed char, UTF-8 bytes from 0x80 up would be negative and pass for
  // blanks. " a b " becomes "&#x20;a b&#x20;", the inner blank unchanged.
  while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ')
    AppendCharReference(out, static_cast<unsigned char>(text[first++]));
  size_t last = text.size();
  // Stopping at first keeps a text of blanks only from being written twice, as the loop above has
  // already written all of it.
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
    --last;
  for (size_t i = first; i < last; ++i)
  {
    const char c = text[i];
    switch (c)
    {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
  for (size_t i = last; i < text.size(); ++i)
    AppendCharReference(out, static_cast<unsigned char>(text[i]));
}

// Values stand between double quotes, so an apostrophe or ">" needs no escape here and is written
// as it is.
void AppendEscapedAttribute(std::string& out, std::string_view text)
{
  for (const char c : text)
  {
    switch (c)
    {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
}

std::string EscapedText(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  AppendEscapedText(out, text);
  return out;
}

// "]]>" cannot stand inside one section: end it after "]]" and open the
// next one before ">".
std::string SplitCData(std::string_view text)
{
  std::string out;
  size_t done = 0;
  // Example: "a]]>b" has at = 1; "a]]" is copied, the section is closed and reopened, and ">b"
  // follows. A reader that joins the sections gets the same text back.
  for (size_t at = text.find("]]>"); at != std::string_view::npos; at = text.find("]]>", at + 1))
  {
    out.append(text.substr(done, at + 2 - done));
    out += "]]><![CDATA[";
    done = at + 2;
  }
  out.append(text.substr(done));
  return out;
}

// Starts with the separating blank, so callers add none. It takes the raw text, not the typed
// value, so a number keeps its spelling.
void WriteAttribute(TVq_StreamWriter& stream, std::string_view prefix, const TVq_XmlNode& node)
{
  std::string text = " ";
  text += prefix;
  text += node.getQualifiedName();
  text += "=\"";
  AppendEscapedAttribute(text, node.getRawValue());
  text += '"';
  stream.write(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVq_StreamWriter

TVq_StreamWriter::TVq_StreamWriter(TStream* stream, bool beautify) : fBeautified(beautify), fStream(stream) {}

void TVq_StreamWriter::write(std::string_view data, bool indent)
{
  if (indent)
    fText += fIndent;
  fText += data;
}

void TVq_StreamWriter::indent()
{
  // A plain writer's fIndent stays empty, so callers may call indent and outdent without asking
  // for the mode.
  if (fBeautified)
    fIndent += '\t';
}

void TVq_StreamWriter::outdent()
{
  if (fBeautified && !fIndent.empty())
    fIndent.pop_back();
}

void TVq_StreamWriter::flush()
{
  if (!fStream)
    return;
  constexpr size_t kChunk = 1 << 20;
  // Text goes out in pieces of at most 1 MiB: 2.5 MiB makes three writes.
  fStream->SetPosition(0);
  for (size_t done = 0; done < fText.size(); done += kChunk)
    fStream->WriteBuffer(fText.data() + done, static_cast<int64_t>(std::min(kChunk, fText.size() - done)));
  // Cuts off what is left of longer earlier content; an empty text leaves an empty stream.
  fStream->SetSize(static_cast<int64_t>(fText.size()));
}

// ---------------------------------------------------------------------------
// toStream

void TVq_XmlElement::toStream(TVq_StreamWriter& stream) const
{
  // Writes in three steps: the opening by kind, the attributes, then the body with the children by
  // recursion. The text only collects in the writer, so an exception on the way leaves the target
  // stream untouched.
  const bool pretty = stream.beautified();
  switch (kind())
  {
  case vqDefault:
    stream.write("<", pretty);
    stream.write(getQualifiedName());
    break;
  case vqDocument:
  case vqStylesheet:
    stream.write("<?", pretty);
    stream.write(getQualifiedName());
    break;
  case vqData:
    stream.write("<![CDATA[", pretty);
    break;
  case vqComment:
    stream.write("<!--", pretty);
    break;
  // Refusing other kinds here lets the default of the last switch stand for vqComment alone.
  default:
    throw EVq_XmlStoringError(&document(), &stream, "invalid node kind");
  }

  if (kind() == vqDocument)
  {
    // The declaration gets exactly these three in this order, whatever order they were set in; a
    // missing one takes its fallback.
    static constexpr std::pair<std::string_view, std::string_view> kDeclared[] = {
      {"version", "1.0"}, {"encoding", "UTF-8"}, {"standalone", "yes"}};
    for (const auto& [name, fallback] : kDeclared)
    {
      if (TVq_XmlAttribute* attr = attributes() ? attributes()->Find(name) : nullptr)
        WriteAttribute(stream, "", *attr);
      else
      {
        stream.write(" ");
        stream.write(name);
        stream.write("=\"");
        stream.write(fallback);
        stream.write("\"");
      }
    }
  }
  else if (attributes())
  {
    // The call is virtual, so a namespace declaration among the attributes adds its own "xmlns:".
    // Walking namespaces() as well would write it twice.
    for (const auto& [key, attr] : *attributes())
      attr->toStream(stream);
  }

  switch (kind())
  {
  case vqDefault:
    // An element with neither text nor children takes the short form, also when its child list
    // exists but is empty.
    if ((nodes() && !nodes()->empty()) || !getRawValue().empty())
    {
      stream.write(">");
      if (!getRawValue().empty())
        stream.write(EscapedText(getRawValue()));
      if (nodes())
      {
        // Each child begins with its indentation and ends its own line, so only the break after
        // the opening tag is needed here.
        if (pretty)
          stream.crlf();
        stream.indent();
        for (const TVq_XmlElement* child : *nodes())
          child->toStream(stream);
        stream.outdent();
      }
      // The end tag is indented only when there is a child list; otherwise blanks would join the
      // text, as "<a>text</a>" must stay on one line.
      stream.write("</", nodes() && pretty);
      stream.write(getQualifiedName());
      stream.write(">");
    }
    else
      stream.write(" />");
    if (pretty)
      stream.crlf();
    break;
  case vqDocument:
  case vqStylesheet:
    stream.write("?>");
    if (pretty)
      stream.crlf();
    // The children are the document's top-level nodes, so they follow the closed declaration
    // without more indentation and no end tag comes after them.
    if (nodes())
      for (const TVq_XmlElement* child : *nodes())
        child->toStream(stream);
    break;
  case vqData:
    // Entities are not decoded inside CDATA, so the text is written unescaped and only its "]]>"
    // is split.
    stream.write(SplitCData(getRawValue()));
    stream.write("]]>");
    if (pretty)
      stream.crlf();
    break;
  default: // vqComment
    stream.write(getRawValue());
    stream.write("-->");
    if (pretty)
      stream.crlf();
    break;
  }
}

void TVq_XmlAttribute::toStream(TVq_StreamWriter& stream) const
{
  WriteAttribute(stream, "", *this);
}

void TVq_XmlNamespace::toStream(TVq_StreamWriter& stream) const
{
  WriteAttribute(stream, "xmlns:", *this);
}

// ---------------------------------------------------------------------------
// Save entry points

void TVq_XmlDocument::saveToStream(TStream* stream, bool beautify)
{
  // Without a root the stream is not touched at all, neither rewound nor cut.
  if (!stream || !fRoot)
    return;
  TVq_StreamWriter writer(stream, beautify);
  fRoot->toStream(writer);
  writer.flush();
}

TBytes TVq_XmlDocument::saveToBytes(bool beautify)
{
  TBytesStream stream;
  saveToStream(&stream, beautify);
  // The bytes are copied because the memory belongs to the local stream and goes with it.
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  return TBytes(data, data + stream.Size());
}

std::string TVq_XmlDocument::saveToString(bool beautify)
{
  const TBytes bytes = saveToBytes(beautify);
  return std::string(bytes.begin(), bytes.end());
}

void TVq_XmlDocument::saveToFile(const std::string& filename, bool beautify)
{
  // If saving throws, Commit is never reached and the target keeps its old content.
  TFileCommit commit(filename);
  {
    // The inner block closes the temporary file before Commit, so its data is written out and no
    // handle is open when it takes the target's place.
    TFileStream stream(commit.TempName(), fmCreate | fmShareDenyNone);
    // Set before saving so that a storing error names this file; it stays set even if the save
    // fails.
    fFilename = filename;
    saveToStream(&stream, beautify);
  }
  if (!commit.Commit())
    throw EFCreateError("Cannot create file \"" + filename + "\"");
}
