#include "platform/xml/XMLDoc.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLDecode.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <cstdlib>
#include <sstream>
#include <type_traits>
#include <unordered_set>

namespace
{

// Comments and PIs are kept; white-space-only text is dropped; no DOCTYPE
// node, so no DTD and no entity beyond the predefined ones and numeric
// references.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
constexpr const char* kHolderName = "removed-nodes";

std::string_view PrefixOf(std::string_view name)
{
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view LocalOf(std::string_view name)
{
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// pugixml's node and attribute handles are their object pointer alone (see
// its header), yet making one, unwrapping it and testing it for null are
// calls into the library. The walk makes several handles per node, so these
// convert inline.
static_assert(sizeof(pugi::xml_node) == sizeof(pugi::xml_node_struct*) && std::is_trivially_copyable_v<pugi::xml_node>);
static_assert(sizeof(pugi::xml_attribute) == sizeof(pugi::xml_attribute_struct*) &&
              std::is_trivially_copyable_v<pugi::xml_attribute>);
pugi::xml_node DomNode(pugi::xml_node_struct* node) { return std::bit_cast<pugi::xml_node>(node); }
pugi::xml_node_struct* DomObject(pugi::xml_node node) { return std::bit_cast<pugi::xml_node_struct*>(node); }
pugi::xml_attribute DomAttribute(pugi::xml_attribute_struct* a) { return std::bit_cast<pugi::xml_attribute>(a); }
pugi::xml_attribute_struct* DomObject(pugi::xml_attribute a) { return std::bit_cast<pugi::xml_attribute_struct*>(a); }

bool IsDeclaration(std::string_view attributeName)
{
  return attributeName == "xmlns" || PrefixOf(attributeName) == "xmlns";
}

// Namespace URIs compare ignoring ASCII letter case. Most comparisons are
// of one interned string with itself, or with the same text in a class's
// registrations.
bool SameNamespace(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0 || SameText(a, b));
}

// The URI bound to prefix in scope at element ("" for no prefix: the default
// namespace), or "" when none is.
std::string ResolvePrefix(pugi::xml_node element, std::string_view prefix)
{
  if (prefix == "xml")
    return std::string(kXmlNamespace);
  if (prefix == "xmlns")
    return std::string(kXmlnsNamespace);
  for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent())
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    {
      const std::string_view name = a.name();
      if (prefix.empty() ? name == "xmlns" : (PrefixOf(name) == "xmlns" && LocalOf(name) == prefix))
        return a.value();
    }
  return {};
}

std::string ElementNamespace(pugi::xml_node element) { return ResolvePrefix(element, PrefixOf(element.name())); }

// Checked for every wrapped child, so without measuring names first.
bool DeclaresNamespaces(pugi::xml_node element)
{
  for (pugi::xml_attribute a = element.first_attribute(); DomObject(a); a = a.next_attribute())
  {
    const char* name = a.name();
    if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':'))
      return true;
  }
  return false;
}

// A qualified name measured in one pass: wrapping a child needs its length,
// its local part and its prefix, and names are too short for three library
// calls to pay.
struct TQualifiedName
{
  std::string_view Name;
  // Length of the prefix, 0 for none (a name never starts with a colon).
  size_t PrefixSize = 0;

  explicit TQualifiedName(const char* name)
  {
    const char* end = name;
    for (; *end; ++end)
      if (*end == ':' && !PrefixSize)
        PrefixSize = static_cast<size_t>(end - name);
    Name = std::string_view(name, static_cast<size_t>(end - name));
  }
  std::string_view Local() const { return PrefixSize ? Name.substr(PrefixSize + 1) : Name; }
};

// Whether the NUL-terminated name other has the prefix of name (or, like it,
// none).
bool SamePrefix(const TQualifiedName& name, const char* other)
{
  if (!name.PrefixSize)
  {
    for (; *other; ++other)
      if (*other == ':')
        return false;
    return true;
  }
  return std::memcmp(name.Name.data(), other, name.PrefixSize) == 0 && other[name.PrefixSize] == ':';
}

// Records on element the namespace declarations in scope at source's
// parent, so that element and its descendants resolve the same outside the
// tree.
void KeepNamespaceScope(pugi::xml_node element, pugi::xml_node source)
{
  for (pugi::xml_node up = source.parent(); up && up.type() == pugi::node_element; up = up.parent())
    for (pugi::xml_attribute a = up.first_attribute(); a; a = a.next_attribute())
      if (IsDeclaration(a.name()) && !element.attribute(a.name()))
        element.append_attribute(a.name()).set_value(a.value());
}

// Name of a new child element: a tag without a prefix takes the parent's.
std::string QualifiedChildName(std::string_view tag, std::string_view parentName)
{
  const std::string_view prefix = PrefixOf(parentName);
  if (!PrefixOf(tag).empty() || prefix.empty())
    return std::string(tag);
  return std::string(prefix) + ":" + std::string(tag);
}

// Makes element resolve to namespaceURI, declaring it when the inherited
// scope says otherwise. An element in no namespace already counts as being
// in its parent's (parentNamespace), so it needs no declaration for that.
void PlaceInNamespace(pugi::xml_node element, std::string_view namespaceURI, std::string_view parentNamespace)
{
  const std::string own = ElementNamespace(element);
  if (SameNamespace(own, namespaceURI) || (own.empty() && SameNamespace(parentNamespace, namespaceURI)))
    return;
  const std::string_view prefix = PrefixOf(element.name());
  const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  element.append_attribute(attribute.c_str()).set_value(std::string(namespaceURI).c_str());
}

// An attribute's value, the empty text as null.
TXMLNodeValue AttributeNodeValue(pugi::xml_attribute_struct* attribute)
{
  const char* value = pugi::xml_attribute(attribute).value();
  if (!*value)
    return std::nullopt;
  return std::string(value);
}

[[noreturn]] void NotFound(std::string_view name)
{
  throw EXMLDocError("Knoten \"" + std::string(name) + "\" nicht gefunden");
}

[[noreturn]] void ListIndexError(int index, size_t count)
{
  throw EListError("Listenindex au\xC3\x9F" "erhalb des g\xC3\xBCltigen Bereichs (" + std::to_string(index) +
                   "), erlaubt ist 0.." + std::to_string(static_cast<int64_t>(count) - 1));
}

struct TStringWriter : pugi::xml_writer
{
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

// The only child of element, which must be text or CDATA, else EXMLDocError.
pugi::xml_node SingleTextChild(pugi::xml_node element)
{
  const pugi::xml_node first = element.first_child();
  if (!first || first.next_sibling() || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
    throw EXMLDocError("Element \"" + std::string(element.name()) + "\" enth\xC3\xA4lt keinen einzelnen Textknoten");
  return first;
}

size_t ChildCount(pugi::xml_node node)
{
  size_t count = 0;
  for (pugi::xml_node c = node.first_child(); DomObject(c); c = c.next_sibling())
    ++count;
  return count;
}

const std::string& NoNamespace()
{
  static const std::string empty;
  return empty;
}

// Address -> value, as one flat table that does not allocate per entry.
// Open addressing with linear probing; erasing shifts the following entries
// back, so no tombstones build up. Key 0 marks a free slot.
template <class TValue>
class TAddressMap
{
public:
  TValue Find(uintptr_t key) const
  {
    if (FSlots.empty())
      return TValue{};
    for (size_t i = Home(key);; i = (i + 1) & FMask)
    {
      if (FSlots[i].Key == key)
        return FSlots[i].Value;
      if (!FSlots[i].Key)
        return TValue{};
    }
  }

  // The entry of key, added empty when absent. Valid until the next Slot.
  TValue& Slot(uintptr_t key)
  {
    if ((FCount + 1) * 4 > FSlots.size() * 3)
      Grow();
    size_t i = Home(key);
    for (; FSlots[i].Key; i = (i + 1) & FMask)
      if (FSlots[i].Key == key)
        return FSlots[i].Value;
    ++FCount;
    FSlots[i] = {key, TValue{}};
    return FSlots[i].Value;
  }

  void Erase(uintptr_t key)
  {
    if (FSlots.empty())
      return;
    size_t i = Home(key);
    for (; FSlots[i].Key != key; i = (i + 1) & FMask)
      if (!FSlots[i].Key)
        return;
    // Move back every later entry of the run that may sit in the hole.
    for (size_t j = (i + 1) & FMask; FSlots[j].Key; j = (j + 1) & FMask)
    {
      const size_t home = Home(FSlots[j].Key);
      if (((j - home) & FMask) >= ((j - i) & FMask))
      {
        FSlots[i] = FSlots[j];
        i = j;
      }
    }
    FSlots[i] = {};
    --FCount;
  }

  void Clear()
  {
    FSlots.clear();
    FMask = 0;
    FShift = 63;
    FCount = 0;
  }

private:
  struct TEntry
  {
    uintptr_t Key = 0;
    TValue Value{};
  };

  size_t Home(uintptr_t key) const
  {
    // Fibonacci hashing: the product's top bits mix every bit of the key.
    return static_cast<size_t>(key * 0x9E3779B97F4A7C15ull >> FShift);
  }

  void Grow()
  {
    std::vector<TEntry> old = std::move(FSlots);
    FSlots.assign(old.empty() ? 64 : old.size() * 2, TEntry{});
    FMask = FSlots.size() - 1;
    FShift = 64 - std::countr_zero(FSlots.size());
    for (const TEntry& e : old)
      if (e.Key)
      {
        size_t i = Home(e.Key);
        while (FSlots[i].Key)
          i = (i + 1) & FMask;
        FSlots[i] = e;
      }
  }

  std::vector<TEntry> FSlots;
  size_t FMask = 0;
  int FShift = 63;
  size_t FCount = 0;
};

// The memory of a document's wrappers and node lists: bump allocation from
// blocks, freed together with the document. A whole-tree walk wraps every
// element, and one heap object each (plus the lists and collections that
// bindings make in their constructors) cost more than the parse itself.
// Only objects registered with Own are destroyed; plain wrappers and node
// lists hold nothing to release.
class TNodeArena
{
public:
  TNodeArena() = default;
  TNodeArena(const TNodeArena&) = delete;
  TNodeArena& operator=(const TNodeArena&) = delete;
  ~TNodeArena() { Clear(); }

  void* Allocate(size_t size, size_t alignment)
  {
    std::byte* at = Align(FNext, alignment);
    if (!FNext || size > static_cast<size_t>(FEnd - at))
    {
      const size_t blockSize = std::max(kBlockSize, size + alignment);
      FBlocks.push_back(std::make_unique_for_overwrite<std::byte[]>(blockSize));
      FNext = FBlocks.back().get();
      FEnd = FNext + blockSize;
      at = Align(FNext, alignment);
    }
    FNext = at + size;
    return at;
  }

  // An object built in this arena, destroyed when the arena is cleared.
  template <class T>
  void Own(T* object)
  {
    FOwned.push_back({object, [](void* p) { static_cast<T*>(p)->~T(); }});
  }

  std::string_view CopyText(std::string_view text)
  {
    char* copy = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(copy, text.data(), text.size());
    return {copy, text.size()};
  }

  void Clear()
  {
    // Later objects first, the reverse of construction.
    for (auto it = FOwned.rbegin(); it != FOwned.rend(); ++it)
      it->Destroy(it->Object);
    FOwned.clear();
    FBlocks.clear();
    FNext = FEnd = nullptr;
  }

private:
  // Below the allocator's mapping threshold, so blocks freed by one
  // document are reused by the next instead of faulted in anew.
  static constexpr size_t kBlockSize = 32 * 1024;

  struct TOwned
  {
    void* Object;
    void (*Destroy)(void*);
  };

  // alignment is a power of two, as every alignof is.
  static std::byte* Align(std::byte* p, size_t alignment)
  {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return p + ((alignment - (address & (alignment - 1))) & (alignment - 1));
  }

  std::vector<std::unique_ptr<std::byte[]>> FBlocks;
  std::byte* FNext = nullptr;
  std::byte* FEnd = nullptr;
  std::vector<TOwned> FOwned;
};

// DOM node -> its most recent wrapper. A pugixml node holds eight pointers,
// so no two nodes start in the same 64-byte window of memory, and the window
// numbers a slot directly: slots are grouped in blocks of one 4 KB page each,
// found by a small table of pages. The nodes of a parsed DOM fill its pages
// densely and in document order, so a walk touches the blocks in order and
// the index costs an eighth of the DOM's size, with no rehashing. A slot
// whose wrapper belongs to another node (were nodes ever smaller) sends the
// key to an ordinary map instead, so lookups stay exact whatever the layout.
class TNodeIndex
{
public:
  // sameNode(wrapper, node) tells whether a wrapper wraps node.
  template <class TSameNode>
  TXMLNode* Find(const pugi::xml_node_struct* node, TSameNode sameNode) const
  {
    const uintptr_t address = reinterpret_cast<uintptr_t>(node);
    TXMLNode* const* block = FindBlock(address >> kPageBits);
    TXMLNode* found = block ? block[SlotOf(address)] : nullptr;
    if (!found || sameNode(found, node))
      return found;
    TXMLNode** cell = FOverflow.Find(address);
    return cell ? *cell : nullptr;
  }

  // The slot of node, added empty when absent. It stays where it is for the
  // life of the index, also while more slots are added.
  template <class TSameNode>
  TXMLNode*& Slot(const pugi::xml_node_struct* node, TNodeArena& arena, TSameNode sameNode)
  {
    const uintptr_t address = reinterpret_cast<uintptr_t>(node);
    const uintptr_t page = address >> kPageBits;
    TXMLNode** block = FindBlock(page);
    if (!block)
    {
      block = static_cast<TXMLNode**>(arena.Allocate(kSlotsPerPage * sizeof(TXMLNode*), alignof(TXMLNode*)));
      std::fill_n(block, kSlotsPerPage, nullptr);
      FPages.Slot(page) = block;
      FLastPage = page;
      FLastBlock = block;
    }
    TXMLNode*& slot = block[SlotOf(address)];
    if (!slot || sameNode(slot, node))
      return slot;
    TXMLNode**& cell = FOverflow.Slot(address);
    if (!cell)
    {
      cell = static_cast<TXMLNode**>(arena.Allocate(sizeof(TXMLNode*), alignof(TXMLNode*)));
      *cell = nullptr;
    }
    return *cell;
  }

  void Clear()
  {
    FPages.Clear();
    FOverflow.Clear();
    FLastPage = 0;
    FLastBlock = nullptr;
  }

private:
  static constexpr int kPageBits = 12;
  static constexpr int kSlotBits = 6;
  static constexpr size_t kSlotsPerPage = size_t{1} << (kPageBits - kSlotBits);

  static size_t SlotOf(uintptr_t address) { return (address >> kSlotBits) & (kSlotsPerPage - 1); }

  TXMLNode** FindBlock(uintptr_t page) const
  {
    if (page != FLastPage || !FLastBlock)
    {
      TXMLNode** block = FPages.Find(page);
      if (!block)
        return nullptr;
      FLastPage = page;
      FLastBlock = block;
    }
    return FLastBlock;
  }

  TAddressMap<TXMLNode**> FPages;
  // Cells in the arena, so that their addresses stay.
  TAddressMap<TXMLNode**> FOverflow;
  // The page met last: walks stay on one page for many nodes.
  mutable uintptr_t FLastPage = 0;
  mutable TXMLNode** FLastBlock = nullptr;
};

// Whether the NUL-terminated tag is name, without measuring tag first.
bool TagIs(const char* tag, std::string_view name)
{
  for (const char c : name)
    if (*tag == '\0' || *tag++ != c)
      return false;
  return *tag == '\0';
}

size_t TagHash(std::string_view tag)
{
  // The length and four sampled characters, mixed once: the same few
  // instructions for any tag, where hashing every character cost as much
  // as the rest of the lookup. Tags alike there only probe a slot further.
  const size_t n = tag.size();
  if (n == 0)
    return 0;
  uint64_t hash = n;
  for (const size_t at : {size_t{0}, n - 1, n / 2, n / 3})
    hash = (hash * 0x100000001B3ull) ^ static_cast<unsigned char>(tag[at]);
  hash *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(hash ^ (hash >> 32));
}

// A class's tags -> the first place of each in its ByTag order, by open
// addressing. A child's class is then one hash and one comparison away,
// where a binary search compared with several tags.
struct TTagIndex
{
  size_t Mask = 0;
  // A place in ByTag plus one; 0 marks a free slot.
  std::vector<uint16_t> Slots;

  // The first place of tag in cls.ByTag, or RegistrationCount.
  size_t Find(const TXMLNodeClass& cls, std::string_view tag) const
  {
    for (size_t i = TagHash(tag) & Mask;; i = (i + 1) & Mask)
    {
      const uint16_t slot = Slots[i];
      if (!slot)
        return cls.RegistrationCount;
      if (TagIs(cls.Registrations[cls.ByTag[slot - 1]].Tag, tag))
        return slot - 1u;
    }
  }
};

const TTagIndex& TagIndexOf(const TXMLNodeClass& cls)
{
  if (const void* known = cls.TagIndex.load(std::memory_order_acquire))
    return *static_cast<const TTagIndex*>(known);
  auto built = std::make_unique<TTagIndex>();
  built->Slots.assign(std::bit_ceil(cls.RegistrationCount * 2 + 1), 0);
  built->Mask = built->Slots.size() - 1;
  for (size_t at = 0; at < cls.RegistrationCount; ++at)
  {
    const std::string_view tag = cls.Registrations[cls.ByTag[at]].Tag;
    size_t i = TagHash(tag) & built->Mask;
    while (built->Slots[i] && cls.Registrations[cls.ByTag[built->Slots[i] - 1]].Tag != tag)
      i = (i + 1) & built->Mask;
    if (!built->Slots[i])
      built->Slots[i] = static_cast<uint16_t>(at + 1);
  }
  // Another thread may have built it meanwhile; the first one stays.
  const void* expected = nullptr;
  if (cls.TagIndex.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel))
    return *built.release();
  return *static_cast<const TTagIndex*>(expected);
}

// The classes of recently wrapped children. The registration tables are
// fixed, so a child's class follows from its parent's class and namespace,
// its own namespace and its qualified name; documents repeat few such shapes
// many times, and a remembered one costs a comparison where the lookup in
// the tables cost a hash, a tag comparison and the namespace tests.
class TChildClassMemo
{
public:
  const TXMLNodeClass* Find(const TXMLNodeClass& parent, const std::string* parentNamespace,
                            const std::string* childNamespace, std::string_view name) const
  {
    if (name.size() > kMaxName)
      return nullptr;
    const TEntry& entry = FEntries[SlotOf(parent, name)];
    return entry.Parent == &parent && entry.ParentNamespace == parentNamespace &&
               entry.ChildNamespace == childNamespace && entry.NameSize == name.size() &&
               std::memcmp(entry.Name, name.data(), name.size()) == 0
             ? entry.Class
             : nullptr;
  }

  void Keep(const TXMLNodeClass& parent, const std::string* parentNamespace, const std::string* childNamespace,
            std::string_view name, const TXMLNodeClass& cls)
  {
    if (name.size() > kMaxName)
      return;
    TEntry& entry = FEntries[SlotOf(parent, name)];
    entry.Parent = &parent;
    entry.ParentNamespace = parentNamespace;
    entry.ChildNamespace = childNamespace;
    entry.NameSize = static_cast<uint8_t>(name.size());
    std::memcpy(entry.Name, name.data(), name.size());
    entry.Class = &cls;
  }

private:
  static constexpr size_t kMaxName = 38;
  static constexpr size_t kSlots = 64;

  struct TEntry
  {
    const TXMLNodeClass* Parent = nullptr;
    const std::string* ParentNamespace = nullptr;
    const std::string* ChildNamespace = nullptr;
    const TXMLNodeClass* Class = nullptr;
    uint8_t NameSize = 0;
    char Name[kMaxName + 1] = {};
  };

  static size_t SlotOf(const TXMLNodeClass& parent, std::string_view name)
  {
    size_t hash = reinterpret_cast<uintptr_t>(&parent) >> 4;
    if (!name.empty())
      hash ^= name.size() * 0x9E37u ^ static_cast<unsigned char>(name.front()) * 0x85EBu ^
              static_cast<unsigned char>(name.back()) * 0xC2B3u ^ static_cast<unsigned char>(name[name.size() / 2]);
    return (hash ^ (hash >> 7)) & (kSlots - 1);
  }

  TEntry FEntries[kSlots];
};

} // namespace

struct TXMLDocument::TWrapperIndex
{
  TNodeArena Arena;
  // Each DOM node's most recent wrapper; older wrappers of other classes
  // follow through NextWrapper.
  TNodeIndex Nodes;
  // Each wrapped attribute's wrapper.
  TAddressMap<TXMLNode*> Attributes;
  // Bumped by every change of children or registrations, and of attributes.
  uint64_t StructureVersion = 0;
  uint64_t AttributeVersion = 0;
  // The namespaces of the document's wrappers, one string each; they outlive
  // reloads, since wrappers of an earlier load keep theirs.
  std::unordered_set<std::string> Namespaces;
  TChildClassMemo ChildClasses;

  const std::string* Intern(std::string ns)
  {
    return ns.empty() ? nullptr : &*Namespaces.insert(std::move(ns)).first;
  }
};

// ---------------------------------------------------------------------------
// TXMLNode

const TXMLNodeClass TXMLNode::ClassInfo{"TXMLNode", nullptr, 0, &XMLCreateNode<TXMLNode>};

TXMLNode::TXMLNode(const TXMLNodeInit& init)
  : FDocument(init.Document),
    FNode(init.Node),
    FClass(init.Class ? init.Class : &ClassInfo),
    FNamespaceURI(init.NamespaceURI ? init.NamespaceURI : &NoNamespace())
{
  // Only an element counting in an ancestor's namespace needs the mark:
  // without any namespace, its own and the inherited one are both none.
  const bool inherits = init.InheritsNamespace && !FNamespaceURI->empty();
  if (init.Attribute || init.Host || inherits)
  {
    TExtra& extra = Extra();
    extra.Attribute = init.Attribute;
    extra.Host = init.Host;
    extra.InheritsNamespace = inherits;
  }
}

const std::string* TXMLNode::ChildNamespace() const
{
  return FExtra && FExtra->InheritsNamespace ? &NoNamespace() : FNamespaceURI;
}

TXMLNode::~TXMLNode() = default;

static_assert(sizeof(TXMLNode) <= 7 * sizeof(void*), "the wrapper of every visited element stays small");

TXMLNode::TExtra& TXMLNode::Extra()
{
  if (!FExtra)
  {
    TNodeArena& arena = FDocument->FIndex->Arena;
    FExtra = new (arena.Allocate(sizeof(TExtra), alignof(TExtra))) TExtra();
    arena.Own(FExtra);
  }
  return *FExtra;
}

void TXMLNode::SetReadOnly(bool value)
{
  if (value || FExtra)
    Extra().ReadOnly = value;
}

TNodeType TXMLNode::NodeType() const
{
  if (AttributeObject())
    return TNodeType::ntAttribute;
  switch (DomNode(FNode).type())
  {
  case pugi::node_pcdata:
    return TNodeType::ntText;
  case pugi::node_cdata:
    return TNodeType::ntCData;
  case pugi::node_comment:
    return TNodeType::ntComment;
  case pugi::node_pi:
  case pugi::node_declaration:
    return TNodeType::ntProcessingInstr;
  default:
    return TNodeType::ntElement;
  }
}

std::string TXMLNode::NodeName() const
{
  if (AttributeObject())
    return DomAttribute(AttributeObject()).name();
  const pugi::xml_node node = DomNode(FNode);
  switch (node.type())
  {
  case pugi::node_pcdata:
    return "#text";
  case pugi::node_cdata:
    return "#cdata-section";
  case pugi::node_comment:
    return "#comment";
  default:
    return node.name();
  }
}

std::string TXMLNode::LocalName() const { return std::string(LocalOf(NodeName())); }

std::string TXMLNode::Prefix() const { return std::string(PrefixOf(NodeName())); }

std::shared_ptr<TXMLDocument> TXMLNode::OwnerDocument() const { return FDocument->shared_from_this(); }

void TXMLNode::RaiseCastError()
{
  throw EIntfCastError("Interface nicht unterst\xC3\xBCtzt");
}

std::shared_ptr<TXMLNode> TXMLNode::ParentNode() const
{
  if (AttributeObject())
    return nullptr;
  const pugi::xml_node parent = DomNode(Owner().FNode).parent();
  if (!parent || parent.type() != pugi::node_element || parent.internal_object() == FDocument->FHolder)
    return nullptr;
  return Handle(FDocument->FindWrapper(parent.internal_object()));
}

void TXMLNode::CheckWritable() const
{
  if (Owner().ReadOnly())
    throw EXMLDocError("Knoten ist schreibgesch\xC3\xBCtzt");
}

void TXMLNode::ChildrenChanged() { ++FDocument->FIndex->StructureVersion; }

std::string TXMLNode::Text()
{
  if (AttributeObject())
    return pugi::xml_attribute(AttributeObject()).value();
  pugi::xml_node node(Owner().FNode);
  if (node.type() != pugi::node_element)
    return node.value();
  if (!node.first_child())
  {
    CheckWritable();
    node.append_child(pugi::node_pcdata);
    ChildrenChanged();
    return {};
  }
  return SingleTextChild(node).value();
}

void TXMLNode::SetText(std::string_view text)
{
  CheckWritable();
  const std::string value(text);
  if (AttributeObject())
  {
    pugi::xml_attribute(AttributeObject()).set_value(value.c_str());
    ++FDocument->FIndex->AttributeVersion;
    return;
  }
  pugi::xml_node node(Owner().FNode);
  if (node.type() != pugi::node_element)
  {
    node.set_value(value.c_str());
    return;
  }
  if (!node.first_child())
  {
    node.append_child(pugi::node_pcdata).set_value(value.c_str());
    ChildrenChanged();
    return;
  }
  SingleTextChild(node).set_value(value.c_str());
}

TXMLNodeValue TXMLNode::NodeValue()
{
  std::string text = Text();
  if (text.empty())
    return std::nullopt;
  return text;
}

void TXMLNode::SetNodeValue(const TXMLNodeValue& value) { SetText(value ? std::string_view(*value) : std::string_view()); }

bool TXMLNode::HasChildNodes() const { return !AttributeObject() && DomNode(Owner().FNode).first_child(); }

static_assert(std::is_trivially_destructible_v<TXMLNodeList>, "node lists live in the arena without destruction");

std::shared_ptr<TXMLNodeList> TXMLNode::ChildNodes()
{
  TXMLNode& owner = Owner();
  if (!owner.FChildList)
    owner.FChildList = new (XMLAllocateNode(*FDocument, sizeof(TXMLNodeList), alignof(TXMLNodeList)))
      TXMLNodeList(owner, false);
  return Handle(owner.FChildList);
}

std::shared_ptr<TXMLNodeList> TXMLNode::AttributeNodes()
{
  TXMLNode& owner = Owner();
  TXMLNodeList*& list = owner.Extra().AttributeList;
  if (!list)
    list = new (XMLAllocateNode(*FDocument, sizeof(TXMLNodeList), alignof(TXMLNodeList))) TXMLNodeList(owner, true);
  return Handle(list);
}

namespace
{

// One name's attribute lookup, fed an element's attributes in order: the
// exact qualified name, so that an attribute written without prefix is the
// one read back; else the first prefixed attribute of that local name. One
// pass: the absent attributes that readers ask about first are the common
// case.
struct TAttributeSearch
{
  std::string_view Name;
  pugi::xml_attribute_struct* Exact = nullptr;
  pugi::xml_attribute_struct* ByLocalName = nullptr;

  // True once the exact name is found: no later attribute changes the result.
  bool Take(const char* attributeName, pugi::xml_attribute_struct* attribute)
  {
    if (TagIs(attributeName, Name))
    {
      Exact = attribute;
      return true;
    }
    if (const char* colon = ByLocalName ? nullptr : std::strchr(attributeName, ':');
        colon && TagIs(colon + 1, Name) && !IsDeclaration(attributeName))
      ByLocalName = attribute;
    return false;
  }
  pugi::xml_attribute_struct* Found() const { return Exact ? Exact : ByLocalName; }
};

} // namespace

pugi::xml_attribute_struct* TXMLNode::FindAttribute(std::string_view name) const
{
  if (AttributeObject())
    return nullptr;
  TAttributeSearch search{name};
  for (pugi::xml_attribute a = DomNode(Owner().FNode).first_attribute(); a; a = a.next_attribute())
    if (search.Take(a.name(), DomObject(a)))
      break;
  return search.Found();
}

bool TXMLNode::HasAttribute(std::string_view name) const { return FindAttribute(name) != nullptr; }

std::optional<std::string_view> TXMLNode::AttributeView(std::string_view name) const
{
  if (pugi::xml_attribute_struct* found = FindAttribute(name))
    return std::string_view(DomAttribute(found).value());
  return std::nullopt;
}

void TXMLNode::AttributeViews(std::span<const std::string_view> names,
                              std::span<std::optional<std::string_view>> views) const
{
  TAttributeSearch searches[kMaxAttributeViews];
  if (names.size() > std::size(searches) || views.size() != names.size())
    throw EArgumentOutOfRangeException(std::to_string(names.size()) + " attribute names for " +
                                       std::to_string(views.size()) + " views, at most " +
                                       std::to_string(std::size(searches)));
  for (size_t i = 0; i < names.size(); ++i)
    searches[i].Name = names[i];
  if (!AttributeObject())
  {
    size_t open = names.size();
    for (pugi::xml_attribute a = DomNode(Owner().FNode).first_attribute(); a && open > 0; a = a.next_attribute())
    {
      const char* attributeName = a.name();
      for (size_t i = 0; i < names.size(); ++i)
        if (!searches[i].Exact && searches[i].Take(attributeName, DomObject(a)))
          --open;
    }
  }
  for (size_t i = 0; i < names.size(); ++i)
    views[i] = searches[i].Found() ? std::optional<std::string_view>(DomAttribute(searches[i].Found()).value())
                                   : std::nullopt;
}

TXMLNode::TAttributeRead TXMLNode::AttributeForRead(std::string_view name)
{
  if (pugi::xml_attribute_struct* found = FindAttribute(name))
    return {found, nullptr};
  TXMLNode& owner = Owner();
  if (!(FDocument->FOptions & doNodeAutoCreate) || (owner.FExtra && owner.FExtra->AttributeList && owner.FExtra->AttributeList->FUpdateCount > 0) || AttributeObject())
    NotFound(name);
  CheckWritable();
  std::shared_ptr<TXMLDocument> keep = OwnerDocument();
  // The new attribute is announced as made and as inserted, then once done.
  FDocument->NotifyBefore(owner, TNodeChange::ncAddAttribute);
  FDocument->NotifyBefore(owner, TNodeChange::ncAddAttribute);
  // A handler may have made it meanwhile: never a second one.
  if (!FindAttribute(name))
  {
    const std::string qualified(name);
    DomNode(owner.FNode).append_attribute(qualified.c_str());
    ++FDocument->FIndex->AttributeVersion;
  }
  FDocument->NotifyAfter(owner, TNodeChange::ncAddAttribute);
  // Looked up again after the handler, which may have removed it (read as
  // absent then).
  return {FindAttribute(name), std::move(keep)};
}

std::string TXMLNode::AttributeText(std::string_view name)
{
  const TAttributeRead read = AttributeForRead(name);
  return pugi::xml_attribute(read.Attribute).value();
}

TXMLNodeValue TXMLNode::AttributeValue(std::string_view name)
{
  const TAttributeRead read = AttributeForRead(name);
  return AttributeNodeValue(read.Attribute);
}

void TXMLNode::SetAttribute(std::string_view name, const TXMLNodeValue& value)
{
  if (AttributeObject())
    throw EXMLDocError("Ein Attribut hat keine Attribute");
  // Read-only is checked before anything is announced: a refused change
  // leaves the document's handlers and modified state untouched.
  CheckWritable();
  TXMLNode& owner = Owner();
  const std::string qualified(name);
  // A handler may drop the document's last handle: the change completes on
  // the node's own document, which goes once the call returns.
  const std::shared_ptr<TXMLDocument> keep = OwnerDocument();
  if (!value)
  {
    if (!pugi::xml_node(owner.FNode).attribute(qualified.c_str()))
      return;
    FDocument->NotifyBefore(owner, TNodeChange::ncRemoveAttribute);
    // Looked up again: the handler may have removed or replaced it.
    const pugi::xml_node node(owner.FNode);
    if (const pugi::xml_attribute attribute = node.attribute(qualified.c_str()))
      FDocument->RemoveAttribute(node.internal_object(), attribute.internal_object());
    FDocument->NotifyAfter(owner, TNodeChange::ncRemoveAttribute);
    return;
  }
  FDocument->NotifyBefore(owner, TNodeChange::ncAddAttribute);
  // Looked up again: the handler may have added, changed or removed it.
  pugi::xml_node node(owner.FNode);
  pugi::xml_attribute attribute = node.attribute(qualified.c_str());
  if (!attribute)
    attribute = node.append_attribute(qualified.c_str());
  attribute.set_value(value->c_str());
  ++FDocument->FIndex->AttributeVersion;
  FDocument->NotifyAfter(owner, TNodeChange::ncAddAttribute);
}

std::string TXMLNode::XML() const
{
  if (AttributeObject())
  {
    const pugi::xml_attribute a(AttributeObject());
    // Let the writer escape the value as it does for attributes.
    pugi::xml_document scratch;
    scratch.append_child("a").append_attribute(a.name()).set_value(a.value());
    TStringWriter writer;
    scratch.first_child().print(writer, "", pugi::format_raw);
    const std::string& t = writer.Text; // <a name="value"/>
    return t.substr(3, t.size() - 5);
  }
  TStringWriter writer;
  DomNode(Owner().FNode).print(writer, "", pugi::format_raw);
  return writer.Text;
}

void TXMLNode::RegisterChildNode(std::string_view tag, const TXMLNodeClass& cls, std::string_view namespaceURI)
{
  TXMLNode& owner = Owner();
  TExtra& extra = owner.Extra();
  if (!extra.HasRegistrations)
  {
    extra.HasRegistrations = true;
    for (size_t i = 0; i < owner.FClass->RegistrationCount; ++i)
    {
      const TXMLRegistration& r = owner.FClass->Registrations[i];
      extra.Registrations.push_back({r.Tag, r.NamespaceURI ? r.NamespaceURI : std::string(), r.Class});
    }
  }
  // Registrations are told apart by the namespace as spelled, the empty one
  // standing for the owner's; only matching a child ignores letter case.
  const auto effective = [&](std::string_view ns) -> std::string_view {
    return ns.empty() ? std::string_view(*owner.ChildNamespace()) : ns;
  };
  bool replaced = false;
  for (TDynRegistration& r : extra.Registrations)
    if (r.Tag == tag && effective(r.NamespaceURI) == effective(namespaceURI))
    {
      r.Class = &cls;
      replaced = true;
      break;
    }
  if (!replaced)
    extra.Registrations.push_back({std::string(tag), std::string(namespaceURI), &cls});
  // Children are wrapped anew by the changed table on their next access.
  ChildrenChanged();
}

const TXMLNodeClass& TXMLNode::ClassForChild(std::string_view name, std::string_view local,
                                             const std::string& childNamespace) const
{
  const std::string& own = *ChildNamespace();
  const auto matches = [&](std::string_view tag, std::string_view ns) {
    if (tag.size() != name.size() ? tag != local : tag != name)
      return false;
    const std::string_view effective = ns.empty() ? std::string_view(own) : ns;
    return effective.empty() || SameNamespace(effective, childNamespace);
  };
  if (FExtra && FExtra->HasRegistrations)
  {
    for (const TDynRegistration& r : FExtra->Registrations)
      if (matches(r.Tag, r.NamespaceURI))
        return *r.Class;
  }
  else if (FClass->ByTag)
  {
    const TTagIndex& tags = TagIndexOf(*FClass);
    // The namespace test of matches, for an entry whose tag is known to match.
    const auto namespaceMatches = [&](const char* ns) {
      if (!ns || !*ns)
        return own.empty() || SameNamespace(own, childNamespace);
      // Tables spell a namespace as documents mostly do: try that first.
      const bool exact = std::strncmp(ns, childNamespace.c_str(), childNamespace.size()) == 0 && ns[childNamespace.size()] == '\0';
      return exact || SameNamespace(ns, childNamespace);
    };
    // Entries of one tag stand together in table order, so the first whose
    // namespace matches is the one a scan of the table would find.
    const auto firstWithTag = [&](std::string_view tag) {
      const size_t first = tags.Find(*FClass, tag);
      for (size_t at = first; at < FClass->RegistrationCount; ++at)
      {
        const TXMLRegistration& r = FClass->Registrations[FClass->ByTag[at]];
        if (at != first && !TagIs(r.Tag, tag))
          break;
        if (namespaceMatches(r.NamespaceURI))
          return static_cast<size_t>(FClass->ByTag[at]);
      }
      return SIZE_MAX;
    };
    const size_t index = std::min(firstWithTag(local), local.size() == name.size() ? SIZE_MAX : firstWithTag(name));
    if (index != SIZE_MAX)
      return *FClass->Registrations[index].Class;
  }
  else
  {
    for (size_t i = 0; i < FClass->RegistrationCount; ++i)
      if (const TXMLRegistration& r = FClass->Registrations[i];
          matches(r.Tag, r.NamespaceURI ? std::string_view(r.NamespaceURI) : std::string_view()))
        return *FClass->Registrations[i].Class;
  }
  return TXMLNode::ClassInfo;
}

TXMLNode* TXMLNode::WrapChild(pugi::xml_node_struct* child)
{
  const pugi::xml_node node = DomNode(child);
  if (node.type() != pugi::node_element)
    return FDocument->Wrap(child, TXMLNode::ClassInfo, nullptr);
  // A child with the parent's prefix and no declarations of its own is in the
  // parent's namespace, or like it in none of its own; only others need the
  // scope walk. A child in no namespace counts as being in the parent's,
  // which is itself inherited the same way.
  const TQualifiedName name(node.name());
  const std::string* ns;
  bool inherits;
  if (SamePrefix(name, DomNode(FNode).name()) && !DeclaresNamespaces(node))
  {
    ns = FNamespaceURI;
    inherits = FExtra && FExtra->InheritsNamespace;
  }
  else
  {
    ns = FDocument->FIndex->Intern(ElementNamespace(node));
    inherits = !ns;
    if (!ns)
      ns = FNamespaceURI;
  }
  // Registrations made at run time are not in the fixed tables.
  if (FExtra && FExtra->HasRegistrations)
    return FDocument->Wrap(child, ClassForChild(name.Name, name.Local(), *ns), ns, inherits);
  // The class depends on the namespace the parent registers in, not on the
  // one it counts in.
  const std::string* parentNamespace = ChildNamespace();
  TChildClassMemo& memo = FDocument->FIndex->ChildClasses;
  const TXMLNodeClass* cls = memo.Find(*FClass, parentNamespace, ns, name.Name);
  if (!cls)
  {
    cls = &ClassForChild(name.Name, name.Local(), *ns);
    memo.Keep(*FClass, parentNamespace, ns, name.Name, *cls);
  }
  return FDocument->Wrap(child, *cls, ns, inherits);
}

TXMLChildElements::TXMLChildElements(TXMLNode& parent) : FParent(parent.Owner()) {}

bool TXMLChildElements::Next()
{
  pugi::xml_node c = FStarted ? DomNode(FChild).next_sibling() : DomNode(FParent.FNode).first_child();
  FStarted = true;
  while (DomObject(c) && c.type() != pugi::node_element)
    c = c.next_sibling();
  FChild = DomObject(c);
  return FChild != nullptr;
}

std::string_view TXMLChildElements::Name() const { return DomNode(FChild).name(); }

std::string_view TXMLChildElements::LocalName() const { return LocalOf(Name()); }

std::string_view TXMLChildElements::Text()
{
  const pugi::xml_node node = DomNode(FChild);
  if (!node.first_child())
  {
    // The wrapper adds the empty text child, or refuses on a read-only node.
    Node().Text();
    return {};
  }
  return SingleTextChild(node).value();
}

TXMLNode& TXMLChildElements::Node() { return *FParent.WrapChild(FChild); }

TXMLNode* TXMLNode::FindChildElement(std::string_view name)
{
  TXMLNode& owner = Owner();
  for (pugi::xml_node c = DomNode(owner.FNode).first_child(); DomObject(c); c = c.next_sibling())
  {
    if (c.type() != pugi::node_element)
      continue;
    const std::string_view childName = c.name();
    if (childName != name && LocalOf(childName) != name)
      continue;
    TXMLNode* wrapped = owner.WrapChild(DomObject(c));
    const std::string& ns = *owner.ChildNamespace();
    if (ns.empty() || SameNamespace(ns, wrapped->NamespaceURI()))
      return wrapped;
  }
  return nullptr;
}

TXMLNode* TXMLNode::ChildNode(std::string_view tag)
{
  if (TXMLNode* found = FindChildElement(tag))
    return found;
  if (!(FDocument->FOptions & doNodeAutoCreate) || (Owner().FChildList && Owner().FChildList->FUpdateCount > 0) || AttributeObject())
    NotFound(tag);
  return AppendChildElement(tag);
}

TXMLNode* TXMLNode::AppendChildElement(std::string_view tag)
{
  TXMLNode& owner = Owner();
  pugi::xml_node parent(owner.FNode);
  if (AttributeObject() || parent.type() != pugi::node_element)
    throw EXMLDocError("Nur Elemente haben Kindelemente");
  CheckWritable();
  const std::string name = QualifiedChildName(tag, parent.name());
  pugi::xml_node created = parent.append_child(name.c_str());
  if (const std::string& ns = *owner.ChildNamespace(); !ns.empty())
    PlaceInNamespace(created, ns, owner.NamespaceURI());
  ChildrenChanged();
  return owner.WrapChild(created.internal_object());
}

std::shared_ptr<TXMLNode> TXMLNode::AddChild(std::string_view tag) { return Handle(AppendChildElement(tag)); }

std::shared_ptr<TXMLNode> TXMLNode::CloneNode(bool deep)
{
  if (AttributeObject())
  {
    pugi::xml_attribute kept = pugi::xml_node(FDocument->Holder()).append_copy(pugi::xml_attribute(AttributeObject()));
    return Handle(FDocument->WrapAttribute(kept.internal_object(), FDocument->Holder()));
  }
  const TXMLNode& owner = Owner();
  pugi::xml_node_struct* copy = FDocument->CopyToHolder(owner.FNode, deep);
  const bool inherits = owner.ChildNamespace() != owner.FNamespaceURI;
  return Handle(FDocument->Wrap(copy, *owner.FClass, owner.FNamespaceURI, inherits));
}

std::shared_ptr<TXMLNode> TXMLNode::AddChild(std::string_view tag, std::string_view namespaceURI)
{
  TXMLNode& owner = Owner();
  pugi::xml_node parent(owner.FNode);
  if (AttributeObject() || parent.type() != pugi::node_element)
    throw EXMLDocError("Nur Elemente haben Kindelemente");
  CheckWritable();
  const std::string name(tag);
  pugi::xml_node created = parent.append_child(name.c_str());
  if (!namespaceURI.empty())
    PlaceInNamespace(created, namespaceURI, owner.NamespaceURI());
  ChildrenChanged();
  return Handle(owner.WrapChild(created.internal_object()));
}

pugi::xml_attribute_struct* TXMLNode::FindAttributeNS(std::string_view localName, std::string_view namespaceURI) const
{
  if (AttributeObject())
    return nullptr;
  const pugi::xml_node node(Owner().FNode);
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
  {
    const std::string_view name = a.name();
    if (IsDeclaration(name) || LocalOf(name) != localName)
      continue;
    // An unprefixed attribute is in no namespace, whatever its element's.
    const std::string_view prefix = PrefixOf(name);
    if (prefix.empty() ? namespaceURI.empty() : SameNamespace(ResolvePrefix(node, prefix), namespaceURI))
      return a.internal_object();
  }
  return nullptr;
}

bool TXMLNode::HasAttribute(std::string_view localName, std::string_view namespaceURI) const
{
  return FindAttributeNS(localName, namespaceURI) != nullptr;
}

TXMLNodeValue TXMLNode::AbsentAttributeValue() const
{
  if (FDocument->FOptions & doAttrNull)
    return std::nullopt;
  return std::string();
}

TXMLNodeValue TXMLNode::GetAttribute(std::string_view name) const
{
  pugi::xml_attribute_struct* found = FindAttribute(name);
  return found ? AttributeNodeValue(found) : AbsentAttributeValue();
}

TXMLNodeValue TXMLNode::GetAttributeNS(std::string_view localName, std::string_view namespaceURI) const
{
  pugi::xml_attribute_struct* found = FindAttributeNS(localName, namespaceURI);
  return found ? AttributeNodeValue(found) : AbsentAttributeValue();
}

void TXMLNode::SetAttributeNS(std::string_view qualifiedName, std::string_view namespaceURI, const TXMLNodeValue& value)
{
  const std::string_view prefix = PrefixOf(qualifiedName);
  // The declaration's change handlers may drop the document's last handle.
  std::shared_ptr<TXMLDocument> keep;
  if (!namespaceURI.empty())
  {
    if (prefix.empty())
      throw EXMLDocError("Attribut \"" + std::string(qualifiedName) + "\" ohne Pr\xC3\xA4" "fix kann keinen Namensraum haben");
    if (!AttributeObject() && !SameNamespace(FindNamespaceURI(prefix), namespaceURI))
    {
      keep = OwnerDocument();
      DeclareNamespace(prefix, namespaceURI);
    }
  }
  SetAttribute(qualifiedName, value);
}

TXMLNodeValue TXMLNode::GetChildValue(std::string_view name) { return ChildNodes()->Nodes(name)->NodeValue(); }

TXMLNodeValue TXMLNode::GetChildValue(int index) { return ChildNodes()->Nodes(index)->NodeValue(); }

void TXMLNode::SetChildValue(std::string_view name, const TXMLNodeValue& value)
{
  ChildNodes()->Nodes(name)->SetNodeValue(value);
}

void TXMLNode::SetChildValue(int index, const TXMLNodeValue& value) { ChildNodes()->Nodes(index)->SetNodeValue(value); }

bool TXMLNode::GetIsTextElement() const
{
  if (AttributeObject())
    return false;
  const pugi::xml_node node(Owner().FNode);
  const pugi::xml_node first = node.first_child();
  return node.type() == pugi::node_element && first && !first.next_sibling() &&
         (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
}

void TXMLNode::DeclareNamespace(std::string_view prefix, std::string_view namespaceURI)
{
  SetAttribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix), std::string(namespaceURI));
}

std::string TXMLNode::FindNamespaceURI(std::string_view tagOrPrefix) const
{
  const std::string_view prefix = tagOrPrefix.find(':') == std::string_view::npos ? tagOrPrefix : PrefixOf(tagOrPrefix);
  return ResolvePrefix(pugi::xml_node(Owner().FNode), prefix);
}

std::shared_ptr<TXMLNode> TXMLNode::FindNamespaceDecl(std::string_view namespaceURI) const
{
  for (pugi::xml_node n(Owner().FNode); n && n.type() == pugi::node_element; n = n.parent())
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
      if (IsDeclaration(a.name()) && SameNamespace(a.value(), namespaceURI))
        return Handle(FDocument->WrapAttribute(a.internal_object(), n.internal_object()));
  return nullptr;
}

TXMLNode* TXMLNode::SiblingNode(bool next)
{
  if (AttributeObject())
    return nullptr;
  const pugi::xml_node node(Owner().FNode);
  const pugi::xml_node parent = node.parent();
  if (!parent || parent.type() != pugi::node_element || parent.internal_object() == FDocument->FHolder)
    return nullptr;
  TXMLNode* parentWrapper = FDocument->FindWrapper(parent.internal_object());
  const pugi::xml_node sibling = next ? node.next_sibling() : node.previous_sibling();
  if (!parentWrapper || !sibling)
    return nullptr;
  return parentWrapper->WrapChild(sibling.internal_object());
}

std::shared_ptr<TXMLNode> TXMLNode::NextSibling() { return Handle(SiblingNode(true)); }

std::shared_ptr<TXMLNode> TXMLNode::PreviousSibling() { return Handle(SiblingNode(false)); }

std::shared_ptr<TXMLNodeCollection> TXMLNode::GetCollection()
{
  if (AttributeObject() || (FExtra && FExtra->Host))
    return nullptr;
  const pugi::xml_node parent = DomNode(FNode).parent();
  if (!parent || parent.type() != pugi::node_element)
    return nullptr;
  for (TXMLNode* w = FDocument->FindWrapper(parent.internal_object()); w; w = w->NextWrapper())
  {
    if (auto* collection = dynamic_cast<TXMLNodeCollection*>(w); collection && collection->IsItem(this))
      return Handle(collection);
    for (const TListEntry* e = w->FExtra ? w->FExtra->Lists : nullptr; e; e = e->Next)
      if (e->List->IsItem(this))
        return Handle(e->List);
  }
  return nullptr;
}

TXMLDOMNode TXMLNode::GetDOMNode() const { return {Owner().FNode, AttributeObject()}; }

void TXMLNode::Normalize()
{
  if (AttributeObject())
    return;
  CheckWritable();
  bool changed = false;
  // A dropped text node that has a wrapper moves to the holder, so that
  // handles to it stay valid.
  const auto drop = [&](pugi::xml_node text) {
    if (FDocument->FindWrapper(text.internal_object()))
      pugi::xml_node(FDocument->Holder()).append_move(text);
    else
      text.parent().remove_child(text);
    changed = true;
  };
  std::vector<pugi::xml_node> pending{pugi::xml_node(Owner().FNode)};
  while (!pending.empty())
  {
    const pugi::xml_node element = pending.back();
    pending.pop_back();
    for (pugi::xml_node c = element.first_child(); c;)
    {
      const pugi::xml_node next = c.next_sibling();
      if (c.type() == pugi::node_element)
        pending.push_back(c);
      else if (c.type() == pugi::node_pcdata)
      {
        pugi::xml_node before = c.previous_sibling();
        if (!*c.value())
          drop(c);
        else if (before && before.type() == pugi::node_pcdata)
        {
          before.set_value((std::string(before.value()) + c.value()).c_str());
          drop(c);
        }
      }
      c = next;
    }
  }
  if (changed)
    ChildrenChanged();
}

void TXMLNode::Resync()
{
  ++FDocument->FIndex->StructureVersion;
  ++FDocument->FIndex->AttributeVersion;
}

std::string TXMLNode::XMLInScope() const
{
  const pugi::xml_node original(Owner().FNode);
  if (AttributeObject() || original.type() != pugi::node_element)
    return XML();
  pugi::xml_document scratch;
  pugi::xml_node copy = scratch.append_copy(original);
  KeepNamespaceScope(copy, original);
  TStringWriter writer;
  copy.print(writer, "", pugi::format_raw);
  return writer.Text;
}

TXMLNode* TXMLNode::ChildNode(std::string_view tag, std::string_view namespaceURI)
{
  TXMLNode& owner = Owner();
  for (pugi::xml_node c = DomNode(owner.FNode).first_child(); DomObject(c); c = c.next_sibling())
  {
    if (c.type() != pugi::node_element || LocalOf(c.name()) != tag)
      continue;
    TXMLNode* wrapped = owner.WrapChild(DomObject(c));
    if (SameNamespace(namespaceURI, wrapped->NamespaceURI()))
      return wrapped;
  }
  return ChildNode(tag);
}

TXMLNodeCollection* TXMLNode::FindRepeatedChildren(const void* key) const
{
  for (const TListEntry* e = FExtra ? FExtra->Lists : nullptr; e; e = e->Next)
    if (e->Key == key)
      return e->List;
  return nullptr;
}

void TXMLNode::KeepRepeatedChildren(const void* key, TXMLNodeCollection* list)
{
  TExtra& extra = Extra();
  // Lists made here are already kept, without a key (see AdoptCollection).
  for (TListEntry* e = extra.Lists; e; e = e->Next)
    if (e->List == list)
    {
      e->Key = key;
      return;
    }
  extra.Lists = new (FDocument->FIndex->Arena.Allocate(sizeof(TListEntry), alignof(TListEntry)))
    TListEntry{key, list, extra.Lists};
}

TXMLNodeCollection* TXMLNode::AdoptCollection(TXMLNodeCollection* list, TXMLItemTest itemTest,
                                              std::string_view itemTag, std::string_view itemNamespace)
{
  list->FItemTag = FDocument->FIndex->Arena.CopyText(itemTag);
  list->FItemNamespace =
    itemNamespace.empty() ? Owner().ChildNamespace() : FDocument->FIndex->Intern(std::string(itemNamespace));
  list->FItemTest = itemTest;
  list->FPassingClass = nullptr;
  // Kept so that an item can find its list (GetCollection).
  Owner().KeepRepeatedChildren(nullptr, list);
  return list;
}

// ---------------------------------------------------------------------------
// TXMLNodeList

void TXMLNodeList::Refresh()
{
  const TXMLDocument::TWrapperIndex& index = *FOwner.FDocument->FIndex;
  const uint64_t version = FAttributes ? index.AttributeVersion : index.StructureVersion;
  if (version == FBuiltVersion)
    return;
  // The count's walk ends on the last item: kept as the cursor, since walks
  // mostly start at either end.
  FCount = 0;
  FCursorItem = nullptr;
  for (void* item = First(); item; item = Step(item, true))
  {
    ++FCount;
    FCursorItem = item;
  }
  FCursorIndex = FCount - 1;
  FCursorWrapper = nullptr;
  FBuiltVersion = version;
}

void* TXMLNodeList::First() const
{
  const pugi::xml_node node = DomNode(FOwner.FNode);
  return FAttributes ? static_cast<void*>(DomObject(node.first_attribute())) : static_cast<void*>(DomObject(node.first_child()));
}

void* TXMLNodeList::Last() const
{
  const pugi::xml_node node = DomNode(FOwner.FNode);
  return FAttributes ? static_cast<void*>(DomObject(node.last_attribute())) : static_cast<void*>(DomObject(node.last_child()));
}

void* TXMLNodeList::Step(void* item, bool forward) const
{
  if (FAttributes)
  {
    const pugi::xml_attribute a = DomAttribute(static_cast<pugi::xml_attribute_struct*>(item));
    return DomObject(forward ? a.next_attribute() : a.previous_attribute());
  }
  const pugi::xml_node c = DomNode(static_cast<pugi::xml_node_struct*>(item));
  return DomObject(forward ? c.next_sibling() : c.previous_sibling());
}

TXMLNode* TXMLNodeList::Item(int index)
{
  if (index == FCursorIndex && FCursorWrapper)
    return FCursorWrapper;
  // Start from whichever known position is nearest; only that one is looked
  // up in the DOM.
  const int fromCursor = FCursorItem ? std::abs(index - FCursorIndex) : std::numeric_limits<int>::max();
  const int fromLast = FCount - 1 - index;
  int at;
  void* item;
  if (fromCursor <= index && fromCursor <= fromLast)
  {
    at = FCursorIndex;
    item = FCursorItem;
  }
  else if (fromLast < index)
  {
    at = FCount - 1;
    item = Last();
  }
  else
  {
    at = 0;
    item = First();
  }
  for (; at < index; ++at)
    item = Step(item, true);
  for (; at > index; --at)
    item = Step(item, false);
  FCursorIndex = index;
  FCursorItem = item;
  FCursorWrapper = FAttributes ? FOwner.FDocument->WrapAttribute(static_cast<pugi::xml_attribute_struct*>(item), FOwner.FNode)
                               : FOwner.WrapChild(static_cast<pugi::xml_node_struct*>(item));
  return FCursorWrapper;
}

int TXMLNodeList::Count()
{
  Refresh();
  return FCount;
}

std::shared_ptr<TXMLNode> TXMLNodeList::Nodes(int index)
{
  Refresh();
  if (index < 0 || index >= FCount)
    ListIndexError(index, static_cast<size_t>(FCount));
  return FOwner.Handle(Item(index));
}

std::shared_ptr<TXMLNode> TXMLNodeList::Nodes(std::string_view name)
{
  if (FAttributes)
  {
    // Made on read, but a change handler may have removed it again.
    const TXMLNode::TAttributeRead read = FOwner.AttributeForRead(name);
    if (!read.Attribute)
      NotFound(name);
    return FOwner.Handle(FOwner.FDocument->WrapAttribute(read.Attribute, FOwner.FNode));
  }
  return FOwner.Handle(FOwner.ChildNode(name));
}

std::shared_ptr<TXMLNode> TXMLNodeList::FindNode(std::string_view name)
{
  if (FAttributes)
  {
    pugi::xml_attribute_struct* found = FOwner.FindAttribute(name);
    return found ? FOwner.Handle(FOwner.FDocument->WrapAttribute(found, FOwner.FNode)) : nullptr;
  }
  return FOwner.Handle(FOwner.FindChildElement(name));
}

int TXMLNodeList::IndexOf(const TXMLNode* node)
{
  Refresh();
  if (!node || (FAttributes ? node->FNode != FOwner.FNode || !node->AttributeObject() : node->AttributeObject() != nullptr))
    return -1;
  const void* wanted = FAttributes ? static_cast<const void*>(node->AttributeObject()) : static_cast<const void*>(node->FNode);
  int index = 0;
  for (void* item = First(); item; item = Step(item, true), ++index)
    if (item == wanted)
      return index;
  return -1;
}

void TXMLNodeList::BeginUpdate() { ++FUpdateCount; }

void TXMLNodeList::EndUpdate()
{
  if (FUpdateCount > 0)
    --FUpdateCount;
}

// ---------------------------------------------------------------------------
// TXMLNodeCollection

const TXMLNodeClass TXMLNodeCollection::ClassInfo{"TXMLNodeCollection", nullptr, 0,
                                                  &XMLCreateNode<TXMLNodeCollection>};

void TXMLNodeCollection::SetItemTag(std::string_view itemTag, TXMLItemTest itemTest)
{
  FItemTag = FDocument->FIndex->Arena.CopyText(itemTag);
  FItemNamespace = Owner().ChildNamespace();
  FItemTest = itemTest;
  FPassingClass = nullptr;
  FBuiltVersion = ~uint64_t{0};
}

bool TXMLNodeCollection::IsItem(TXMLNode* child)
{
  // Names match by their local parts, prefixed or not.
  return !child->AttributeObject() && DomNode(child->FNode).type() == pugi::node_element &&
         LocalOf(DomNode(child->FNode).name()) == LocalOf(FItemTag) && IsItemOfItsName(child);
}

bool TXMLNodeCollection::IsItemOfItsName(TXMLNode* child)
{
  if (FItemNamespace && !FItemNamespace->empty() && !SameNamespace(*FItemNamespace, child->NamespaceURI()))
    return false;
  if (!FItemTest || child->FClass == FPassingClass)
    return true;
  // Every wrapper of one class is of one type, so the class that passed the
  // test once passes it always.
  if (!FItemTest(child))
    return false;
  FPassingClass = child->FClass;
  return true;
}

const std::vector<TXMLNode*>& TXMLNodeCollection::Items()
{
  const uint64_t version = FDocument->FIndex->StructureVersion;
  if (version == FBuiltVersion)
    return FItems;
  FItems.clear();
  TXMLNode& owner = Owner();
  const std::string_view localTag = LocalOf(FItemTag);
  for (pugi::xml_node c = DomNode(owner.FNode).first_child(); DomObject(c); c = c.next_sibling())
  {
    if (c.type() != pugi::node_element || LocalOf(c.name()) != localTag)
      continue;
    TXMLNode* child = owner.WrapChild(DomObject(c));
    if (IsItemOfItsName(child))
      FItems.push_back(child);
  }
  FBuiltVersion = version;
  return FItems;
}

int TXMLNodeCollection::Count() { return static_cast<int>(Items().size()); }

TXMLNode* TXMLNodeCollection::List(int index)
{
  const std::vector<TXMLNode*>& items = Items();
  if (index < 0 || static_cast<size_t>(index) >= items.size())
    ListIndexError(index, items.size());
  return items[static_cast<size_t>(index)];
}

std::shared_ptr<TXMLNode> TXMLNodeCollection::Nodes(int index) { return Handle(List(index)); }

TXMLNode* TXMLNodeCollection::AddItem(int index)
{
  if (FItemTag.empty())
    throw EXMLDocError("Der Elementname der Liste ist leer");
  TXMLNode& owner = Owner();
  pugi::xml_node parent(owner.FNode);
  const size_t count = ChildCount(parent);
  if (index < -1 || (index >= 0 && static_cast<size_t>(index) > count))
    throw EArgumentOutOfRangeException("Index (" + std::to_string(index) + ") au\xC3\x9F" "erhalb von -1.." +
                                       std::to_string(count));
  CheckWritable();
  const std::string name = QualifiedChildName(FItemTag, parent.name());
  pugi::xml_node created;
  if (index < 0 || static_cast<size_t>(index) == count)
    created = parent.append_child(name.c_str());
  else
  {
    pugi::xml_node before = parent.first_child();
    for (int i = 0; i < index; ++i)
      before = before.next_sibling();
    created = parent.insert_child_before(name.c_str(), before);
  }
  if (FItemNamespace && !FItemNamespace->empty())
    PlaceInNamespace(created, *FItemNamespace, owner.NamespaceURI());
  ChildrenChanged();
  return owner.WrapChild(created.internal_object());
}

void TXMLNodeCollection::Delete(int index)
{
  TXMLNode* item = List(index);
  CheckWritable();
  FDocument->MoveToHolder(item->FNode);
}

int TXMLNodeCollection::Remove(const std::shared_ptr<TXMLNode>& node)
{
  if (!node)
    return -1;
  const std::vector<TXMLNode*>& items = Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]->FNode == node->FNode && !node->AttributeObject())
    {
      CheckWritable();
      FDocument->MoveToHolder(items[i]->FNode);
      return static_cast<int>(i);
    }
  return -1;
}

void TXMLNodeCollection::Clear()
{
  const std::vector<TXMLNode*> items = Items();
  if (items.empty())
    return;
  CheckWritable();
  for (TXMLNode* item : items)
    FDocument->MoveToHolder(item->FNode);
}

// ---------------------------------------------------------------------------
// TXMLDocument

std::shared_ptr<TXMLDocument> TXMLDocument::Create() { return std::make_shared<TXMLDocument>(TPrivate{}); }

TXMLDocument::TXMLDocument(TPrivate) : FDom(std::make_unique<pugi::xml_document>()), FIndex(std::make_unique<TWrapperIndex>())
{
}

TXMLDocument::~TXMLDocument()
{
  // Wrappers first: they refer to the DOMs.
  FIndex->Arena.Clear();
}

void* XMLAllocateNode(TXMLDocument& document, size_t size, size_t alignment)
{
  return document.FIndex->Arena.Allocate(size, alignment);
}

void XMLOwnNode(TXMLDocument& document, TXMLNode* node) { document.FIndex->Arena.Own(node); }

bool TXMLDocument::Wraps(const TXMLNode* wrapper, const pugi::xml_node_struct* node) { return wrapper->FNode == node; }

TXMLNode* TXMLDocument::FindWrapper(const pugi::xml_node_struct* node) const
{
  return FIndex->Nodes.Find(node, Wraps);
}

TXMLNode* TXMLDocument::Wrap(pugi::xml_node_struct* node, const TXMLNodeClass& cls, const std::string* namespaceURI,
                             bool inheritsNamespace)
{
  TXMLNode*& slot = FIndex->Nodes.Slot(node, FIndex->Arena, Wraps);
  for (TXMLNode* w = slot; w; w = w->NextWrapper())
    if (w->FClass == &cls)
      return w;
  TXMLNode* raw = cls.Create(TXMLNodeInit{this, node, nullptr, &cls, nullptr, namespaceURI, inheritsNamespace});
  if (slot)
    raw->Extra().NextWrapper = slot;
  slot = raw;
  return raw;
}

TXMLNode* TXMLDocument::WrapAttribute(pugi::xml_attribute_struct* attribute, pugi::xml_node_struct* owner)
{
  const uintptr_t key = reinterpret_cast<uintptr_t>(attribute);
  if (TXMLNode* existing = FIndex->Attributes.Find(key))
    return existing;
  const std::string_view name = pugi::xml_attribute(attribute).name();
  const std::string* ns =
    PrefixOf(name).empty() ? nullptr : FIndex->Intern(ResolvePrefix(pugi::xml_node(owner), PrefixOf(name)));
  TXMLNode* raw = XMLCreateNode<TXMLNode>(TXMLNodeInit{this, owner, attribute, &TXMLNode::ClassInfo, nullptr, ns, false});
  FIndex->Attributes.Slot(key) = raw;
  return raw;
}

pugi::xml_node_struct* TXMLDocument::DocumentElementNode() const
{
  for (pugi::xml_node c = FDom->first_child(); DomObject(c); c = c.next_sibling())
    if (c.type() == pugi::node_element && DomObject(c) != FHolder)
      return DomObject(c);
  return nullptr;
}

pugi::xml_node_struct* TXMLDocument::Holder()
{
  if (!FHolder)
    FHolder = FDom->append_child(kHolderName).internal_object();
  return FHolder;
}

void TXMLDocument::MoveToHolder(pugi::xml_node_struct* element)
{
  pugi::xml_node node(element);
  KeepNamespaceScope(node, node);
  pugi::xml_node(Holder()).append_move(node);
  ++FIndex->StructureVersion;
  ++FIndex->AttributeVersion;
}

pugi::xml_node_struct* TXMLDocument::CopyToHolder(pugi::xml_node_struct* node, bool deep)
{
  const pugi::xml_node original(node);
  pugi::xml_node holder(Holder());
  pugi::xml_node copy;
  if (deep || original.type() != pugi::node_element)
    copy = holder.append_copy(original);
  else
  {
    copy = holder.append_child(original.name());
    for (pugi::xml_attribute a = original.first_attribute(); a; a = a.next_attribute())
      copy.append_copy(a);
  }
  if (copy.type() == pugi::node_element)
    KeepNamespaceScope(copy, original);
  return copy.internal_object();
}

void TXMLDocument::RemoveAttribute(pugi::xml_node_struct* element, pugi::xml_attribute_struct* attribute)
{
  // A wrapped attribute keeps living on the holder for its handles.
  if (TXMLNode* wrapper = FIndex->Attributes.Find(reinterpret_cast<uintptr_t>(attribute)))
  {
    pugi::xml_attribute kept = pugi::xml_node(Holder()).append_copy(pugi::xml_attribute(attribute));
    FIndex->Attributes.Erase(reinterpret_cast<uintptr_t>(attribute));
    wrapper->FNode = Holder();
    wrapper->Extra().Attribute = kept.internal_object();
    FIndex->Attributes.Slot(reinterpret_cast<uintptr_t>(kept.internal_object())) = wrapper;
  }
  pugi::xml_node(element).remove_attribute(pugi::xml_attribute(attribute));
  ++FIndex->AttributeVersion;
}

void TXMLDocument::Parse(std::string_view utf8)
{
  auto dom = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = dom->load_buffer(utf8.data(), utf8.size(), kParseFlags, pugi::encoding_utf8);
  Adopt(std::move(dom), bool(result), result.description(), static_cast<size_t>(result.offset),
        [utf8] { return std::string(utf8); });
}

void TXMLDocument::NotifyBefore(TXMLNode& node, TNodeChange change)
{
  FModified = true;
  // The announcing operation holds the document; the change goes on
  // whatever the handler did, and a raise leaves it undone.
  (void)FireEvent({}, BeforeNodeChange, node, change);
}

void TXMLDocument::NotifyAfter(TXMLNode& node, TNodeChange change)
{
  FModified = true;
  (void)FireEvent({}, AfterNodeChange, node, change);
}

void TXMLDocument::Adopt(std::unique_ptr<pugi::xml_document> dom, bool parsed, std::string_view reason,
                         size_t offset, const std::function<std::string()>& originalText)
{
  if (!parsed)
    throw EDOMParseError(XMLParseErrorMessage(reason, originalText(), offset));

  // Refuse deep nesting here, iteratively, so no recursive walker above ever
  // meets it. Only elements have children, so a node deeper than the limit
  // is looked at only when the walk gets there; the walk costs a step or two
  // per node, which matters since it runs over every node of every load.
  int depth = 1;
  pugi::xml_node cur = dom->first_child();
  while (DomObject(cur))
  {
    if (depth > kXMLMaxDepth && cur.type() == pugi::node_element)
      throw EDOMParseError(XMLParseErrorMessage("Elemente sind tiefer als " + std::to_string(kXMLMaxDepth) +
                                                  " Ebenen verschachtelt",
                                                originalText(),
                                                static_cast<size_t>(std::max<ptrdiff_t>(cur.offset_debug(), 0))));
    if (const pugi::xml_node child = cur.first_child(); DomObject(child))
    {
      cur = child;
      ++depth;
      continue;
    }
    pugi::xml_node next = cur.next_sibling();
    while (!DomObject(next))
    {
      cur = cur.parent();
      if (--depth == 0)
        break;
      next = cur.next_sibling();
    }
    cur = next;
  }

  // Wrappers of an earlier load keep their DOM.
  if (FDom->first_child())
    FRetired.push_back(std::move(FDom));
  FDom = std::move(dom);
  FModified = false;
  FHolder = nullptr;
  FIndex->Nodes.Clear();
  FIndex->Attributes.Clear();
  ++FIndex->StructureVersion;
  ++FIndex->AttributeVersion;
}

void TXMLDocument::LoadFromXML(std::string_view xml)
{
  if (xml.substr(0, 3) == "\xEF\xBB\xBF")
    xml.remove_prefix(3);
  Parse(xml);
}

namespace
{

// The whole stream from byte 0, read in chunks (its size may be unknown).
std::string ReadWholeStream(TStream& stream)
{
  stream.SetPosition(0);
  std::string bytes;
  constexpr int64_t kChunk = 1 << 16;
  for (;;)
  {
    const size_t at = bytes.size();
    bytes.resize(at + kChunk);
    const int64_t got = stream.Read(bytes.data() + at, kChunk);
    bytes.resize(at + static_cast<size_t>(got > 0 ? got : 0));
    if (got <= 0)
      break;
  }
  return bytes;
}

// Reads exactly size bytes; false when the stream gives fewer or more.
bool ReadExactly(TStream& stream, char* buffer, int64_t size)
{
  int64_t done = 0;
  while (done < size)
  {
    const int64_t got = stream.Read(buffer + done, size - done);
    if (got <= 0)
      return false;
    done += got;
  }
  char probe;
  return stream.Read(&probe, 1) == 0;
}

} // namespace

// UTF-8 content (the common case) is read once into a buffer that the DOM
// parses in place and keeps, instead of being copied twice. False when the
// stream needs the general path: unknown size, or bytes to decode first.
bool TXMLDocument::ParseStreamInPlace(TStream& stream)
{
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2)
    return false;
  // Made before the buffer, so that nothing can fail between allocating the
  // buffer and handing it to the DOM.
  auto dom = std::make_unique<pugi::xml_document>();
  char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(static_cast<size_t>(size)));
  if (!buffer)
    return false;
  auto release = [&] { pugi::get_memory_deallocation_function()(buffer); };
  std::string storage;
  std::string_view utf8;
  try
  {
    if (!ReadExactly(stream, buffer, size))
    {
      release();
      return false;
    }
    utf8 = XMLDecodeToUTF8(std::string_view(buffer, static_cast<size_t>(size)), storage);
  }
  catch (...)
  {
    release();
    throw;
  }
  if (!storage.empty() || utf8.data() + utf8.size() != buffer + size)
  {
    release();
    return false;
  }
  // Drop a byte-order mark in front of the text.
  const size_t skip = static_cast<size_t>(utf8.data() - buffer);
  if (skip > 0)
    std::memmove(buffer, buffer + skip, utf8.size());

  // The DOM owns the buffer from here, also when parsing fails.
  const pugi::xml_parse_result result = dom->load_buffer_inplace_own(buffer, utf8.size(), kParseFlags, pugi::encoding_utf8);
  Adopt(std::move(dom), bool(result), result.description(), static_cast<size_t>(result.offset), [&stream] {
    std::string bytes = ReadWholeStream(stream);
    std::string decoded;
    return std::string(XMLDecodeToUTF8(bytes, decoded));
  });
  return true;
}

void TXMLDocument::LoadFromStream(TStream& stream, TXMLEncodingType)
{
  if (ParseStreamInPlace(stream))
    return;
  const std::string bytes = ReadWholeStream(stream);
  std::string storage;
  Parse(XMLDecodeToUTF8(bytes, storage));
}

void TXMLDocument::LoadFromFile(const std::string& fileName)
{
  std::unique_ptr<TFileStream> file;
  try
  {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead);
  }
  catch (const EStreamError&)
  {
    throw EDOMParseError("Die Datei \"" + fileName + "\" kann nicht ge\xC3\xB6" "ffnet werden");
  }
  try
  {
    LoadFromStream(*file);
  }
  catch (const EReadError&)
  {
    throw EDOMParseError("Die Datei \"" + fileName + "\" kann nicht gelesen werden");
  }
}

std::shared_ptr<TXMLNode> TXMLDocument::DocumentElement()
{
  pugi::xml_node_struct* root = DocumentElementNode();
  if (!root)
    return nullptr;
  const pugi::xml_node node(root);
  std::string ns = ElementNamespace(node);
  const TXMLNodeClass* cls = &TXMLNode::ClassInfo;
  for (const TDocRegistration& r : FRegistrations)
    if ((r.Tag == node.name() || r.Tag == LocalOf(node.name())) &&
        (r.NamespaceURI.empty() || SameNamespace(r.NamespaceURI, ns)))
    {
      cls = r.Class;
      break;
    }
  return std::shared_ptr<TXMLNode>(shared_from_this(), Wrap(root, *cls, FIndex->Intern(std::move(ns))));
}

std::shared_ptr<TXMLNode> TXMLDocument::GetDocBinding(std::string_view tagName, const TXMLNodeClass& cls,
                                                      std::string_view namespaceURI)
{
  bool replaced = false;
  for (TDocRegistration& r : FRegistrations)
    if (r.Tag == tagName && SameNamespace(r.NamespaceURI, namespaceURI))
    {
      r.Class = &cls;
      replaced = true;
      break;
    }
  if (!replaced)
    FRegistrations.push_back({std::string(tagName), std::string(namespaceURI), &cls});
  if (!DocumentElementNode())
  {
    const std::string name(tagName);
    pugi::xml_node created = FHolder ? FDom->insert_child_before(name.c_str(), pugi::xml_node(FHolder))
                                     : FDom->append_child(name.c_str());
    if (!namespaceURI.empty())
      PlaceInNamespace(created, namespaceURI, {});
  }
  ++FIndex->StructureVersion;
  return DocumentElement();
}

std::string TXMLDocument::XML() const
{
  TStringWriter writer;
  for (pugi::xml_node c = FDom->first_child(); DomObject(c); c = c.next_sibling())
    if (DomObject(c) != FHolder)
      c.print(writer, "", pugi::format_raw);
  return writer.Text;
}

std::shared_ptr<TXMLDocument> LoadXMLDocument(const std::string& fileName)
{
  std::shared_ptr<TXMLDocument> document = TXMLDocument::Create();
  document->LoadFromFile(fileName);
  return document;
}
