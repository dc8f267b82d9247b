// Hand-written bindings in the shape the generator emits, so the layer can be
// tested on its own.
#pragma once

#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Stream.h"
#include "platform/xml/XMLDoc.h"

#include <algorithm>
#include <cstring>
#include <string>

class TTestAsset : public TXMLNode
{
public:
  // Describes the class to the layer: name, child registrations and factory. It is defined at the
  // end of the header, after the tables it points to.
  static const TXMLNodeClass ClassInfo;
  using TXMLNode::TXMLNode;
  // ChildNode creates the title when it is absent and the document allows that, so this getter can
  // change the document.
  std::string Get_Title() { return ChildNode("title")->Text(); }
};

class TTestTechnique : public TXMLNode
{
public:
  static const TXMLNodeClass ClassInfo;
  using TXMLNode::TXMLNode;
  std::string Get_Profile() { return AttributeText("profile"); }
  void Set_Profile(const std::string& value) { SetAttribute("profile", value); }
};

// A technique of another class, registered over the base's in one test.
class TTestOtherTechnique : public TTestTechnique
{
public:
  static const TXMLNodeClass ClassInfo;
  using TTestTechnique::TTestTechnique;
};

// Adds typed access to a collection. The base works with plain nodes, and Cast turns each into a
// shared handle of the item class.
class TTestTechniqueList : public TXMLNodeCollection
{
public:
  using TXMLNodeCollection::TXMLNodeCollection;
  // Index -1 appends at the end of the parent's child nodes.
  std::shared_ptr<TTestTechnique> Add() { return Cast<TTestTechnique>(AddItem(-1)); }
  // The index counts the parent's child nodes of any kind, not the items of this list.
  std::shared_ptr<TTestTechnique> Insert(int index) { return Cast<TTestTechnique>(AddItem(index)); }
  std::shared_ptr<TTestTechnique> Get_Item(int index) { return Cast<TTestTechnique>(List(index)); }
};

// Items are plain nodes whose text is the value, so strings go in and out instead of node handles.
class TTestTextList : public TXMLNodeCollection
{
public:
  using TXMLNodeCollection::TXMLNodeCollection;
  std::shared_ptr<TXMLNode> Add(const std::string& value)
  {
    TXMLNode* item = AddItem(-1);
    item->SetNodeValue(value);
    return Handle(item);
  }
  // An item without text has a null value, and converting that raises instead of returning an
  // empty string.
  std::string Get_Item(int index) { return XMLToText(List(index)->NodeValue()); }
};

// <extra>: text, typed and guarded attributes, an element, a text element,
// an element list and a text list.
class TTestExtra : public TXMLNode
{
public:
  static const TXMLNodeClass ClassInfo;
  // Both collections are set up during construction, so the getters can hand them out without a
  // null check. Each takes children that have its tag and pass its class test.
  explicit TTestExtra(const TXMLNodeInit& init) : TXMLNode(init)
  {
    FTechnique = CreateCollection<TTestTechniqueList>(XMLNodeIs<TTestTechnique>, "technique");
    FSkeleton = CreateCollection<TTestTextList>(XMLNodeIs<TXMLNode>, "skeleton");
  }
  std::string Get_Id() { return AttributeText("id"); }
  // Has no guard: an absent attribute reads as null, and the conversion to an integer raises.
  int64_t Get_Offset() { return XMLToInt64(AttributeValue("offset")); }
  // The guard returns 0 for an absent attribute without creating it. One that is present but empty
  // still raises.
  int64_t Get_Set() { return HasAttribute("set") ? XMLToInt64(AttributeValue("set")) : 0; }
  std::string Get_Href() { return AttributeText("href"); }
  std::shared_ptr<TTestAsset> Get_Asset() { return Cast<TTestAsset>(ChildNode("asset")); }
  std::string Get_Title() { return ChildNode("title")->Text(); }
  // The child is fetched by name, so an absent scale may be created before the conversion of its
  // null value fails.
  double Get_Scale() { return XMLToDouble(ChildNode("scale")->NodeValue()); }
  std::shared_ptr<TTestTechniqueList> Get_Technique() { return Handle(FTechnique); }
  std::shared_ptr<TTestTextList> Get_Skeleton() { return Handle(FSkeleton); }
  void Set_Id(const std::string& value) { SetAttribute("id", value); }
  void Set_Href(const std::string& value) { SetAttribute("href", value); }
  void Set_Scale(double value) { ChildNode("scale")->SetNodeValue(XMLFromDouble(value)); }

private:
  // Plain pointers; callers receive shared handles to them through Handle.
  TTestTechniqueList* FTechnique;
  TTestTextList* FSkeleton;
};

// An element that is itself the collection of its <param> children.
class TTestAccessor : public TXMLNodeCollection
{
public:
  static const TXMLNodeClass ClassInfo;
  explicit TTestAccessor(const TXMLNodeInit& init) : TXMLNodeCollection(init)
  {
    // No separate collection object exists here, so the element sets its own item tag and class
    // test.
    SetItemTag("param", XMLNodeIs<TTestTechnique>);
  }
  int64_t Get_Stride() { return XMLToInt64(AttributeValue("stride")); }
  std::shared_ptr<TTestTechnique> Get_Param(int index) { return Cast<TTestTechnique>(List(index)); }
  std::shared_ptr<TTestTechnique> Add() { return Cast<TTestTechnique>(AddItem(-1)); }
};

// The document element of the tests: every class above under one tag each.
class TTestRoot : public TXMLNode
{
public:
  static const TXMLNodeClass ClassInfo;
  explicit TTestRoot(const TXMLNodeInit& init) : TXMLNode(init)
  {
    FExtra = CreateCollection<TXMLNodeCollection>(XMLNodeIs<TTestExtra>, "extra");
  }
  // Returns a single extra and may create it, while Get_Extras lists those present.
  std::shared_ptr<TTestExtra> Get_Extra() { return Cast<TTestExtra>(ChildNode("extra")); }
  std::shared_ptr<TTestAccessor> Get_Accessor() { return Cast<TTestAccessor>(ChildNode("accessor")); }
  std::shared_ptr<TXMLNodeCollection> Get_Extras() { return Handle(FExtra); }

private:
  TXMLNodeCollection* FExtra;
};

// Maps child tags to the classes they are bound to. Tags left out, such as title, scale and
// skeleton, become plain TXMLNode objects.
inline const TXMLRegistration kTestExtraRegistrations[] = {
  {"asset", &TTestAsset::ClassInfo},
  {"technique", &TTestTechnique::ClassInfo},
};
inline const TXMLRegistration kTestAccessorRegistrations[] = {{"param", &TTestTechnique::ClassInfo}};
inline const TXMLRegistration kTestRootRegistrations[] = {
  {"extra", &TTestExtra::ClassInfo},
  {"accessor", &TTestAccessor::ClassInfo},
};
inline const TXMLNodeClass TTestAsset::ClassInfo{"TTestAsset", nullptr, 0, &XMLCreateNode<TTestAsset>};
inline const TXMLNodeClass TTestTechnique::ClassInfo{"TTestTechnique", nullptr, 0, &XMLCreateNode<TTestTechnique>};
// Appears in no table, so a node gets this class only after a test registers it.
inline const TXMLNodeClass TTestOtherTechnique::ClassInfo{"TTestOtherTechnique", nullptr, 0,
                                                          &XMLCreateNode<TTestOtherTechnique>};
// The count must equal the number of entries in the table; 2 stands for asset and technique.
inline const TXMLNodeClass TTestExtra::ClassInfo{"TTestExtra", kTestExtraRegistrations, 2, &XMLCreateNode<TTestExtra>};
inline const TXMLNodeClass TTestAccessor::ClassInfo{"TTestAccessor", kTestAccessorRegistrations, 1,
                                                    &XMLCreateNode<TTestAccessor>};
inline const TXMLNodeClass TTestRoot::ClassInfo{"TTestRoot", kTestRootRegistrations, 2, &XMLCreateNode<TTestRoot>};

// Parses text and binds its document element, whatever its name, as TTestRoot.
inline std::shared_ptr<TTestRoot> BindTestRoot(std::string_view xml, TXMLDocOptions options = 0)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // Zero keeps the document's default options. Other values are set before loading and replace the
  // defaults, so passing doAttrNull alone switches automatic creation off.
  if (options)
    doc->SetOptions(options);
  doc->LoadFromXML(xml);
  const std::shared_ptr<TXMLNode> root = doc->DocumentElement();
  // The local name drops any prefix, so a root such as c:r binds too. The returned root keeps the
  // document alive after the local handle is gone.
  return XMLCast<TTestRoot>(doc->GetDocBinding(root->LocalName(), TTestRoot::ClassInfo));
}

// A byte stream over a string, for the loaders.
class TTestBytesStream : public TBytesStream
{
public:
  // Copies the string into the stream's own bytes, so the argument may be a temporary.
  explicit TTestBytesStream(const std::string& bytes) : TBytesStream(TBytes(bytes.begin(), bytes.end())) {}
};
