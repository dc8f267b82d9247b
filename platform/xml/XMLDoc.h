// The XML document layer under the generated bindings: a parsed document and
// the node lists of its elements. The node classes that bindings derive
// from are declared in XMLNode.h.
//
// Lifetime: the document owns its DOM and every wrapper it ever made. Every
// handle the layer gives out is a shared_ptr that aliases the document, so
// any handle keeps the whole document alive. A DOM node gives the same
// wrapper for as long as the registrations that chose its class stand.
// Removed elements move to a hidden holder in the same document, so handles
// to them stay valid and keep their attributes and children.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/xml/XMLErrors.h"
#include "platform/xml/XMLNode.h"
#include "platform/xml/XMLValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;

namespace pugi
{
class xml_document;
} // namespace pugi

enum TXMLDocOption : uint32_t
{
  doNodeAutoCreate = 1u << 0,
  doAttrNull = 1u << 1,
  doAutoPrefix = 1u << 2,
  doNamespaceDecl = 1u << 3,
  doNodeAutoIndent = 1u << 4,
  doAutoSave = 1u << 5,
};
using TXMLDocOptions = uint32_t;

// What a node change announced to the document does.
enum class TNodeChange
{
  ncAddAttribute,
  ncRemoveAttribute,
};

// The encoding argument of LoadFromStream; the bytes decide.
enum class TXMLEncodingType
{
  xetUnknown,
};

// Nesting deeper than this many elements is refused at load.
constexpr int kXMLMaxDepth = 1024;

// The children or the attributes of an element, in document order, kept
// current with changes made through the layer. The list holds no copy of
// the items: it steps through the DOM from the nearest of its first item,
// its last item and the item it gave out last, so walking it either way
// costs one step per item.
class TXMLNodeList
{
public:
  int Count();
  // EListError outside 0..Count-1.
  std::shared_ptr<TXMLNode> Nodes(int index);
  // The first node of that name; created when absent (see ChildNodes[Name]
  // and AttributeNodes[Name]) unless auto-creation is off or an update runs.
  std::shared_ptr<TXMLNode> Nodes(std::string_view name);
  // As Nodes(name), but null when absent.
  std::shared_ptr<TXMLNode> FindNode(std::string_view name);
  int IndexOf(const TXMLNode* node);
  // Between BeginUpdate and EndUpdate a lookup creates nothing.
  void BeginUpdate();
  void EndUpdate();

private:
  friend class TXMLNode;
  TXMLNodeList(TXMLNode& owner, bool attributes) : FOwner(owner), FAttributes(attributes) {}
  void Refresh();
  // The wrapper of item index (in range).
  TXMLNode* Item(int index);
  void* First() const;
  void* Last() const;
  void* Step(void* item, bool forward) const;

  // One list per walked element: kept small.
  TXMLNode& FOwner;
  // The DOM object of the item at FCursorIndex (given out last, or the last
  // item after a count), and its wrapper once given out.
  void* FCursorItem = nullptr;
  TXMLNode* FCursorWrapper = nullptr;
  uint64_t FBuiltVersion = ~uint64_t{0};
  int FCount = 0;
  int FCursorIndex = -1;
  // Nesting of BeginUpdate.
  int FUpdateCount = 0;
  bool FAttributes;
};

class TXMLDocument : public std::enable_shared_from_this<TXMLDocument>
{
  struct TPrivate
  {
  };

public:
  // Documents live in shared_ptrs only: handles alias them.
  static std::shared_ptr<TXMLDocument> Create();
  explicit TXMLDocument(TPrivate);
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Defaults: doNodeAutoCreate, doAttrNull, doAutoPrefix, doNamespaceDecl.
  TXMLDocOptions Options() const { return FOptions; }
  void SetOptions(TXMLDocOptions options) { FOptions = options; }

  // Parses UTF-8 text whatever its declaration names. A leading byte-order
  // mark is skipped.
  void LoadFromXML(std::string_view xml);
  // Parses the whole stream from position 0; the encoding comes from the
  // byte-order mark or the declaration (UTF-8, UTF-16, UTF-32, US-ASCII,
  // ISO-8859-1). The encoding argument has no effect.
  void LoadFromStream(TStream& stream, TXMLEncodingType encoding = TXMLEncodingType::xetUnknown);
  void LoadFromFile(const std::string& fileName);

  std::shared_ptr<TXMLNode> DocumentElement();
  // Registers cls for a document element of that name (any namespace when
  // namespaceURI is empty), rebinds the document element, creating an empty
  // one when there is none, and returns it.
  std::shared_ptr<TXMLNode> GetDocBinding(std::string_view tagName, const TXMLNodeClass& cls,
                                          std::string_view namespaceURI = {});

  std::string XML() const;

  // Attribute changes made through the layer are announced before and after,
  // with the element they change; the document then counts as modified. A
  // change that a read-only node refuses announces nothing. Creating an absent
  // attribute on read announces the creation and the insertion before, and
  // once after.
  using TNodeChangeEvent = TEvent<void(TXMLNode& node, TNodeChange change)>;
  TNodeChangeEvent BeforeNodeChange;
  TNodeChangeEvent AfterNodeChange;
  // Set by every announced change, cleared by a load.
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

private:
  friend class TXMLNode;
  friend class TXMLNodeList;
  friend class TXMLNodeCollection;

  void Parse(std::string_view utf8);
  // Takes a freshly parsed DOM as the document's; originalText gives the
  // parsed UTF-8 again for error messages (an in-place parse destroys it).
  void Adopt(std::unique_ptr<pugi::xml_document> dom, bool parsed, std::string_view reason, size_t offset,
             const std::function<std::string()>& originalText);
  bool ParseStreamInPlace(TStream& stream);
  // namespaceURI comes from the document's interned set (null: none);
  // inheritsNamespace marks an element in no namespace of its own.
  TXMLNode* Wrap(pugi::xml_node_struct* node, const TXMLNodeClass& cls, const std::string* namespaceURI,
                 bool inheritsNamespace = false);
  TXMLNode* WrapAttribute(pugi::xml_attribute_struct* attribute, pugi::xml_node_struct* owner);
  // The most recent wrapper of a DOM node, or null.
  TXMLNode* FindWrapper(const pugi::xml_node_struct* node) const;
  pugi::xml_node_struct* DocumentElementNode() const;
  pugi::xml_node_struct* Holder();
  void MoveToHolder(pugi::xml_node_struct* element);
  pugi::xml_node_struct* CopyToHolder(pugi::xml_node_struct* node, bool deep);
  void RemoveAttribute(pugi::xml_node_struct* element, pugi::xml_attribute_struct* attribute);

  struct TDocRegistration
  {
    std::string Tag;
    std::string NamespaceURI;
    const TXMLNodeClass* Class;
  };

  TXMLDocOptions FOptions = doNodeAutoCreate | doAttrNull | doAutoPrefix | doNamespaceDecl;
  std::unique_ptr<pugi::xml_document> FDom;
  // DOMs replaced by a later load stay alive for the wrappers that use them.
  std::vector<std::unique_ptr<pugi::xml_document>> FRetired;
  pugi::xml_node_struct* FHolder = nullptr;
  friend void* XMLAllocateNode(TXMLDocument& document, size_t size, size_t alignment);
  friend void XMLOwnNode(TXMLDocument& document, TXMLNode* node);
  static bool Wraps(const TXMLNode* wrapper, const pugi::xml_node_struct* node);
  struct TWrapperIndex;
  std::unique_ptr<TWrapperIndex> FIndex;
  std::vector<TDocRegistration> FRegistrations;
  bool FModified = false;

  void NotifyBefore(TXMLNode& node, TNodeChange change);
  void NotifyAfter(TXMLNode& node, TNodeChange change);
};

// An owner-less document, parsed from the file at once.
std::shared_ptr<TXMLDocument> LoadXMLDocument(const std::string& fileName);
