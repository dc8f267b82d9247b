// The light half of the XML document layer: the node classes that bindings
// derive from, their class records and the cast helpers. Generated binding
// headers include only this; the document, its node lists and its errors
// are in XMLDoc.h.
//
// Lifetime: every handle the layer gives out is a shared_ptr that aliases
// the document that owns the node, so any handle keeps the whole document
// alive (see XMLDoc.h).
#pragma once

#include "platform/xml/XMLValue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pugi
{
struct xml_node_struct;
struct xml_attribute_struct;
} // namespace pugi

class TXMLDocument;
class TXMLNode;
class TXMLNodeList;
class TXMLNodeCollection;

// Interfaces are the classes themselves; casts use dynamic_cast.
using IXMLDocument = TXMLDocument;
using IXMLNode = TXMLNode;
using IXMLNodeList = TXMLNodeList;
using IXMLNodeCollection = TXMLNodeCollection;
// The way from any node interface back to the node object. Here interface
// and object are one, so every binding object answers it.
using IXMLNodeAccess = TXMLNode;

enum class TNodeType
{
  ntElement,
  ntAttribute,
  ntText,
  ntCData,
  ntProcessingInstr,
  ntComment,
};

struct TXMLNodeInit;

// The DOM object under a node: an element or other child node, and for an
// attribute the attribute with the element that holds it.
struct TXMLDOMNode
{
  pugi::xml_node_struct* Node;
  pugi::xml_attribute_struct* Attribute;
};

// The class of a binding: its name, its static table of child registrations
// and its factory. Tables are emitted by the generator; an entry with an empty
// namespace stands for the namespace of the node that registers it.
struct TXMLNodeClass;
struct TXMLRegistration
{
  const char* Tag;
  const TXMLNodeClass* Class;
  const char* NamespaceURI = nullptr;
};
struct TXMLNodeClass
{
  const char* Name;
  const TXMLRegistration* Registrations;
  size_t RegistrationCount;
  // Builds the wrapper in memory its document owns (see XMLCreateNode).
  TXMLNode* (*Create)(const TXMLNodeInit& init);
  // Indexes of Registrations sorted by tag (table order kept for equal tags),
  // so that the entries of one tag stand together. Null: the table is
  // scanned.
  const uint16_t* ByTag = nullptr;
  // A hash index from tag to its first place in ByTag, built by the layer
  // on first use and kept for the life of the process.
  mutable std::atomic<const void*> TagIndex{nullptr};
};

// Whether a wrapper answers a collection's item interface.
using TXMLItemTest = bool (*)(const TXMLNode* node);

template <class T>
bool XMLNodeIs(const TXMLNode* node)
{
  return dynamic_cast<const T*>(node) != nullptr;
}

// What the layer hands a new wrapper; opaque to bindings.
struct TXMLNodeInit
{
  TXMLDocument* Document;
  pugi::xml_node_struct* Node;
  pugi::xml_attribute_struct* Attribute;
  const TXMLNodeClass* Class;
  TXMLNode* Host; // set for list objects hosted by an element
  // Interned by the document and shared by every wrapper in that namespace;
  // null stands for no namespace.
  const std::string* NamespaceURI;
  // An element in no namespace of its own, counting in NamespaceURI, an
  // ancestor's.
  bool InheritsNamespace = false;
};

// Memory for one wrapper from the document's arena: wrappers are freed all
// together with their document, never one by one, and their destructors do
// not run. A binding class therefore holds only trivially destructible state
// (the generated ones hold none: their lists are kept by RepeatedChildren);
// collections, which hold their items, are destroyed with the document.
void* XMLAllocateNode(TXMLDocument& document, size_t size, size_t alignment);
// Has the document destroy node when it goes.
void XMLOwnNode(TXMLDocument& document, TXMLNode* node);

template <class T>
TXMLNode* XMLCreateNode(const TXMLNodeInit& init)
{
  // Should the constructor throw, the memory simply stays with the arena.
  T* node = new (XMLAllocateNode(*init.Document, sizeof(T), alignof(T))) T(init);
  if constexpr (std::is_base_of_v<TXMLNodeCollection, T>)
    XMLOwnNode(*init.Document, node);
  return node;
}

class TXMLNode
{
public:
  static const TXMLNodeClass ClassInfo;

  explicit TXMLNode(const TXMLNodeInit& init);
  virtual ~TXMLNode();
  TXMLNode(const TXMLNode&) = delete;
  TXMLNode& operator=(const TXMLNode&) = delete;

  const TXMLNodeClass& NodeClass() const { return *FClass; }
  TNodeType NodeType() const;
  std::string NodeName() const;
  std::string LocalName() const;
  std::string Prefix() const;
  // An element in no namespace counts as being in its parent's: it reports,
  // matches its parent's registrations and is found by its parent's lookups
  // in the namespace of its nearest ancestor that has one. As a parent it
  // has none, though: its own registrations, lookups and lists take
  // children in any namespace, and what it makes is in none.
  const std::string& NamespaceURI() const { return *FNamespaceURI; }
  std::shared_ptr<TXMLDocument> OwnerDocument() const;
  // The wrapper of the parent element; null for the document element and
  // for removed elements.
  std::shared_ptr<TXMLNode> ParentNode() const;

  // Of an attribute or character node its value. Of an element the value of
  // its single text or CDATA child; an element without children first gets
  // an empty text child; anything else raises EXMLDocError.
  std::string Text();
  void SetText(std::string_view text);
  // Text, with the empty text as null.
  TXMLNodeValue NodeValue();
  // Null writes the empty text.
  void SetNodeValue(const TXMLNodeValue& value);

  bool HasChildNodes() const;
  std::shared_ptr<TXMLNodeList> ChildNodes();
  std::shared_ptr<TXMLNodeList> AttributeNodes();
  // By exact qualified name, else by local name; never creates.
  bool HasAttribute(std::string_view name) const;
  // By local name and namespace URI (none for an unprefixed attribute).
  bool HasAttribute(std::string_view localName, std::string_view namespaceURI) const;
  // The value of the attribute HasAttribute finds, the empty text as null.
  // Never creates: an absent attribute reads as null under doAttrNull, else
  // as the empty text.
  TXMLNodeValue GetAttribute(std::string_view name) const;
  // The text of the attribute HasAttribute finds, a view into the DOM valid
  // until the attribute changes; nullopt when there is none. Never creates,
  // and copies nothing: for readers that only look at the text.
  std::optional<std::string_view> AttributeView(std::string_view name) const;
  // AttributeView of each name (at most kMaxAttributeViews, one view each),
  // in one pass over the attributes.
  static constexpr size_t kMaxAttributeViews = 8;
  void AttributeViews(std::span<const std::string_view> names, std::span<std::optional<std::string_view>> views) const;
  TXMLNodeValue GetAttributeNS(std::string_view localName, std::string_view namespaceURI) const;
  // Sets the attribute of exactly this qualified name; null removes it.
  void SetAttribute(std::string_view name, const TXMLNodeValue& value);
  // As SetAttribute, with the name's prefix bound to namespaceURI: declared
  // here when the scope binds it otherwise. An unprefixed name in a
  // namespace raises EXMLDocError, since such an attribute has none.
  void SetAttributeNS(std::string_view qualifiedName, std::string_view namespaceURI, const TXMLNodeValue& value);

  // NodeValue of ChildNodes[name] (created when absent, as that lookup
  // does) or of child index.
  TXMLNodeValue GetChildValue(std::string_view name);
  TXMLNodeValue GetChildValue(int index);
  void SetChildValue(std::string_view name, const TXMLNodeValue& value);
  void SetChildValue(int index, const TXMLNodeValue& value);
  // An element whose one child is text or CDATA.
  bool GetIsTextElement() const;

  // Adds the declaration of prefix (none: the default namespace) here.
  void DeclareNamespace(std::string_view prefix, std::string_view namespaceURI);
  // The URI bound in scope here to the prefix of tagOrPrefix (the whole
  // text when it has no colon); "" when none is.
  std::string FindNamespaceURI(std::string_view tagOrPrefix) const;
  // The nearest declaration attribute of namespaceURI, here or on an
  // ancestor; null when there is none.
  std::shared_ptr<TXMLNode> FindNamespaceDecl(std::string_view namespaceURI) const;

  // The neighbours in the parent's child list, any kind of node; null at
  // either end and for nodes without a parent element.
  std::shared_ptr<TXMLNode> NextSibling();
  std::shared_ptr<TXMLNode> PreviousSibling();
  // The list object, of those the parent made so far, that holds this node
  // as an item (the parent itself when it is one); null when none does.
  std::shared_ptr<TXMLNodeCollection> GetCollection();
  TXMLDOMNode GetDOMNode() const;
  // Merges adjacent text children and drops empty ones, in the whole
  // subtree.
  void Normalize();
  // Makes the child and attribute lists read the DOM afresh.
  void Resync();

  // Applies an XSLT stylesheet node to this node, both taken as their XML
  // text with the namespaces in scope. A stylesheet that does not parse or
  // apply raises EXMLDocError with the processor's message. The processor
  // reads and writes no file and no network resource.
  std::string TransformNode(const TXMLNode& stylesheet) const;
  // The same, loading the result into output.
  void TransformNode(const TXMLNode& stylesheet, TXMLDocument& output) const;

  // The node as XML text, without indentation.
  std::string XML() const;

  // A copy outside the tree: of an element its attributes and, with deep,
  // its descendants. The copy has no parent; like a removed node it lives in
  // the document's hidden holder, so handles keep it valid. It is wrapped in
  // this node's class and keeps the namespaces in scope here.
  std::shared_ptr<TXMLNode> CloneNode(bool deep);
  // Appends a new child element of that tag (a tag without a prefix takes
  // this node's) in this node's namespace, wrapped in the class that this
  // node registers for the tag.
  std::shared_ptr<TXMLNode> AddChild(std::string_view tag);
  // Appends a child element named exactly tag in namespaceURI (declared on
  // it when the scope binds its prefix otherwise; an empty URI declares
  // nothing), wrapped as above.
  std::shared_ptr<TXMLNode> AddChild(std::string_view tag, std::string_view namespaceURI);

  // A read-only node refuses setters and creation on read.
  bool ReadOnly() const { return FExtra && FExtra->ReadOnly; }
  void SetReadOnly(bool value);

  // Children of this tag are wrapped by cls from now on. A tag registered
  // again in the same namespace, spelled exactly so, gets the new class; an
  // empty namespace is this node's own, none when it has no namespace of
  // its own, which then takes the tag in any.
  void RegisterChildNode(std::string_view tag, const TXMLNodeClass& cls, std::string_view namespaceURI = {});

  // Handle helpers shared by bindings.
  template <class T>
  std::shared_ptr<T> Handle(T* node) const;
  // A handle of node cast to T: null stays null; a node of another class
  // raises EIntfCastError.
  template <class T>
  std::shared_ptr<T> Cast(TXMLNode* node) const;
  // Raises EIntfCastError; out of line so that casts need no error header.
  [[noreturn]] static void RaiseCastError();

protected:
  // ChildNodes[tag]: the first child element of that name in this node's
  // namespace, created at the end when absent (or EXMLDocError).
  TXMLNode* ChildNode(std::string_view tag);
  // The first child element of that name in namespaceURI; without one,
  // ChildNode(tag). For children whose schema puts them in a foreign
  // namespace while documents may still write them in the owner's.
  TXMLNode* ChildNode(std::string_view tag, std::string_view namespaceURI);
  // AttributeNodes[name].Text and .NodeValue, creating an empty attribute
  // when absent (or EXMLDocError).
  std::string AttributeText(std::string_view name);
  TXMLNodeValue AttributeValue(std::string_view name);

  // Creates a list object hosted by this node over its children of itemTag.
  template <class L>
  L* CreateCollection(TXMLItemTest itemTest, std::string_view itemTag, std::string_view itemNamespace = {});
  // The list object of one repeated child, made on first use and kept by the
  // node, so that bindings need no field per list; key (the address of a
  // static the binding owns) tells the node's lists apart.
  template <class L>
  L* RepeatedChildren(const void* key, TXMLItemTest itemTest, std::string_view itemTag);

  TXMLDocument& Document() const { return *FDocument; }
  // The node whose element, children and registrations this object shares.
  TXMLNode& Owner() { return FExtra && FExtra->Host ? *FExtra->Host : *this; }
  const TXMLNode& Owner() const { return FExtra && FExtra->Host ? *FExtra->Host : *this; }

private:
  friend class TXMLDocument;
  friend class TXMLNodeList;
  friend class TXMLNodeCollection;
  friend class TXMLChildElements;

  struct TDynRegistration
  {
    std::string Tag;
    std::string NamespaceURI;
    const TXMLNodeClass* Class;
  };

  // The namespace this node registers, looks up and lists its children in:
  // its own, none (so any) for an element in no namespace of its own.
  const std::string* ChildNamespace() const;
  TXMLNodeCollection* FindRepeatedChildren(const void* key) const;
  void KeepRepeatedChildren(const void* key, TXMLNodeCollection* list);
  TXMLNodeCollection* AdoptCollection(TXMLNodeCollection* list, TXMLItemTest itemTest,
                                      std::string_view itemTag, std::string_view itemNamespace);
  // The class registered for a child element of that qualified name (local:
  // its part after the prefix).
  const TXMLNodeClass& ClassForChild(std::string_view name, std::string_view local,
                                     const std::string& childNamespace) const;
  TXMLNode* WrapChild(pugi::xml_node_struct* child);
  TXMLNode* FindChildElement(std::string_view name);
  TXMLNode* AppendChildElement(std::string_view tag);
  pugi::xml_attribute_struct* FindAttribute(std::string_view name) const;
  pugi::xml_attribute_struct* FindAttributeNS(std::string_view localName, std::string_view namespaceURI) const;
  TXMLNodeValue AbsentAttributeValue() const;
  // The node's XML text, carrying the declarations in scope at it.
  std::string XMLInScope() const;
  TXMLNode* SiblingNode(bool next);
  // An attribute to read, made when absent. Making it announces the change,
  // and a handler may drop the document's last handle: Keep then holds the
  // document until the caller has read the attribute.
  struct TAttributeRead
  {
    pugi::xml_attribute_struct* Attribute;
    std::shared_ptr<TXMLDocument> Keep;
  };
  TAttributeRead AttributeForRead(std::string_view name);
  void CheckWritable() const;
  void ChildrenChanged();

  // One list of repeated children, in the document's arena.
  struct TListEntry
  {
    const void* Key;
    TXMLNodeCollection* List;
    TListEntry* Next;
  };
  // What few wrappers need, kept aside so that the wrapper of every visited
  // element stays small: attribute wrappers, list objects hosted by an
  // element, second wrappers of a node, read-only marks, registrations
  // made at run time, attribute lists and lists of repeated children. Made
  // on first need in the document's arena.
  struct TExtra
  {
    pugi::xml_attribute_struct* Attribute = nullptr;
    TXMLNode* Host = nullptr;
    // Another wrapper of the same DOM node under a different class.
    TXMLNode* NextWrapper = nullptr;
    TXMLNodeList* AttributeList = nullptr;
    // The lists of repeated children made so far (see RepeatedChildren).
    TListEntry* Lists = nullptr;
    bool ReadOnly = false;
    bool HasRegistrations = false;
    // NamespaceURI is an ancestor's (see TXMLNodeInit).
    bool InheritsNamespace = false;
    std::vector<TDynRegistration> Registrations;
  };
  TExtra& Extra();
  pugi::xml_attribute_struct* AttributeObject() const { return FExtra ? FExtra->Attribute : nullptr; }
  TXMLNode* NextWrapper() const { return FExtra ? FExtra->NextWrapper : nullptr; }

  TXMLDocument* FDocument;
  pugi::xml_node_struct* FNode;
  const TXMLNodeClass* FClass;
  const std::string* FNamespaceURI;
  // Made on first use in the document's arena.
  TXMLNodeList* FChildList = nullptr;
  TExtra* FExtra = nullptr;
};

// The child elements of a node in document order, stepped through the DOM
// without a child list, so that a reader wraps only the children it needs
// as objects. It holds no handle: the parent's document must outlive it.
// The DOM must not change while a child is current, except through Text
// and Node.
class TXMLChildElements
{
public:
  explicit TXMLChildElements(TXMLNode& parent);

  // Moves to the next child element; false after the last.
  bool Next();
  // The current child's qualified name and its part after the prefix.
  std::string_view Name() const;
  std::string_view LocalName() const;
  // What Text() of the child's wrapper gives (an element without children
  // gets its empty text child the same way), as a view into the DOM.
  std::string_view Text();
  // The child's wrapper: the one ChildNodes() gives for it.
  TXMLNode& Node();

private:
  TXMLNode& FParent;
  pugi::xml_node_struct* FChild = nullptr;
  bool FStarted = false;
};

// The items of one tag among an element's children. A list object is hosted
// by the element that created it; an element class on this base is itself
// the collection of its repeated child.
class TXMLNodeCollection : public TXMLNode
{
public:
  static const TXMLNodeClass ClassInfo;

  using TXMLNode::TXMLNode;

  int Count();
  std::shared_ptr<TXMLNode> Nodes(int index);
  // Removing an item moves its element out of the document into the hidden
  // holder; handles to it stay valid.
  void Clear();
  void Delete(int index);
  // The former item index, or -1 (and no change) for a node that is no item.
  int Remove(const std::shared_ptr<TXMLNode>& node);

protected:
  // Item Index, or EListError.
  TXMLNode* List(int index);
  // A new item element inserted at Index among all children of the owner
  // (-1 appends). Outside -1..child count raises EArgumentOutOfRangeException
  // before anything is created.
  TXMLNode* AddItem(int index);
  // Shape of an element that is its own collection.
  void SetItemTag(std::string_view itemTag, TXMLItemTest itemTest);

private:
  friend class TXMLNode;
  bool IsItem(TXMLNode* child);
  // IsItem for an element child whose local name is the item tag's.
  bool IsItemOfItsName(TXMLNode* child);
  const std::vector<TXMLNode*>& Items();

  // The tag's characters belong to the document; the namespace is interned
  // there (null: none).
  std::string_view FItemTag;
  const std::string* FItemNamespace = nullptr;
  TXMLItemTest FItemTest = nullptr;
  // A class whose wrappers passed FItemTest.
  const TXMLNodeClass* FPassingClass = nullptr;
  uint64_t FBuiltVersion = ~uint64_t{0};
  std::vector<TXMLNode*> FItems;
};

template <class T>
std::shared_ptr<T> TXMLNode::Handle(T* node) const
{
  if (!node)
    return nullptr;
  return std::shared_ptr<T>(OwnerDocument(), node);
}

template <class T>
std::shared_ptr<T> TXMLNode::Cast(TXMLNode* node) const
{
  if (!node)
    return nullptr;
  T* typed = dynamic_cast<T*>(node);
  if (!typed)
    RaiseCastError();
  return Handle(typed);
}

// Casts a handle to a binding interface, raising EIntfCastError when the
// node does not answer it.
template <class T>
std::shared_ptr<T> XMLCast(const std::shared_ptr<TXMLNode>& node)
{
  if (!node)
    return nullptr;
  T* typed = dynamic_cast<T*>(node.get());
  if (!typed)
    TXMLNode::RaiseCastError();
  return std::shared_ptr<T>(node, typed);
}

template <class L>
L* TXMLNode::CreateCollection(TXMLItemTest itemTest, std::string_view itemTag, std::string_view itemNamespace)
{
  TXMLNodeInit init{FDocument, Owner().FNode, nullptr, &TXMLNodeCollection::ClassInfo, &Owner(), FNamespaceURI, false};
  return static_cast<L*>(AdoptCollection(static_cast<L*>(XMLCreateNode<L>(init)), itemTest, itemTag, itemNamespace));
}

template <class L>
L* TXMLNode::RepeatedChildren(const void* key, TXMLItemTest itemTest, std::string_view itemTag)
{
  if (TXMLNodeCollection* known = FindRepeatedChildren(key))
    return static_cast<L*>(known);
  L* made = CreateCollection<L>(itemTest, itemTag);
  KeepRepeatedChildren(key, made);
  return made;
}
