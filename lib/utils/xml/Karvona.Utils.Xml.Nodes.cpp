// The node classes, their dictionaries and the typed view of raw texts.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/DateTime.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// ---------------------------------------------------------------------------
// TVq_XmlArena

TVq_XmlArena::~TVq_XmlArena()
{
  // Chunks go back as raw memory: no destructor of an object placed in them runs here, so whatever
  // needs one must be destroyed beforehand, as the document does with its host nodes.
  for (void* chunk : FChunks)
    ::operator delete(chunk);
}

// A bump allocator: it cuts the request off the front of the open chunk, gives a large request its
// own chunk, or opens a new chunk and tries again.
void* TVq_XmlArena::do_allocate(size_t bytes, size_t alignment)
{
  // Alignments are powers of two.
  const size_t pad = static_cast<size_t>(-reinterpret_cast<uintptr_t>(FNext)) & (alignment - 1);
  if (FNext && pad + bytes <= FLeft)
  {
    void* result = FNext + pad;
    FNext += pad + bytes;
    FLeft -= pad + bytes;
    return result;
  }
  // Large requests get a chunk of their own; the current one stays open.
  if (bytes > FNextChunkSize / 4)
  {
    // Room in the list is made before the chunk is allocated, so push_back cannot throw and leave
    // a chunk that nobody frees.
    FChunks.reserve(FChunks.size() + 1);
    // The extra alignment bytes leave room to move the start up to an aligned address.
    void* chunk = ::operator new(bytes + alignment);
    FChunks.push_back(chunk);
    const uintptr_t address = reinterpret_cast<uintptr_t>(chunk);
    return static_cast<char*>(chunk) + (alignment - address % alignment) % alignment;
  }
  FChunks.reserve(FChunks.size() + 1);
  const size_t size = FNextChunkSize;
  // Chunk sizes double up to kChunkSize, so small documents stay small and large ones need few
  // chunks. What was left of the previous chunk is not used again.
  FNextChunkSize = std::min(FNextChunkSize * 2, kChunkSize);
  void* chunk = ::operator new(size);
  FChunks.push_back(chunk);
  FNext = static_cast<char*>(chunk);
  FLeft = size;
  // The repeat finds room in the new chunk, because the request is at most a quarter of its size.
  return do_allocate(bytes, alignment);
}

// The returned view stays valid as long as the arena does. Alignment 1 packs texts without gaps,
// and an empty text takes no memory.
std::string_view TVq_XmlArena::Store(std::string_view text)
{
  if (text.empty())
    return {};
  char* copy = static_cast<char*>(do_allocate(text.size(), 1));
  std::memcpy(copy, text.data(), text.size());
  return {copy, text.size()};
}

// ---------------------------------------------------------------------------
// TVq_XmlNodeMap

template <class TNode>
int TVq_XmlNodeMap<TNode>::IndexOf(std::string_view key) const
{
  // Small maps have no index and are scanned in order; once Reindex has built one, it alone
  // answers lookups and must match FEntries exactly.
  if (FIndex)
  {
    const auto found = FIndex->find(key);
    return found == FIndex->end() ? -1 : found->second;
  }
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].first == key)
      return static_cast<int>(i);
  return -1;
}

template <class TNode>
void TVq_XmlNodeMap<TNode>::Reindex()
{
  // The index object itself also lives in the arena. It is created once and refilled on later
  // calls.
  if (!FIndex)
  {
    void* memory = FArena->allocate(sizeof(*FIndex), alignof(std::pmr::unordered_map<std::string_view, int>));
    FIndex = new (memory) std::pmr::unordered_map<std::string_view, int>(FArena);
  }
  FIndex->clear();
  // The index keys are the same views as in FEntries, so no text is copied.
  for (size_t i = 0; i < FEntries.size(); ++i)
    FIndex->emplace(FEntries[i].first, static_cast<int>(i));
}

template <class TNode>
TNode* TVq_XmlNodeMap<TNode>::Find(std::string_view key) const
{
  const int index = IndexOf(key);
  return index < 0 ? nullptr : FEntries[static_cast<size_t>(index)].second;
}

// Returns the node that stood under the key before, or null when the key is new. A replaced entry
// keeps its position and its stored key text.
template <class TNode>
TNode* TVq_XmlNodeMap<TNode>::AddOrSetValue(std::string_view key, TNode* node, bool keyInArena)
{
  const int index = IndexOf(key);
  if (index >= 0)
    return std::exchange(FEntries[static_cast<size_t>(index)].second, node);
  // The map holds views, so a key from a temporary string has to be copied into the arena. With
  // keyInArena the caller vouches that the text already lives long enough.
  if (!keyInArena && !key.empty())
  {
    char* copy = static_cast<char*>(FArena->allocate(key.size(), 1));
    std::copy(key.begin(), key.end(), copy);
    key = std::string_view(copy, key.size());
  }
  if (FEntries.empty())
    FEntries.reserve(4);
  FEntries.emplace_back(key, node);
  // An existing index is extended by the new position; without one, reaching kHashFrom entries
  // builds it for all of them.
  if (FIndex)
    FIndex->emplace(FEntries.back().first, static_cast<int>(FEntries.size() - 1));
  else if (FEntries.size() >= kHashFrom)
    Reindex();
  return nullptr;
}

template <class TNode>
TNode* TVq_XmlNodeMap<TNode>::Remove(std::string_view key)
{
  const int index = IndexOf(key);
  if (index < 0)
    return nullptr;
  TNode* node = FEntries[static_cast<size_t>(index)].second;
  FEntries.erase(FEntries.begin() + index);
  // Erasing shifts the later entries down: with entry 2 of 0 to 4 removed, 3 and 4 become 2 and 3,
  // so the stored positions must be rebuilt.
  if (FIndex)
    Reindex();
  return node;
}

template <class TNode>
void TVq_XmlNodeMap<TNode>::Clear()
{
  FEntries.clear();
  if (FIndex)
    FIndex->clear();
}

// The member bodies stand in this source file, so other files can link against these two
// instantiations; a map of another node type needs its own line here.
template class TVq_XmlNodeMap<TVq_XmlAttribute>;
template class TVq_XmlNodeMap<TVq_XmlNamespace>;

// ---------------------------------------------------------------------------
// TVq_XmlNode

TVq_XmlNode::TVq_XmlNode(TVq_NodeKey, TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                         std::string_view name)
  : fDocument(&document), fParent(parent), fNamespace(document.StoreText(ns)), fName(document.StoreText(name))
{
}

// Changes the upward link alone. The child lists of the old and the new parent are not touched;
// that is the work of add, remove and clear.
void TVq_XmlNode::setParent(TVq_XmlNode* parent)
{
  fDocument->CheckOwnNode(parent, "the parent");
  // Its own descendant as its parent would make the parent chain endless.
  for (const TVq_XmlNode* at = parent; at; at = at->parent())
    if (at == this)
      throw EArgumentException("the parent must not be the node itself or one of its descendants");
  fParent = parent;
}

void TVq_XmlNode::setNamespace(std::string_view ns)
{
  fNamespace = fDocument->StoreText(ns);
}

void TVq_XmlNode::setName(std::string_view name)
{
  fName = fDocument->StoreText(name);
}

void TVq_XmlNode::setRawValue(std::string_view value)
{
  fValue = fDocument->StoreText(value);
}

TVq_XmlElement* TVq_XmlNode::asElement()
{
  // The flag is set by the element constructor, which makes the static_cast valid without a
  // dynamic_cast.
  return fIsElement ? static_cast<TVq_XmlElement*>(this) : nullptr;
}

TValue TVq_XmlNode::getValue() const
{
  // The type is worked out from the raw text on each read and is not stored. A string "12" put in
  // by setValue therefore reads back as an Integer.
  return fDocument->StringToValue(getRawValue());
}

void TVq_XmlNode::setValue(const TValue& value)
{
  setRawValue(fDocument->ValueToString(value));
}

std::string TVq_XmlNode::getQualifiedName() const
{
  if (fNamespace.empty())
    return std::string(fName);
  std::string result;
  result.reserve(fNamespace.size() + 1 + fName.size());
  result += fNamespace;
  result += ':';
  result += fName;
  return result;
}

bool TVq_XmlNode::defined(std::string_view ns) const
{
  // The base asks its parent, so the question climbs until an element knows the prefix or the
  // chain ends, which gives false.
  return fParent && fParent->defined(ns);
}

// ---------------------------------------------------------------------------
// TVq_XmlElement

TVq_XmlElement::TVq_XmlElement(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent,
                               std::string_view ns, std::string_view name)
  : TVq_XmlNode(key, document, parent, ns, name)
{
  fIsElement = true;
  // A default that the creator may replace afterwards, as the parser does for comments, CDATA
  // sections and headers.
  setKind(vqDefault);
  // Creating an element with an element as parent also enters it in that parent's child list. The
  // constructor of a derived class has not run yet at this point.
  if (parent && parent->isElement())
    static_cast<TVq_XmlElement*>(parent)->add(this);
}

TVq_XmlElement* TVq_XmlElement::Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                       std::string_view name)
{
  return document.CreateNode<TVq_XmlElement>(parent, ns, name);
}

namespace
{
// Whether element is node or holds it among its children, at any depth.
bool HoldsInItsTree(const TVq_XmlElement& element, const TVq_XmlNode* node)
{
  // An explicit stack instead of recursion, so a deep tree does not use up the call stack. The
  // walk follows the child lists, since add can fill them without changing a parent link.
  std::vector<const TVq_XmlElement*> open{&element};
  while (!open.empty())
  {
    const TVq_XmlElement* at = open.back();
    open.pop_back();
    if (at == node)
      return true;
    if (const TVq_XmlNodes* children = at->nodes())
      for (const TVq_XmlElement* child : *children)
        if (child)
          open.push_back(child);
  }
  return false;
}
} // namespace

// Appends to the child list, which is created on first use. The parent link of the node stays as
// it is, and a node already in the list is entered again.
void TVq_XmlElement::add(TVq_XmlElement* node)
{
  document().CheckOwnNode(node, "a child");
  // A child holding this element would make the tree endless.
  if (node && HoldsInItsTree(*node, this))
    throw EArgumentException("a child must not be the element itself or one of its ancestors");
  if (!fNodes)
    fNodes = document().NewInArena<TVq_XmlNodes>(document().arena());
  fNodes->push_back(node);
}

// Takes out the first entry for the node and does nothing when it is not a child. The node itself
// lives on in its document and can be added elsewhere.
void TVq_XmlElement::remove(TVq_XmlElement* node)
{
  if (!fNodes)
    return;
  const auto found = std::find(fNodes->begin(), fNodes->end(), node);
  if (found == fNodes->end())
    return;
  fNodes->erase(found);
  // A node listed here may have another parent; that link is then left alone.
  if (node->parent() == this)
    node->setParent(nullptr);
}

void TVq_XmlElement::clear()
{
  if (!fNodes)
    return;
  for (TVq_XmlElement* node : *fNodes)
    if (node->parent() == this)
      node->setParent(nullptr);
  fNodes = nullptr;
}

// Searches direct children only and compares the name without its namespace; the first match in
// list order wins.
TVq_XmlElement* TVq_XmlElement::find(std::string_view tagName) const
{
  if (fNodes)
    for (TVq_XmlElement* node : *fNodes)
      if (node->name() == tagName)
        return node;
  return nullptr;
}

TVq_XmlElement* TVq_XmlElement::searchUpwardsForNode(std::string_view tagName) const
{
  // The search starts at the parent, so the element does not find itself, and it ends at the first
  // ancestor that is not an element.
  for (TVq_XmlNode* node = parent(); node && node->isElement(); node = node->parent())
    if (node->name() == tagName)
      return static_cast<TVq_XmlElement*>(node);
  return nullptr;
}

// The key is the plain name, or "ns:name" when the attribute has a namespace. An attribute already
// under that key is replaced.
void TVq_XmlElement::addAttribute(TVq_XmlAttribute* attr)
{
  document().CheckOwnNode(attr, "an attribute");
  if (!fAttributes)
    fAttributes = document().NewInArena<TVq_XmlAttributes>(document().arena());
  // This string must outlive key, which may be a view of it. The map is told to copy the key in
  // just that case, since a plain name is already stored text.
  const std::string qualified = attr->namespace_().empty() ? std::string() : attr->getQualifiedName();
  const std::string_view key = attr->namespace_().empty() ? attr->name() : std::string_view(qualified);
  // When a second declaration of the same prefix is created, its base constructor arrives here
  // first: the old node leaves both dictionaries, and addNamespace then enters the new one.
  TVq_XmlAttribute* replaced = fAttributes->AddOrSetValue(key, attr, attr->namespace_().empty());
  // A namespace declaration sits in both dictionaries; when its attribute
  // entry goes, its namespace entry goes with it.
  if (replaced && replaced != attr && replaced->kind() == vqNamespace && fNamespaces &&
      fNamespaces->Find(key) == replaced)
    fNamespaces->Remove(key);
}

void TVq_XmlElement::addAttribute(std::string_view attr, const TValue& value)
{
  TVq_XmlAttribute* node = FindAttribute(attr);
  // Creating the node enters it in this element. The text is taken whole as a name without
  // namespace, whereas AttributeForWrite splits it at the colon.
  if (!node)
    node = TVq_XmlAttribute::Create(document(), this, "", attr);
  node->setValue(value);
}

TVq_XmlAttribute* TVq_XmlElement::FindAttribute(std::string_view key) const
{
  return fAttributes ? fAttributes->Find(key) : nullptr;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, TValue& value) const
{
  TVq_XmlAttribute* node = FindAttribute(attr);
  // The output is overwritten even when the attribute is missing, so the caller has to go by the
  // result. The overloads for string, integer, Boolean and float convert that same empty value.
  value = node ? node->getValue() : TValue();
  return node != nullptr;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, std::string& value) const
{
  TValue typed;
  const bool found = getAttribute(attr, typed);
  value = typed.AsString();
  return found;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, int32_t& value) const
{
  TValue typed;
  const bool found = getAttribute(attr, typed);
  value = typed.AsInteger();
  return found;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, bool& value) const
{
  TValue typed;
  const bool found = getAttribute(attr, typed);
  value = typed.AsBoolean();
  return found;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, float& value) const
{
  TValue typed;
  const bool found = getAttribute(attr, typed);
  value = static_cast<float>(typed.AsExtended());
  return found;
}

bool TVq_XmlElement::getAttribute(std::string_view attr, double& value) const
{
  TValue typed;
  if (!getAttribute(attr, typed))
  {
    value = 0;
    return false;
  }
  // "1.5" and "2" normally arrive here as numbers already. "1,5" contains no point and fails as an
  // integer, so it arrives as a String and is tried again below.
  switch (typed.Kind())
  {
  case TValueKind::Integer:
  case TValueKind::Float:
    value = typed.AsExtended();
    return true;
  case TValueKind::String:
  {
    // A decimal comma ("1,5") reads as a point, as hand-edited files have it.
    const std::string& text = typed.AsString();
    if (TryStrToFloat(text, value, document().format()))
      return true;
    std::string pointed = text;
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    // A copy of the settings, so the document's own format is not changed: "1,5" becomes "1.5" and
    // reads as 1.5.
    TFormatSettings settings = document().format();
    settings.DecimalSeparator = '.';
    return TryStrToFloat(pointed, value, settings);
  }
  default:
    // An empty attribute or one that reads as a Boolean, such as "true", is no number: the result
    // is false and value stays as the caller passed it.
    return false;
  }
}

void TVq_XmlElement::removeAttribute(TVq_XmlAttribute* attr)
{
  if (!fAttributes)
    return;
  const std::string key = attr->getQualifiedName();
  // Removal goes by qualified name. A declaration must also leave the namespace dictionary, or
  // defined would go on finding its prefix.
  TVq_XmlAttribute* removed = fAttributes->Remove(key);
  if (removed && removed->kind() == vqNamespace && fNamespaces && fNamespaces->Find(key) == removed)
    fNamespaces->Remove(key);
}

void TVq_XmlElement::clearAttributes()
{
  // Declarations are attributes too, so both dictionaries go together. Their memory stays in the
  // arena.
  fAttributes = nullptr;
  fNamespaces = nullptr;
}

void TVq_XmlElement::addNamespace(TVq_XmlNamespace* ns)
{
  document().CheckOwnNode(ns, "a namespace");
  if (!fNamespaces)
    fNamespaces = document().NewInArena<TVq_XmlNamespaces>(document().arena());
  // Same key rule as in addAttribute: a plain name is already stored text, a composed one is a
  // temporary that the map copies.
  if (ns->namespace_().empty())
    fNamespaces->AddOrSetValue(ns->name(), ns, true);
  else
    fNamespaces->AddOrSetValue(ns->getQualifiedName(), ns);
}

void TVq_XmlElement::removeNamespace(TVq_XmlNamespace* ns)
{
  if (!fNamespaces)
    return;
  const std::string key = ns->getQualifiedName();
  // The attribute entry goes only if it is the very same node, as another attribute may have taken
  // that key since.
  if (TVq_XmlNamespace* removed = fNamespaces->Remove(key); removed && fAttributes &&
                                                           fAttributes->Find(key) == removed)
    fAttributes->Remove(key);
}

void TVq_XmlElement::clearNamespaces()
{
  if (!fNamespaces)
    return;
  // The loop walks one dictionary and removes from the other, so its iterators stay valid.
  if (fAttributes)
    for (const auto& [key, ns] : *fNamespaces)
      if (fAttributes->Find(key) == ns)
        fAttributes->Remove(key);
  fNamespaces = nullptr;
}

std::string TVq_XmlElement::attribute(std::string_view key) const
{
  TVq_XmlAttribute* node = FindAttribute(key);
  // The text passes through the typed value: "007" is read as the Integer 7 and written from that.
  // attribute_raw returns the characters as stored.
  return node ? node->getValue().ToString() : std::string();
}

TVq_XmlAttribute* TVq_XmlElement::AttributeForWrite(std::string_view key)
{
  if (TVq_XmlAttribute* node = FindAttribute(key))
    return node;
  std::string_view ns;
  std::string_view name = key;
  // "a:b" gives namespace "a" and name "b"; of "a:b:c" the name is still "b", since it ends at the
  // second colon.
  if (const size_t colon = key.find(':'); colon != std::string_view::npos)
  {
    ns = key.substr(0, colon);
    const std::string_view rest = key.substr(colon + 1);
    name = rest.substr(0, rest.find(':'));
  }
  return TVq_XmlAttribute::Create(document(), this, ns, name);
}

void TVq_XmlElement::setAttribute(std::string_view key, std::string_view text)
{
  // The text is typed and written back, so it is stored in normalised form; setAttributeRaw stores
  // it unchanged.
  AttributeForWrite(key)->setValue(document().StringToValue(text));
}

std::string TVq_XmlElement::attribute_raw(std::string_view key) const
{
  TVq_XmlAttribute* node = FindAttribute(key);
  return node ? std::string(node->getRawValue()) : std::string();
}

void TVq_XmlElement::setAttributeRaw(std::string_view key, std::string_view text)
{
  AttributeForWrite(key)->setRawValue(text);
}

TVq_XmlNamespace* TVq_XmlElement::getNamespace(std::string_view key) const
{
  return fNamespaces ? fNamespaces->Find(key) : nullptr;
}

bool TVq_XmlElement::defined(std::string_view ns) const
{
  // The element's own declarations come first, then those of its ancestors, so a prefix holds for
  // the whole tree below the element that declares it.
  if (fNamespaces && fNamespaces->ContainsKey(ns))
    return true;
  return parent() && parent()->defined(ns);
}

// ---------------------------------------------------------------------------
// Attributes and namespace declarations

TVq_XmlAttribute::TVq_XmlAttribute(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent,
                                   std::string_view ns, std::string_view name)
  : TVq_XmlNode(key, document, parent, ns, name)
{
  // The kind is set before the node is entered, because addAttribute looks at kinds when it
  // replaces an entry.
  setKind(vqAttribute);
  if (parent && parent->isElement())
    static_cast<TVq_XmlElement*>(parent)->addAttribute(this);
}

TVq_XmlAttribute* TVq_XmlAttribute::Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                           std::string_view name)
{
  return document.CreateNode<TVq_XmlAttribute>(parent, ns, name);
}

bool TVq_XmlAttribute::defined(std::string_view ns) const
{
  return parent() && parent()->defined(ns);
}

TVq_XmlNamespace::TVq_XmlNamespace(TVq_NodeKey key, TVq_XmlDocument& document, TVq_XmlNode* parent,
                                   std::string_view ns, std::string_view name)
  : TVq_XmlAttribute(key, document, parent, ns, name)
{
  // The base constructor has already entered the node among the attributes; from here on it counts
  // as a declaration and is entered among the namespaces as well.
  setKind(vqNamespace);
  if (parent && parent->isElement())
    static_cast<TVq_XmlElement*>(parent)->addNamespace(this);
}

TVq_XmlNamespace* TVq_XmlNamespace::Create(TVq_XmlDocument& document, TVq_XmlNode* parent, std::string_view ns,
                                           std::string_view name)
{
  return document.CreateNode<TVq_XmlNamespace>(parent, ns, name);
}

bool TVq_XmlNamespace::defined(std::string_view ns) const
{
  // A declaration answers for its own prefix and does not ask its parent.
  return name() == ns;
}

// ---------------------------------------------------------------------------
// TVq_XmlDocument: ownership and typed values

TVq_XmlDocument::TVq_XmlDocument() = default;

TVq_XmlDocument::~TVq_XmlDocument()
{
  fLifetime.End();
  // Host nodes are destroyed here once, without recursion, whatever the
  // shape of the tree or what was detached from it; the arena then returns
  // the memory of all nodes at once.
  for (TVq_XmlNode* node : fHostNodes)
    node->~TVq_XmlNode();
}

void TVq_XmlDocument::RaiseForeignNode(std::string_view what)
{
  throw EArgumentException(std::string(what) + " must be a node of this document");
}

void TVq_XmlDocument::setRoot(TVq_XmlNode* root)
{
  CheckOwnNode(root, "the root");
  fRoot = root;
}

namespace
{

bool StartsNumber(char c)
{
  // A cheap test that spares most texts the attempt at a number; it does not promise that one
  // follows.
  return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

}  // namespace

// Guesses the type from the text: with a point as decimal separator "1.5" is a Float, "12" an
// Integer, "TRUE" a Boolean, "1.2.3" a String and an empty text an empty value. Text that fits no
// type stays a String, so no input raises an error.
TValue TVq_XmlDocument::StringToValue(std::string_view data) const
{
  if (data.empty())
    return {};
  const char first = data.front();
  if (StartsNumber(first))
  {
    if (data.find('.') != std::string_view::npos)
    {
      // Only the decimal separator; no digit grouping.
      TFormatSettings settings = fFormat;
      settings.ThousandSeparator = '\0';
      double number;
      if (TryStrToFloat(data, number, settings))
        return TValue(number);
    }
    else
    {
      int32_t number;
      // A number beyond 32 bits, such as 99999999999, fails here and stays text. "$" marks
      // hexadecimal for TryStrToInt, so without the second test "-$10" would become -16.
      if (TryStrToInt(data, number) && data.find('$') == std::string_view::npos)
        return TValue(number);
    }
    return TValue(data);
  }
  if (first == 'T' || first == 't' || first == 'F' || first == 'f')
  {
    if (SameText(data, "True"))
      return TValue(true);
    if (SameText(data, "False"))
      return TValue(false);
  }
  return TValue(data);
}

std::string TVq_XmlDocument::ValueToString(const TValue& value) const
{
  if (value.Kind() != TValueKind::Float)
    return value.ToString();
  // A date-time is also of kind Float and must be caught first, or its day count would be written
  // as a plain number.
  if (value.FloatType() == TFloatType::DateTime)
    return DateTimeToStr(value.AsExtended());
  // Singles widen to Double: 0.1f is written 0.100000001490116.
  return FloatToStr(value.AsExtended(), fFormat);
}
