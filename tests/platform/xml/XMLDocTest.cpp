/*
 * Checks the XML node layer through the hand-written test bindings. A test parses a small
 * document, binds its root, walks down through getters and collections, and then compares values,
 * node classes, wrapper identity or the serialized text. Serialized text matters because a plain
 * read can add nodes, so the order of reads and comparisons within a test is significant. Error
 * messages are compared as exact UTF-8 text. Other parts cover how namespaces choose a child's
 * class, how collections follow the tree, and how long nodes and documents live.
 */
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The two getters leave different traces: the attribute is added with an empty value, while the
// title element also receives an empty text node. That is why it serializes as an open and a close
// tag, not as a self-closing one.
TEST(XMLNode, ReadsCreateAbsentNodes)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  EXPECT_EQ(extra->Get_Id(), "");
  EXPECT_EQ(extra->Get_Title(), "");
  EXPECT_EQ(root->OwnerDocument()->XML(), "<r><extra id=\"\"><title></title></extra></r>");
  // The empty text node the read added counts as a child.
  EXPECT_TRUE(extra->ChildNodes()->Nodes(0)->HasChildNodes());
}

// The first call appends the asset after the existing technique and the second finds it. The
// getter asks for plain "asset", and the prefix c comes from the parent.
TEST(XMLNode, AbsentElementIsAppendedOnceInTheParentsNamespace)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<c:r xmlns:c=\"u\"><c:extra><c:technique/></c:extra></c:r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TTestAsset> first = extra->Get_Asset();
  std::shared_ptr<TTestAsset> second = extra->Get_Asset();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(extra->XML(), "<c:extra><c:technique/><c:asset/></c:extra>");
  EXPECT_EQ(first->NamespaceURI(), "u");
  EXPECT_EQ(first->Prefix(), "c");
}

// Passing only doAttrNull leaves out automatic creation, so the getters that would add a node
// raise with the missing name instead. The final comparison shows that the failed lookups left
// nothing behind.
TEST(XMLNode, WithoutAutoCreationAbsentNodesRaise)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>", doAttrNull);
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  EXPECT_EQ(MessageOf([&] { extra->Get_Asset(); }), "Knoten \"asset\" nicht gefunden");
  EXPECT_EQ(MessageOf([&] { extra->Get_Id(); }), "Knoten \"id\" nicht gefunden");
  EXPECT_THROW(extra->Get_Asset(), EXMLDocError);
  EXPECT_EQ(root->XML(), "<r><extra/></r>");
}

TEST(XMLNode, TypedReadsAndTheHasAttributeGuard)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  // The lookup adds the attribute first and the conversion of its null value fails afterwards, so
  // the empty offset stays in the document.
  EXPECT_EQ(MessageOf([&] { extra->Get_Offset(); }),
            "Variante des Typs (Null) konnte nicht in Typ (Int64) konvertiert werden");
  EXPECT_EQ(extra->XML(), "<extra offset=\"\"/>");
  EXPECT_EQ(extra->Get_Set(), 0);
  EXPECT_FALSE(extra->HasAttribute("set"));

  // An empty attribute is present, so the guard lets it through and the null value fails to
  // convert. Only absence yields 0.
  extra->SetAttribute("set", std::string());
  EXPECT_THROW(extra->Get_Set(), EVariantTypeCastError);
  // Blanks around the number are ignored by the conversion.
  extra->SetAttribute("set", std::string(" 3 "));
  EXPECT_EQ(extra->Get_Set(), 3);
}

// Element a has two element children, b only a comment, and d text next to an element, so none has
// a single text node. A CDATA section does count as one, which is why c reads normally.
TEST(XMLNode, TextNeedsASingleTextChild)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r><a><x/><y/></a><b><!--c--></b><c><![CDATA[<raw>]]></c><d>one<x/></d><v/></r>");
  const auto text = [&](const char* name) { return root->ChildNodes()->Nodes(name)->Text(); };
  for (const char* bad : {"a", "b", "d"})
  {
    EXPECT_THROW(text(bad), EXMLDocError) << bad;
  }
  EXPECT_EQ(MessageOf([&] { text("a"); }), "Element \"a\" enth\xC3\xA4lt keinen einzelnen Textknoten");
  EXPECT_EQ(text("c"), "<raw>");

  std::shared_ptr<TXMLNode> v = root->ChildNodes()->Nodes("v");
  EXPECT_FALSE(v->HasChildNodes());
  // This read is what adds the empty text node, so HasChildNodes changes from false to true around
  // it.
  EXPECT_EQ(v->Text(), "");
  EXPECT_TRUE(v->HasChildNodes());
  // Empty text is an empty string through Text but null through NodeValue.
  EXPECT_EQ(v->NodeValue(), std::nullopt);
  v->SetNodeValue(std::string("7"));
  EXPECT_EQ(v->Text(), "7");
  // Writing follows the same rule as reading: element children are not silently replaced by text.
  EXPECT_THROW(root->ChildNodes()->Nodes("a")->SetText("x"), EXMLDocError);
}

TEST(XMLNode, TextElementsWriteTheirValue)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><scale>2</scale></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  EXPECT_EQ(extra->Get_Scale(), 2.0);
  // The sum is not exactly 0.3. It needs 17 significant digits, 0.30000000000000004, to come back
  // as the same double, so shorter formatting would fail the last check.
  extra->Set_Scale(0.1 + 0.2);
  EXPECT_EQ(extra->XML(), "<extra><scale>0.30000000000000004</scale></extra>");
  EXPECT_EQ(extra->Get_Scale(), 0.1 + 0.2);
}

// Reading href falls back to an attribute with that local name, here xlink:href. Writing does not:
// it adds a separate href, which later reads then prefer because its name matches exactly.
TEST(XMLNode, AttributesPreferTheExactName)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r xmlns:xlink=\"http://www.w3.org/1999/xlink\"><extra xlink:href=\"#a\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  EXPECT_EQ(extra->Get_Href(), "#a");
  extra->Set_Href("#b");
  EXPECT_EQ(extra->Get_Href(), "#b");
  EXPECT_EQ(extra->XML(), "<extra xlink:href=\"#a\" href=\"#b\"/>");
  EXPECT_EQ(extra->AttributeNodes()->Nodes("xlink:href")->NamespaceURI(), "http://www.w3.org/1999/xlink");

  // A null value removes the attribute, so the read falls back to the prefixed one, which was left
  // untouched.
  extra->SetAttribute("href", std::nullopt);
  EXPECT_EQ(extra->Get_Href(), "#a");
}

// Compares addresses: the collection, the index and the name must lead to the same object, or
// changes and state held through one path could be missed by another. The raw pointers outlive
// their temporary handles and rely on extra keeping the document alive.
TEST(XMLNode, OneWrapperPerNodeAndClass)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><technique/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  TXMLNode* viaList = extra->Get_Technique()->Get_Item(0).get();
  TXMLNode* viaChildren = extra->ChildNodes()->Nodes(0).get();
  EXPECT_EQ(viaList, viaChildren);
  EXPECT_EQ(&viaList->NodeClass(), &TTestTechnique::ClassInfo);
  EXPECT_EQ(extra->ChildNodes()->Nodes("technique").get(), viaList);
  EXPECT_EQ(viaList->ParentNode().get(), extra.get());
}

// Wrappers are kept per node and class. Registering another class gives the node a second wrapper,
// and registering the first class again brings back the very same object as before.
TEST(XMLNode, RegisteringATagAgainReplacesItsClass)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><technique profile=\"A\"/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TTestTechnique> before = extra->Get_Technique()->Get_Item(0);
  extra->RegisterChildNode("technique", TTestOtherTechnique::ClassInfo);
  std::shared_ptr<TTestTechnique> after = extra->Get_Technique()->Get_Item(0);
  EXPECT_NE(dynamic_cast<TTestOtherTechnique*>(after.get()), nullptr);
  EXPECT_EQ(dynamic_cast<TTestOtherTechnique*>(before.get()), nullptr);
  // The old wrapper stays usable and sees the same node.
  EXPECT_EQ(before->Get_Profile(), "A");
  EXPECT_EQ(after->Get_Profile(), "A");
  // A registration through a collection lands on its owner.
  extra->Get_Technique()->RegisterChildNode("technique", TTestTechnique::ClassInfo);
  EXPECT_EQ(extra->Get_Technique()->Get_Item(0).get(), before.get());
  // A class outside the item type makes the child no item, though the list
  // took children of that tag before.
  extra->RegisterChildNode("technique", TTestAsset::ClassInfo);
  // The collection checks the class of a child as well as its tag, and the answer follows the
  // current registration in both directions.
  EXPECT_EQ(extra->Get_Technique()->Count(), 0);
  extra->RegisterChildNode("technique", TTestTechnique::ClassInfo);
  EXPECT_EQ(extra->Get_Technique()->Count(), 1);
}

// A namespace given with a registration is compared exactly: only the same
// spelling (or, for the empty one, the node's own namespace spelled out)
// replaces an entry; another spelling adds one behind it, which matching,
// ignoring case, then never reaches.
TEST(XMLNode, RegisteringAgainComparesNamespacesExactly)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r xmlns=\"urn:A\" xmlns:x=\"urn:X\"><extra><technique/><x:technique/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  // Looks the child up anew at each call, so it reports the class under the registrations made so
  // far. Index 0 is the technique in urn:A and index 1 the one in urn:X.
  const auto classOf = [&](int index) { return extra->ChildNodes()->Nodes(index)->NodeClass().Name; };
  extra->RegisterChildNode("technique", TTestOtherTechnique::ClassInfo, "urn:X");
  // Differs in case from the entry above, so it is added behind it. Matching ignores case and
  // stops at the earlier entry, so the class stays the same.
  extra->RegisterChildNode("technique", TTestAsset::ClassInfo, "URN:X");
  EXPECT_STREQ(classOf(1), "TTestOtherTechnique");
  extra->RegisterChildNode("technique", TTestAsset::ClassInfo, "URN:A");
  EXPECT_STREQ(classOf(0), "TTestTechnique");
  extra->RegisterChildNode("technique", TTestAsset::ClassInfo, "urn:X");
  EXPECT_STREQ(classOf(1), "TTestAsset");
  // The entry from the class table was registered without a namespace. Spelling out the node's own
  // namespace exactly addresses that entry and replaces it, unlike URN:A before.
  extra->RegisterChildNode("technique", TTestOtherTechnique::ClassInfo, "urn:A");
  EXPECT_STREQ(classOf(0), "TTestOtherTechnique");
}

TEST(XMLNode, CastsRaiseForAnotherClass)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  // Held as a plain node handle, so the cast below is decided at run time from the class the node
  // was bound to.
  std::shared_ptr<TXMLNode> extra = root->ChildNodes()->Nodes("extra");
  EXPECT_EQ(MessageOf([&] { XMLCast<TTestAccessor>(extra); }), "Interface nicht unterst\xC3\xBCtzt");
  EXPECT_THROW(XMLCast<TTestAccessor>(extra), EIntfCastError);
  // Null passes through as null; only a node of the wrong class raises.
  EXPECT_EQ(XMLCast<TTestAccessor>(nullptr), nullptr);
}

TEST(XMLNode, ForeignNamespaceChildrenArePlainNodes)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r xmlns=\"urn:A\"><extra xmlns=\"urn:other\" id=\"x\"/><extra id=\"y\"/></r>");
  std::shared_ptr<TXMLNode> foreign = root->ChildNodes()->Nodes(0);
  // The tag is registered, but the namespace differs from the parent's, so the child gets the base
  // class and is skipped by the collection and the getter.
  EXPECT_EQ(&foreign->NodeClass(), &TXMLNode::ClassInfo);
  EXPECT_EQ(root->Get_Extras()->Count(), 1);
  EXPECT_EQ(root->Get_Extra()->Get_Id(), "y");

  std::shared_ptr<TTestRoot> onlyForeign = BindTestRoot("<r xmlns=\"urn:A\"><extra xmlns=\"urn:B\"/></r>");
  EXPECT_EQ(onlyForeign->Get_Extras()->Count(), 0);
  // The foreign extra does not satisfy the lookup, so a second one is appended in urn:A. It needs
  // no declaration because the root's default namespace already applies there.
  std::shared_ptr<TTestExtra> created = onlyForeign->Get_Extra();
  EXPECT_EQ(created->NamespaceURI(), "urn:A");
  EXPECT_EQ(onlyForeign->XML(), "<r xmlns=\"urn:A\"><extra xmlns=\"urn:B\"/><extra/></r>");
  EXPECT_EQ(onlyForeign->Get_Extras()->Count(), 1);
}

// An element with no namespace of its own counts, as a child, in its nearest
// namespaced ancestor's; as a parent it registers, looks up and lists its
// children in no namespace, and so takes them in any. What it makes is in no
// namespace too.
TEST(XMLNode, AParentWithoutANamespaceOfItsOwnTakesChildrenInAny)
{
  // The first three cases give extra and accessor no namespace of their own in different ways, and
  // children from urn:o then count as items. In the last case both are in urn:A, so only the
  // unprefixed children count.
  struct TCase
  {
    const char* Name;
    std::string Document;
    // Items of the extra's technique list and of the accessor, and the
    // title that the extra's asset getter reads.
    int Techniques;
    int Params;
    const char* Title;
  };
  // The prefixed technique comes first and the unprefixed one second, so the first item shows
  // whether foreign children were taken. The asset stands at index 2.
  const std::string body = "<o:technique profile=\"1\"/><technique profile=\"2\"/><o:asset><o:title>t</o:title></o:asset>";
  const std::string params = "<o:param/><param/>";
  const TCase cases[] = {
    {"xmlns=\"\"",
     "<r xmlns=\"urn:A\" xmlns:o=\"urn:o\"><extra xmlns=\"\">" + body + "</extra><accessor xmlns=\"\">" + params +
       "</accessor></r>",
     2, 2, "t"},
    {"undeclared prefix",
     "<r xmlns=\"urn:A\" xmlns:o=\"urn:o\"><q:extra>" + body + "</q:extra><q:accessor>" + params + "</q:accessor></r>",
     2, 2, "t"},
    {"unprefixed under a prefixed parent",
     "<p:r xmlns:p=\"urn:A\" xmlns:o=\"urn:o\"><extra>" + body + "</extra><accessor>" + params + "</accessor></p:r>",
     2, 2, "t"},
    {"in a namespace of its own",
     "<r xmlns=\"urn:A\" xmlns:o=\"urn:o\"><extra>" + body + "</extra><accessor>" + params + "</accessor></r>", 1, 1,
     ""},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<TTestRoot> root = BindTestRoot(c.Document);
    std::shared_ptr<TTestExtra> extra = root->Get_Extra();
    std::shared_ptr<TTestAccessor> accessor = root->Get_Accessor();
    // Still two children, so the getters found the parsed elements and did not append new ones.
    EXPECT_EQ(root->ChildNodes()->Count(), 2);
    EXPECT_EQ(extra->NamespaceURI(), "urn:A");
    std::shared_ptr<TTestTechniqueList> techniques = extra->Get_Technique();
    ASSERT_EQ(techniques->Count(), c.Techniques);
    // The last item is the unprefixed technique in each case: index 1 of two, or index 0 of one.
    EXPECT_EQ(techniques->Get_Item(c.Techniques - 1)->Get_Profile(), "2");
    EXPECT_EQ(techniques->Get_Item(0)->NamespaceURI(), c.Techniques == 2 ? "urn:o" : "urn:A");
    EXPECT_EQ(accessor->Count(), c.Params);
    EXPECT_EQ(&extra->ChildNodes()->Nodes(2)->NodeClass(),
              c.Techniques == 2 ? &TTestAsset::ClassInfo : &TXMLNode::ClassInfo);
    // In the last case o:asset does not match, so the getter creates an empty asset and its title
    // reads as an empty string.
    EXPECT_EQ(extra->Get_Asset()->Get_Title(), c.Title);

    const std::shared_ptr<TTestTechnique> added = techniques->Add();
    // A new item reports the namespace of the nearest ancestor that has one, although it has none
    // itself in the first three cases.
    EXPECT_EQ(added->NamespaceURI(), "urn:A");
    EXPECT_EQ(techniques->Count(), c.Techniques + 1);
    EXPECT_EQ(accessor->Add()->NamespaceURI(), "urn:A");
    EXPECT_EQ(accessor->Count(), c.Params + 1);
    // Nothing is declared on what is made.
    EXPECT_EQ(added->AttributeNodes()->Count(), 0);
  }
}

// The two spellings differ in the case of scheme, host and path, and the child is still bound to
// its registered class.
TEST(XMLNode, NamespacesCompareIgnoringCase)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r xmlns=\"http://Example.org/NS\"><extra xmlns=\"HTTP://example.org/ns\"/></r>");
  EXPECT_EQ(root->Get_Extras()->Count(), 1);
  EXPECT_EQ(&root->ChildNodes()->Nodes(0)->NodeClass(), &TTestExtra::ClassInfo);
}

// The same tag takes its class from the parent's class and from both
// namespaces, however often and in whatever order such shapes repeat.
TEST(XMLNode, ChildClassDependsOnParentClassAndNamespaces)
{
  // Repeats the same tags under different parents and in different orders, so a class remembered
  // for a tag under one parent or namespace would show up wrongly under another.
  std::shared_ptr<TTestRoot> root = BindTestRoot(
    "<r xmlns=\"urn:A\" xmlns:a=\"urn:A\" xmlns:b=\"urn:B\">"
    "<extra><technique/><param/><a:technique/><b:technique/></extra>"
    "<accessor><technique/><param/></accessor>"
    "<extra><technique xmlns=\"urn:B\"/><technique/><b:technique/><a:technique/></extra>"
    "<a:extra><technique/></a:extra>"
    "<b:extra><technique/></b:extra>"
    "<accessor><param/><technique/></accessor>"
    "</r>");
  // Parent and Child are child indexes in the document above, counted from 0. For example, 2/0 is
  // the technique redeclared in urn:B under the second extra, hence plain. 4/0 is plain because
  // b:extra is itself not bound as an extra, so it registers no technique.
  const struct
  {
    int Parent, Child;
    const TXMLNodeClass* Expected;
  } cases[] = {
    {0, 0, &TTestTechnique::ClassInfo}, {0, 1, &TXMLNode::ClassInfo},       {0, 2, &TTestTechnique::ClassInfo},
    {0, 3, &TXMLNode::ClassInfo},       {1, 0, &TXMLNode::ClassInfo},       {1, 1, &TTestTechnique::ClassInfo},
    {2, 0, &TXMLNode::ClassInfo},       {2, 1, &TTestTechnique::ClassInfo}, {2, 2, &TXMLNode::ClassInfo},
    {2, 3, &TTestTechnique::ClassInfo}, {3, 0, &TTestTechnique::ClassInfo}, {4, 0, &TXMLNode::ClassInfo},
    {5, 0, &TTestTechnique::ClassInfo}, {5, 1, &TXMLNode::ClassInfo},
  };
  for (const auto& c : cases)
  {
    const std::shared_ptr<TXMLNode> child = root->ChildNodes()->Nodes(c.Parent)->ChildNodes()->Nodes(c.Child);
    EXPECT_EQ(&child->NodeClass(), c.Expected) << c.Parent << "/" << c.Child << " " << child->NodeName();
  }
}

// Reading an existing attribute still works. Get_Asset fails although it is a getter, because it
// would have to create the child, and adding through the collection is refused as well.
TEST(XMLNode, ReadOnlyNodesRefuseChanges)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra id=\"a\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  extra->SetReadOnly(true);
  EXPECT_EQ(extra->Get_Id(), "a");
  EXPECT_EQ(MessageOf([&] { extra->Set_Id("b"); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_THROW(extra->Get_Asset(), EXMLDocError);
  EXPECT_THROW(extra->Get_Technique()->Add(), EXMLDocError);
  EXPECT_EQ(root->XML(), "<r><extra id=\"a\"/></r>");
}

TEST(XMLNodeList, LookupsCreateNothingDuringAnUpdate)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TXMLNodeList> children = extra->ChildNodes();
  // Until EndUpdate a missing child is not created: the getter raises, while FindNode reports
  // null.
  children->BeginUpdate();
  EXPECT_THROW(extra->Get_Asset(), EXMLDocError);
  EXPECT_EQ(children->FindNode("asset"), nullptr);
  children->EndUpdate();
  // Creation works again once the update has ended, and the count of one shows that the earlier
  // attempts added nothing.
  EXPECT_NE(extra->Get_Asset(), nullptr);
  EXPECT_EQ(children->Count(), 1);
}

TEST(XMLNodeList, IndexOutsideRaisesListError)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><technique/><technique/></extra></r>");
  std::shared_ptr<TTestTechniqueList> list = root->Get_Extra()->Get_Technique();
  EXPECT_EQ(MessageOf([&] { list->Get_Item(list->Count()); }),
            "Listenindex au\xC3\x9F" "erhalb des g\xC3\xBCltigen Bereichs (2), erlaubt ist 0..1");
  EXPECT_THROW(list->Get_Item(-1), EListError);
  // The root has one child, so index 1 is the first one past the end.
  EXPECT_THROW(root->ChildNodes()->Nodes(1), EListError);
}

TEST(XMLNodeCollection, ItemsFollowDocumentOrderAndChanges)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r><extra><technique profile=\"A\"/><asset/><technique profile=\"B\"/>"
                 "<skeleton>#root</skeleton><skeleton/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TTestTechniqueList> techniques = extra->Get_Technique();
  EXPECT_EQ(techniques->Count(), 2);
  EXPECT_EQ(techniques->Get_Item(1)->Get_Profile(), "B");
  // Asking again returns the same collection object, so a held handle and a fresh one see the same
  // items.
  EXPECT_EQ(extra->Get_Technique().get(), techniques.get());

  std::shared_ptr<TTestTechnique> added = techniques->Add();
  added->Set_Profile("C");
  // Add appends behind the last child of the parent, here after the skeletons, not next to the
  // other techniques.
  EXPECT_EQ(extra->ChildNodes()->Nodes(extra->ChildNodes()->Count() - 1).get(), added.get());
  EXPECT_EQ(techniques->Count(), 3);

  std::shared_ptr<TTestTextList> skeleton = extra->Get_Skeleton();
  EXPECT_EQ(skeleton->Count(), 2);
  EXPECT_EQ(skeleton->Get_Item(0), "#root");
  // The second skeleton is empty, so its value is null and the conversion raises. The read still
  // leaves an empty text node, visible below as an open and a close tag.
  EXPECT_THROW(skeleton->Get_Item(1), EVariantTypeCastError);
  skeleton->Add("#spine");
  EXPECT_EQ(skeleton->Get_Item(2), "#spine");
  EXPECT_EQ(extra->XML(), "<extra><technique profile=\"A\"/><asset/><technique profile=\"B\"/>"
                          "<skeleton>#root</skeleton><skeleton></skeleton><technique profile=\"C\"/>"
                          "<skeleton>#spine</skeleton></extra>");
}

TEST(XMLNodeCollection, InsertCountsEveryChildNode)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><!--note--><technique profile=\"A\"/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TTestTechniqueList> techniques = extra->Get_Technique();
  // Index 1 counts the comment at 0, so B lands between it and A. As an item, B is number 0.
  techniques->Insert(1)->Set_Profile("B");
  EXPECT_EQ(extra->XML(), "<extra><!--note--><technique profile=\"B\"/><technique profile=\"A\"/></extra>");
  EXPECT_EQ(techniques->Get_Item(0)->Get_Profile(), "B");

  const std::string before = root->OwnerDocument()->XML();
  // There are three child nodes now, so 0 to 3 are valid and -1 means append. These two values are
  // the nearest outside, and a refused insert must not leave a half-added node.
  for (int bad : {-2, 4})
  {
    EXPECT_THROW(techniques->Insert(bad), EArgumentOutOfRangeException) << bad;
    EXPECT_EQ(root->OwnerDocument()->XML(), before) << bad;
  }
  // An index equal to the child count appends, as -1 does. The items are then B, A, end and last.
  techniques->Insert(3)->Set_Profile("end");
  techniques->Insert(-1)->Set_Profile("last");
  EXPECT_EQ(techniques->Get_Item(3)->Get_Profile(), "last");
}

TEST(XMLNodeCollection, RemovingKeepsTheItemAlive)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot(
    "<c:r xmlns:c=\"u\"><c:extra><c:technique profile=\"A\"><c:x/></c:technique><c:asset/>"
    "<c:technique profile=\"B\"/></c:extra></c:r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TTestTechniqueList> techniques = extra->Get_Technique();
  std::shared_ptr<TTestTechnique> kept = techniques->Get_Item(0);

  // A node that is not an item of this collection, or null, gives -1 and stays where it is.
  EXPECT_EQ(techniques->Remove(extra->ChildNodes()->Nodes("asset")), -1);
  EXPECT_EQ(techniques->Remove(nullptr), -1);
  EXPECT_EQ(techniques->Count(), 2);

  // Removes the items only; the asset between them stays.
  techniques->Clear();
  EXPECT_EQ(techniques->Count(), 0);
  EXPECT_EQ(root->OwnerDocument()->XML(), "<c:r xmlns:c=\"u\"><c:extra><c:asset/></c:extra></c:r>");
  // The removed item keeps its attributes, children and namespace.
  EXPECT_EQ(kept->Get_Profile(), "A");
  EXPECT_EQ(kept->ChildNodes()->Count(), 1);
  EXPECT_EQ(kept->NamespaceURI(), "u");
  EXPECT_EQ(kept->ParentNode(), nullptr);
  EXPECT_EQ(kept->ChildNodes()->Nodes("x")->NamespaceURI(), "u");
  // No y exists, so the lookup creates it. It still lands in namespace u although the element with
  // the declaration is no longer above it.
  EXPECT_EQ(kept->ChildNodes()->Nodes("y")->NamespaceURI(), "u");

  techniques->Add();
  techniques->Add();
  std::shared_ptr<TTestTechnique> second = techniques->Get_Item(1);
  techniques->Delete(0);
  EXPECT_EQ(techniques->Count(), 1);
  // Deleting item 0 moves the second one down to index 0, and it remains the same object.
  EXPECT_EQ(techniques->Get_Item(0).get(), second.get());
  // Returns the index the item had before it was removed.
  EXPECT_EQ(techniques->Remove(second), 0);
  EXPECT_THROW(techniques->Delete(0), EListError);

  // Wherever the DOM stored them: enough items for several of its storage
  // pages (which it gives back, or reuses, once all they hold is freed),
  // handles kept to some, all removed, then as many added after them.
  constexpr int kMany = 2000;
  // Handles are kept for items 0, 97, 194 and so on up to 1940, 21 in total, spread over the whole
  // range.
  constexpr int kStep = 97;
  std::vector<std::shared_ptr<TTestTechnique>> many;
  for (int i = 0; i < kMany; ++i)
  {
    std::shared_ptr<TTestTechnique> item = techniques->Add();
    item->Set_Profile("p" + std::to_string(i));
    if (i % kStep == 0)
    {
      // Gives the kept item a child, so the later checks cover a subtree and not just a single
      // element.
      item->AddChild("x");
      many.push_back(item);
    }
  }
  // Drops the 2000 items while 21 of them are still held. The additions that follow would
  // overwrite their data if storage still in use were handed out again.
  techniques->Clear();
  for (int i = 0; i < kMany; ++i)
    techniques->Add()->Set_Profile("later" + std::to_string(i));
  for (size_t k = 0; k < many.size(); ++k)
  {
    SCOPED_TRACE("item " + std::to_string(k * kStep));
    TTestTechnique& item = *many[k];
    EXPECT_EQ(item.NodeName(), "c:technique");
    // Kept item k was created at position k times 97, so its profile must still carry that number
    // and not a "later" text.
    EXPECT_EQ(item.Get_Profile(), "p" + std::to_string(k * kStep));
    EXPECT_EQ(item.NamespaceURI(), "u");
    EXPECT_EQ(item.ParentNode(), nullptr);
    ASSERT_EQ(item.ChildNodes()->Count(), 1);
    EXPECT_EQ(item.ChildNodes()->Nodes(0)->NodeName(), "c:x");
    EXPECT_EQ(item.ChildNodes()->Nodes(0)->NamespaceURI(), "u");
  }
  EXPECT_EQ(techniques->Count(), kMany);
}

// The accessor element and its list are one object, so counting and adding work directly on it.
// The comment between the params is not counted, which makes Y item 1.
TEST(XMLNodeCollection, ElementThatIsItsOwnCollection)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r><accessor stride=\"3\"><param profile=\"X\"/><!--c--><param profile=\"Y\"/></accessor></r>");
  std::shared_ptr<TTestAccessor> accessor = root->Get_Accessor();
  EXPECT_EQ(accessor->Get_Stride(), 3);
  EXPECT_EQ(accessor->Count(), 2);
  EXPECT_EQ(accessor->Get_Param(1)->Get_Profile(), "Y");
  accessor->Add();
  EXPECT_EQ(accessor->XML(),
            "<accessor stride=\"3\"><param profile=\"X\"/><!--c--><param profile=\"Y\"/><param/></accessor>");
}

TEST(XMLDocument, HandlesKeepTheDocumentAlive)
{
  std::shared_ptr<TTestTechnique> deep;
  // A weak pointer observes the document without keeping it alive, so its expiry shows when the
  // last owner is gone.
  std::weak_ptr<TXMLDocument> watch;
  {
    std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><technique profile=\"deep\"/></extra></r>");
    watch = root->OwnerDocument();
    // After the block this technique is the only handle left. It must keep the document alive
    // although the root's handle is gone.
    deep = root->Get_Extra()->Get_Technique()->Get_Item(0);
  }
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(deep->Get_Profile(), "deep");
  // Releasing the last node handle must free the document; if nodes and document owned each other
  // in a cycle, the check below would fail.
  deep.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(XMLDocument, DocBindingMatchesTheRootInAnyNamespace)
{
  for (const char* xml : {"<r/>", "<r xmlns=\"urn:x\"/>", "<p:r xmlns:p=\"urn:y\"/>"})
  {
    std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
    doc->LoadFromXML(xml);
    EXPECT_EQ(&doc->GetDocBinding("r", TTestRoot::ClassInfo)->NodeClass(), &TTestRoot::ClassInfo) << xml;
  }
  std::shared_ptr<TXMLDocument> other = TXMLDocument::Create();
  other->LoadFromXML("<R/>");
  // Tag names are compared with case, unlike namespaces, so R does not match r and the root is
  // bound as a plain node.
  EXPECT_EQ(&other->GetDocBinding("r", TTestRoot::ClassInfo)->NodeClass(), &TXMLNode::ClassInfo);

  std::shared_ptr<TXMLDocument> scoped = TXMLDocument::Create();
  scoped->LoadFromXML("<r xmlns=\"urn:x\"/>");
  // Once a namespace is passed, the root must be in it; without one, the namespace is ignored.
  EXPECT_EQ(&scoped->GetDocBinding("r", TTestRoot::ClassInfo, "urn:other")->NodeClass(), &TXMLNode::ClassInfo);

  std::shared_ptr<TXMLDocument> empty = TXMLDocument::Create();
  EXPECT_EQ(empty->DocumentElement(), nullptr);
  // With no document element to match, the call creates one under the given name and binds it to
  // the class.
  EXPECT_EQ(&empty->GetDocBinding("r", TTestRoot::ClassInfo)->NodeClass(), &TTestRoot::ClassInfo);
  EXPECT_EQ(empty->XML(), "<r/>");
}

} // namespace
