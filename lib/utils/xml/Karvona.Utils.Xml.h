// The engine's own small XML document model for its game files (dialogues,
// inventories, skill systems, language maps): nodes, a typed view of their
// texts, the parser and the storer. It is independent of the document layer
// under the COLLADA bindings.
//
// Every node lives in its document's arena: the document creates it
// (CreateNode, or the classes' Create helpers) and destroys all of them at
// once when it goes. Removing or replacing a node only detaches it, so a
// pointer to any node stays valid for the document's lifetime and no node
// is ever destroyed twice, whatever a caller adds or removes.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/TextReader.h"
#include "platform/rtl/Value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class TStream;
class TEncoding;
class TVq_XmlDocument;
class TVq_XmlElement;
class TVq_XmlAttribute;
class TVq_XmlNamespace;
class TVq_StreamReader;
class TVq_StreamWriter;

enum TVq_XmlNodeKind
{
  vqDefault,    // an element
  vqDocument,   // the XML declaration "<?xml ...?>"
  vqDocType,    // a document type declaration, kept as raw text
  vqStylesheet, // the declaration "<?xml-stylesheet ...?>"
  vqData,       // a CDATA section
  vqComment,
  vqAttribute,
  vqNamespace,
};

// Deepest element nesting the parser accepts; deeper input is refused, so
// every recursion over a parsed tree stays bounded.
inline constexpr int kVqXmlMaxDepth = 512;

// The memory of one document: chunks handed out front to
// back and returned all at once, so nodes cost no allocation of their own
// and freeing a document costs one free per chunk.
class TVq_XmlArena : public std::pmr::memory_resource
{
public:
  TVq_XmlArena() = default;
  ~TVq_XmlArena() override;
  TVq_XmlArena(const TVq_XmlArena&) = delete;
  TVq_XmlArena& operator=(const TVq_XmlArena&) = delete;

  // A copy of the text in the arena.
  std::string_view Store(std::string_view text);

private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  // Chunks grow from small (most game files are a few KiB) to the largest.
  static constexpr size_t kFirstChunkSize = 4 * 1024;
  static constexpr size_t kChunkSize = 256 * 1024;
  size_t FNextChunkSize = kFirstChunkSize;
  std::vector<void*> FChunks;
  char* FNext = nullptr;
  size_t FLeft = 0;
};

// Only the document constructs nodes; node classes (a host's own included)
// take this key in their constructors and pass it on.
class TVq_NodeKey
{
  friend class TVq_XmlDocument;
  TVq_NodeKey() = default;
};

class TVq_XmlNode
{
public:
  TVq_XmlNode(TVq_NodeKey, TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
              std::string_view name);
  virtual ~TVq_XmlNode() = default;
  TVq_XmlNode(const TVq_XmlNode&) = delete;
  TVq_XmlNode& operator=(const TVq_XmlNode&) = delete;

  TVq_XmlDocument& document() const { return *fDocument; }
  TVq_XmlNode* parent() const { return fParent; }
  // A node of another document raises EArgumentException.
  void setParent(TVq_XmlNode* parent);
  TVq_XmlNodeKind kind() const { return fKind; }
  void setKind(TVq_XmlNodeKind kind) { fKind = kind; }
  // The namespace prefix; empty for none.
  std::string_view namespace_() const { return fNamespace; }
  void setNamespace(std::string_view ns);
  std::string_view name() const { return fName; }
  void setName(std::string_view name);
  // Set by the parser when the node's end has been read.
  bool closed() const { return fClosed; }
  void setClosed(bool closed) { fClosed = closed; }

  // The typed view of the raw text: the document's StringToValue of it.
  virtual TValue getValue() const;
  // Stores the text form of a typed value (see TVq_XmlDocument::ValueToString).
  virtual void setValue(const TValue& value);
  virtual std::string_view getRawValue() const { return fValue; }
  // Each new text is a copy in the document's arena.
  virtual void setRawValue(std::string_view value);
  // "prefix:name", or the name without a prefix.
  virtual std::string getQualifiedName() const;
  // Whether the prefix is declared for this node (by an ancestor element).
  virtual bool defined(std::string_view ns) const;
  virtual void toStream(TVq_StreamWriter& stream) const = 0;

  bool equals(std::string_view ns, std::string_view name) const { return fNamespace == ns && fName == name; }
  bool isElement() const { return fIsElement; }
  TVq_XmlElement* asElement();

protected:
  bool fIsElement = false;

private:
  TVq_XmlDocument* fDocument;
  TVq_XmlNode* fParent;
  TVq_XmlNodeKind fKind = vqDefault;
  // Texts in the document's arena.
  std::string_view fNamespace;
  std::string_view fName;
  std::string_view fValue;
  bool fClosed = false;
};

using TVq_XmlNodes = std::pmr::vector<TVq_XmlElement*>;

// A small dictionary from qualified name to node that keeps insertion order
// (so attributes are written in the order they were read or set). Lookups
// are linear while it is small and hashed once it grows.
template <class TNode>
class TVq_XmlNodeMap
{
public:
  // Keys are copied into the arena, so they never move.
  using TEntry = std::pair<std::string_view, TNode*>;

  explicit TVq_XmlNodeMap(std::pmr::memory_resource* arena) : FArena(arena), FEntries(arena) {}

  int Count() const { return static_cast<int>(FEntries.size()); }
  TNode* Find(std::string_view key) const;
  bool ContainsKey(std::string_view key) const { return Find(key) != nullptr; }
  // Replaces the node of a present key in its place; returns the replaced
  // node or null. A key that already lives in the arena (a node's name) is
  // kept as it is, others are copied there.
  TNode* AddOrSetValue(std::string_view key, TNode* node, bool keyInArena = false);
  // Returns the removed node or null.
  TNode* Remove(std::string_view key);
  void Clear();

  typename std::pmr::vector<TEntry>::const_iterator begin() const { return FEntries.begin(); }
  typename std::pmr::vector<TEntry>::const_iterator end() const { return FEntries.end(); }

private:
  static constexpr size_t kHashFrom = 16;
  int IndexOf(std::string_view key) const;
  void Reindex();

  std::pmr::memory_resource* FArena;
  std::pmr::vector<TEntry> FEntries;
  std::pmr::unordered_map<std::string_view, int>* FIndex = nullptr;
};

using TVq_XmlAttributes = TVq_XmlNodeMap<TVq_XmlAttribute>;
using TVq_XmlNamespaces = TVq_XmlNodeMap<TVq_XmlNamespace>;

class TVq_XmlElement : public TVq_XmlNode
{
public:
  // Appends itself to an element parent.
  TVq_XmlElement(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                 std::string_view name);
  static TVq_XmlElement* Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                std::string_view name);

  // Each of these is null until first used.
  TVq_XmlNodes* nodes() const { return fNodes; }
  TVq_XmlAttributes* attributes() const { return fAttributes; }
  TVq_XmlNamespaces* namespaces() const { return fNamespaces; }

  // Appends a child; its parent is left as it is. Here and in addAttribute
  // and addNamespace, a node of another document raises EArgumentException.
  virtual void add(TVq_XmlElement* node);
  // Takes the first occurrence of the node out of the children; nothing
  // without a child list.
  virtual void remove(TVq_XmlElement* node);
  // Drops every child and the list (nodes() is null again).
  virtual void clear();
  // The first child whose name equals tagName (case-sensitive).
  virtual TVq_XmlElement* find(std::string_view tagName) const;
  // The first child of class T or a class derived from it.
  template <class T>
  T* find() const
  {
    if (fNodes)
      for (TVq_XmlElement* node : *fNodes)
        if (T* found = dynamic_cast<T*>(node))
          return found;
    return nullptr;
  }
  // Walks the ancestors (never this element) through element parents.
  template <class T>
  T* searchUpwardsForNode() const
  {
    for (TVq_XmlNode* node = parent(); node; node = node->parent())
    {
      if (T* found = dynamic_cast<T*>(node))
        return node->isElement() ? found : nullptr;
      if (!node->isElement())
        return nullptr;
    }
    return nullptr;
  }
  TVq_XmlElement* searchUpwardsForNode(std::string_view tagName) const;

  // Stores the node under its qualified name, replacing (and detaching) any
  // node under that key.
  virtual void addAttribute(TVq_XmlAttribute* attr);
  // Creates the attribute when missing, then sets its typed value.
  virtual void addAttribute(std::string_view attr, const TValue& value);
  void addAttribute(std::string_view attr, std::string_view value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, const char* value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, const std::string& value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, int32_t value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, bool value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, double value) { addAttribute(attr, TValue(value)); }
  void addAttribute(std::string_view attr, float value) { addAttribute(attr, TValue(value)); }

  // Typed reads of an attribute: true when it exists. A missing one gives
  // false and the empty value, "", 0, false or 0. A typed value that does
  // not convert raises EInvalidCast; the Double form also reads texts such
  // as "1,5" and answers false for texts that are no number.
  bool getAttribute(std::string_view attr, TValue& value) const;
  bool getAttribute(std::string_view attr, std::string& value) const;
  bool getAttribute(std::string_view attr, int32_t& value) const;
  bool getAttribute(std::string_view attr, bool& value) const;
  bool getAttribute(std::string_view attr, double& value) const;
  bool getAttribute(std::string_view attr, float& value) const;

  virtual void removeAttribute(TVq_XmlAttribute* attr);
  virtual void clearAttributes();
  virtual void addNamespace(TVq_XmlNamespace* ns);
  virtual void removeNamespace(TVq_XmlNamespace* ns);
  virtual void clearNamespaces();

  // The indexed views: attribute() is the plain text of the typed value ("",
  // when missing), setAttribute stores the text through its typed value (so
  // "" becomes "(empty)", "1.50" becomes "1.5"); the raw forms keep the
  // text unchanged. A new key "p:n" gets the prefix p and the name n.
  std::string attribute(std::string_view key) const;
  void setAttribute(std::string_view key, std::string_view text);
  std::string attribute_raw(std::string_view key) const;
  void setAttributeRaw(std::string_view key, std::string_view text);
  TVq_XmlNamespace* getNamespace(std::string_view key) const;

  bool defined(std::string_view ns) const override;
  void toStream(TVq_StreamWriter& stream) const override;

private:
  TVq_XmlAttribute* FindAttribute(std::string_view key) const;
  TVq_XmlAttribute* AttributeForWrite(std::string_view key);

  // In the document's arena, like the nodes.
  TVq_XmlNodes* fNodes = nullptr;
  TVq_XmlAttributes* fAttributes = nullptr;
  TVq_XmlNamespaces* fNamespaces = nullptr;
};

class TVq_XmlAttribute : public TVq_XmlNode
{
public:
  // Registers itself in an element parent's attributes.
  TVq_XmlAttribute(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                   std::string_view name);
  static TVq_XmlAttribute* Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                  std::string_view name);

  bool defined(std::string_view ns) const override;
  void toStream(TVq_StreamWriter& stream) const override;
};

// A declaration "xmlns:name": an attribute node (in the element's
// attributes) that is also in the element's namespaces, both under the bare
// declared prefix.
class TVq_XmlNamespace : public TVq_XmlAttribute
{
public:
  TVq_XmlNamespace(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                   std::string_view name);
  static TVq_XmlNamespace* Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                  std::string_view name);

  bool defined(std::string_view ns) const override;
  void toStream(TVq_StreamWriter& stream) const override;
};

// Lets a host supply its own node for each markup node and attribute the
// parser meets: return one made with document.CreateNode, or null for the
// default. For an attribute the host reads its value itself.
using TVq_OnCreateNode = TEvent<TVq_XmlNode*(TVq_XmlDocument& sender, TVq_StreamReader& stream, TVq_XmlNode* current,
                                             const std::string& ns, const std::string& name, TVq_XmlNodeKind kind)>;

class TVq_XmlDocument
{
public:
  TVq_XmlDocument();
  virtual ~TVq_XmlDocument();
  TVq_XmlDocument(const TVq_XmlDocument&) = delete;
  TVq_XmlDocument& operator=(const TVq_XmlDocument&) = delete;

  // Ends first thing in the destructor: a load whose onCreateNode freed the
  // document stops there.
  const TLifetime& Lifetime() const { return fLifetime; }

  // How many characters each scanning step reads ahead; changes no result.
  int token_buffer_size() const { return fTokenBufferSize; }
  void setToken_buffer_size(int size) { fTokenBufferSize = size; }
  const TFormatSettings& format() const { return fFormat; }
  void setFormat(const TFormatSettings& format) { fFormat = format; }
  const std::string& filename() const { return fFilename; }
  void setFilename(std::string filename) { fFilename = std::move(filename); }
  // Markup constructs the parser started to read, end tags included.
  int node_count() const { return fNodeCount; }
  // The top node, normally the declaration, whose children are the
  // document's top-level nodes. Any node of this document may be made root.
  TVq_XmlNode* root() const { return fRoot; }
  void setRoot(TVq_XmlNode* root);
  TVq_OnCreateNode onCreateNode;

  // Loading starts at the stream's beginning and decodes by byte-order mark
  // (UTF-8, UTF-16 LE or BE; UTF-8 without one). A parse error raises
  // EVq_XmlParseError; the nodes read so far stay, as they do when
  // onCreateNode raises. A load whose onCreateNode frees the document
  // returns at once.
  virtual void loadFromStream(TStream& stream);
  // The text's bytes (UTF-8).
  virtual void loadFromString(std::string_view data);
  virtual void loadFromBytes(const TBytes& data);
  // Sets filename (for error messages) once the file is open.
  virtual void loadFromFile(const std::string& filename);
  // UTF-8 without byte-order mark; beautified with one TAB per level and
  // CR LF. Nothing without a root. The stream receives the text from
  // position 0 and is cut after it.
  virtual void saveToStream(TStream* stream, bool beautify);
  virtual std::string saveToString(bool beautify);
  virtual TBytes saveToBytes(bool beautify);
  // Replaces the file only once the whole text is written.
  virtual void saveToFile(const std::string& filename, bool beautify);

  // "" gives the empty value; a text starting with a sign, a point or a
  // digit gives a Double (with a ".") or an Integer (decimal or "0x" hex),
  // "true"/"false" in any case a Boolean, anything else the text itself.
  TValue StringToValue(std::string_view data) const;
  // The plain text form that setValue stores.
  std::string ValueToString(const TValue& value) const;

  // Raises EArgumentException unless node is null or of this document: a
  // node never points into another document, which may go first.
  void CheckOwnNode(const TVq_XmlNode* node, std::string_view what) const
  {
    if (node && &node->document() != this)
      RaiseForeignNode(what);
  }

  // Makes a node in this document's arena; the document destroys it. The
  // parent must be a node of this document.
  template <class T, class... TArgs>
  T* CreateNode(TVq_XmlNode* parent, std::string_view ns, std::string_view name, TArgs&&... args)
  {
    CheckOwnNode(parent, "the parent");
    void* memory = fArena.allocate(sizeof(T), alignof(T));
    T* node = new (memory) T(TVq_NodeKey(), *this, parent, ns, name, std::forward<TArgs>(args)...);
    // The engine's own node classes keep everything in the arena and need
    // no destructor; a host's classes may hold more.
    if constexpr (!std::is_same_v<T, TVq_XmlElement> && !std::is_same_v<T, TVq_XmlAttribute> &&
                  !std::is_same_v<T, TVq_XmlNamespace>)
      fHostNodes.push_back(node);
    return node;
  }

  // The arena of the nodes, their texts and containers. Memory given out
  // here returns only with the document, so nothing in it needs freeing.
  std::pmr::memory_resource* arena() { return &fArena; }
  std::string_view StoreText(std::string_view text) { return fArena.Store(text); }
  // An object in the arena whose destructor is never run: only for objects
  // whose every allocation is in the arena too.
  template <class T, class... TArgs>
  T* NewInArena(TArgs&&... args)
  {
    return new (fArena.allocate(sizeof(T), alignof(T))) T(std::forward<TArgs>(args)...);
  }

private:
  friend class TVq_XmlParser;

  [[noreturn]] static void RaiseForeignNode(std::string_view what);

  TLifetime fLifetime;
  int fTokenBufferSize = 16;
  TFormatSettings fFormat;
  std::string fFilename;
  int fNodeCount = 0;
  TVq_XmlNode* fRoot = nullptr;
  TVq_XmlArena fArena;
  std::vector<TVq_XmlNode*> fHostNodes;
};

// A text reader over a stream that keeps everything it decoded, so a
// scanner can move back and forth in it. Positions count characters (code
// points) of the decoded text, from 0 after any byte-order mark; reading
// past the end still advances the position.
class TVq_StreamReader : public TTextReader
{
public:
  explicit TVq_StreamReader(TStream* stream, bool detectBOM = true);
  // A null stream or encoding raises EArgumentException. Blocks are at
  // least 128 bytes.
  TVq_StreamReader(TStream* stream, TEncoding* encoding, bool detectBOM = true, int bufferSize = 4096);
  explicit TVq_StreamReader(const std::string& filename, bool detectBOM = true);
  TVq_StreamReader(const std::string& filename, TEncoding* encoding, bool detectBOM = true,
                   int bufferSize = 4096);
  ~TVq_StreamReader() override;

  int64_t position() const { return FInternalIndex; }
  void setPosition(int64_t position);
  TStream* BaseStream() const { return FStream; }
  TEncoding* CurrentEncoding() const { return FEncoding; }
  bool EndOfStream();

  void Close() override;
  // The character after the next one (position + 1); -1 at the end of an
  // empty stream; ERangeError when that index is not buffered.
  int Peek() override;
  int Read() override;
  int Read(std::u32string& buffer, int index, int count) override;
  int ReadBlock(std::u32string& buffer, int index, int count) override;
  std::string ReadLine() override;
  std::string ReadToEnd() override;
  void Rewind() override {}

  // The character at the position, or -1; never fills or moves.
  int Current() const;
  int ReadBlock(std::u32string& buffer, int count) { return ReadBlock(buffer, 0, count); }
  // A position below 0 raises Exception "invalid internal index revert".
  void revert(int64_t count);
  void forward(int64_t count);
  bool eod() const { return FInternalIndex >= FBufferedCount; }
  bool IsDataToBuffer(int64_t count, int64_t offset) const;
  void DiscardBufferedData();
  void OwnStream() { FOwnsStream = true; }

  // The decoded text so far (UTF-8) and the byte offset of the position in
  // it; the parser scans this directly.
  std::string_view BufferedText() const { return FBufferedData; }
  // Decodes everything the stream still holds.
  void FillAll();
  // Moves to a byte offset of the buffered text (past its end allowed).
  void SetByteOffset(size_t offset);
  size_t ByteOffset() const { return FByteIndex; }

private:
  void Init(TStream* stream, TEncoding* encoding, bool detectBOM, int bufferSize);
  bool Fill(int64_t maxBytes);
  void Append(size_t from);
  bool FillUntil(int64_t characters);
  int CharAt(int64_t byteOffset) const;

  int64_t FInternalIndex = 0; // characters
  size_t FByteIndex = 0;      // bytes of FBufferedData, may pass its end
  std::string FBufferedData;
  int64_t FBufferedCount = 0; // characters in FBufferedData
  int FBufferSize = 4096;
  bool FDetectBOM = true;
  TEncoding* FEncoding = nullptr;
  bool FNoDataInStream = false;
  bool FOwnsStream = false;
  bool FSkipPreamble = false;
  bool FStarted = false;
  TStream* FStream = nullptr;
  TBytes FPending; // bytes of a character cut at a block end
};

// Collects the text of one save in memory and hands it to the stream once.
class TVq_StreamWriter
{
public:
  TVq_StreamWriter(TStream* stream, bool beautify);

  bool beautified() const { return fBeautified; }
  // Appends the indentation first when indent is set (only beautified
  // writers have one).
  void write(std::string_view data, bool indent = false);
  void crlf() { fText += "\r\n"; }
  void indent();
  void outdent();
  // The text as UTF-8 from the stream's position 0; the stream is cut after
  // it.
  void flush();
  const std::string& Text() const { return fText; }

private:
  bool fBeautified;
  std::string fIndent;
  std::string fText;
  TStream* fStream;
};

// "<message> ["<filename>" at <position>]", the message formatted first.
class EVq_XmlParseError : public Exception
{
public:
  EVq_XmlParseError(const TVq_XmlDocument* document, const TVq_StreamReader* stream, std::string_view message);
  EVq_XmlParseError(const TVq_XmlDocument* document, const TVq_StreamReader* stream, std::string_view message,
                    std::initializer_list<TFormatArg> args);
};

// "<message> ["<filename>" at 0]".
class EVq_XmlStoringError : public Exception
{
public:
  EVq_XmlStoringError(const TVq_XmlDocument* document, const TVq_StreamWriter* stream, std::string_view message);
  EVq_XmlStoringError(const TVq_XmlDocument* document, const TVq_StreamWriter* stream, std::string_view message,
                      std::initializer_list<TFormatArg> args);
};
