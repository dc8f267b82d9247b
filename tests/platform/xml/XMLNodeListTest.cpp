// Node lists step through the DOM from the nearest known position instead of
// keeping a copy of their items; wrappers live in their document's arena.
#include "TestBindings.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Node.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "platform/xml/XMLDoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kChildren = 41;

// An element of kChildren children of every kind: elements, text, comments.
std::string MixedChildren()
{
  std::string xml = "<r>";
  for (int i = 0; i < kChildren; ++i)
    xml += i % 7 == 3 ? "<!--c" + std::to_string(i) + "-->"
           : i % 5 == 1 ? "<e" + std::to_string(i) + ">t</e" + std::to_string(i) + ">"
           : i % 11 == 4 ? "<![CDATA[d" + std::to_string(i) + "]]>"
                         : "<e" + std::to_string(i) + "/>";
  return xml + "</r>";
}

std::vector<int> Order(const char* kind)
{
  std::vector<int> order;
  const std::string name = kind;
  if (name == "forward")
    for (int i = 0; i < kChildren; ++i)
      order.push_back(i);
  else if (name == "backward")
    for (int i = kChildren - 1; i >= 0; --i)
      order.push_back(i);
  else if (name == "ends inward")
    for (int i = 0; i < (kChildren + 1) / 2; ++i)
    {
      order.push_back(i);
      order.push_back(kChildren - 1 - i);
    }
  else if (name == "scattered")
    for (int i = 0; i < 3 * kChildren; ++i)
      order.push_back(i * 17 % kChildren);
  else if (name == "repeats")
    for (int i : {5, 5, 6, 5, 40, 40, 0, 0, 20, 21, 19})
      order.push_back(i);
  return order;
}

// What a text read gives: the text, or the message it raises.
template <class TRead>
std::string MessageOr(TRead&& read)
{
  try
  {
    return read();
  }
  catch (const Exception& e)
  {
    return "raises " + e.Message();
  }
}

TEST(XMLNodeList, AnyOrderOfAccessGivesTheItemsInDocumentOrder)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot(MixedChildren());
  // What a fresh list gives walking forward once is the reference.
  std::vector<TXMLNode*> expected;
  std::vector<std::string> names;
  {
    std::shared_ptr<TXMLNodeList> fresh = root->ChildNodes();
    ASSERT_EQ(fresh->Count(), kChildren);
    for (int i = 0; i < kChildren; ++i)
    {
      expected.push_back(fresh->Nodes(i).get());
      names.push_back(fresh->Nodes(i)->NodeName());
    }
  }
  EXPECT_EQ(names[0], "e0");
  EXPECT_EQ(names[1], "e1");
  EXPECT_EQ(names[3], "#comment");
  EXPECT_EQ(names[4], "#cdata-section");
  EXPECT_EQ(names[kChildren - 1], "e40");
  for (const char* kind : {"forward", "backward", "ends inward", "scattered", "repeats"})
  {
    std::shared_ptr<TXMLNodeList> list = root->ChildNodes();
    for (int i : Order(kind))
    {
      const std::shared_ptr<TXMLNode> node = list->Nodes(i);
      EXPECT_EQ(node.get(), expected[static_cast<size_t>(i)]) << kind << " " << i;
      EXPECT_EQ(list->IndexOf(node.get()), i) << kind;
    }
  }
}

TEST(XMLNodeList, ChildElementsWalkAsTheListWithoutWrapping)
{
  const std::string xml = "<r xmlns:x=\"urn:x\"><extra>t<technique>a</technique><!--c--><x:asset><![CDATA[b]]>"
                          "</x:asset><?p i?><technique/><asset>m<e/></asset></extra></r>";
  // The reference: the child list's element wrappers and their Text, on a
  // document of its own.
  std::shared_ptr<TTestExtra> listed = BindTestRoot(xml)->Get_Extra();
  std::vector<std::string> expected;
  const std::shared_ptr<TXMLNodeList> children = listed->ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
    if (const std::shared_ptr<TXMLNode> child = children->Nodes(i); child->NodeType() == TNodeType::ntElement)
      expected.push_back(child->NodeName() + " " + child->LocalName() + " " + MessageOr([&] { return child->Text(); }));

  std::shared_ptr<TTestExtra> extra = BindTestRoot(xml)->Get_Extra();
  std::vector<std::string> walked;
  std::vector<TXMLNode*> wrappers;
  TXMLChildElements child(*extra);
  while (child.Next())
  {
    walked.push_back(std::string(child.Name()) + " " + std::string(child.LocalName()) + " " +
                     MessageOr([&] { return std::string(child.Text()); }));
    wrappers.push_back(&child.Node());
  }
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(walked[1], "x:asset asset b");
  // The empty element got its text child as through its wrapper.
  EXPECT_EQ(extra->XML(), listed->XML());
  // The same wrappers, of the classes the registrations give.
  const std::shared_ptr<TXMLNodeList> fresh = extra->ChildNodes();
  std::vector<TXMLNode*> elements;
  for (int i = 0; i < fresh->Count(); ++i)
    if (fresh->Nodes(i)->NodeType() == TNodeType::ntElement)
      elements.push_back(fresh->Nodes(i).get());
  EXPECT_EQ(wrappers, elements);
  EXPECT_NE(dynamic_cast<TTestTechnique*>(wrappers[0]), nullptr);
  // No child elements: the walk ends at once.
  const std::shared_ptr<TTestExtra> textOnly = BindTestRoot("<r><extra>text<!--c--></extra></r>")->Get_Extra();
  TXMLChildElements none(*textOnly);
  EXPECT_FALSE(none.Next());
}

TEST(XMLNodeList, ItemsFollowChangesMadeBetweenAccesses)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><technique profile=\"A\"/><asset/>"
                                                 "<technique profile=\"B\"/><technique profile=\"C\"/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TXMLNodeList> children = extra->ChildNodes();
  std::shared_ptr<TTestTechniqueList> techniques = extra->Get_Technique();
  const std::shared_ptr<TXMLNode> last = children->Nodes(3);
  EXPECT_EQ(children->Nodes(2)->XML(), "<technique profile=\"B\"/>");

  // Removing an item before the last position given out shifts the rest.
  techniques->Delete(1);
  EXPECT_EQ(children->Count(), 3);
  EXPECT_EQ(children->Nodes(2).get(), last.get());
  EXPECT_EQ(children->IndexOf(last.get()), 2);
  EXPECT_THROW(children->Nodes(3), EListError);

  // Inserting in front does the same the other way.
  techniques->Insert(0)->Set_Profile("Z");
  EXPECT_EQ(children->Count(), 4);
  EXPECT_EQ(children->Nodes(3).get(), last.get());
  EXPECT_EQ(children->Nodes(0)->XML(), "<technique profile=\"Z\"/>");

  // A removed node is no item; neither is an attribute of the owner.
  const std::shared_ptr<TXMLNode> removed = children->Nodes(1);
  techniques->Remove(removed);
  EXPECT_EQ(children->IndexOf(removed.get()), -1);
  EXPECT_EQ(children->IndexOf(nullptr), -1);
  EXPECT_EQ(children->IndexOf(last->AttributeNodes()->Nodes(0).get()), -1);
}

TEST(XMLNodeList, AttributesStepBothWaysAndTrackRemoval)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r x=\"0\"><extra a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TXMLNodeList> attributes = extra->AttributeNodes();
  ASSERT_EQ(attributes->Count(), 5);
  std::string backward;
  for (int i = 4; i >= 0; --i)
    backward += attributes->Nodes(i)->NodeName();
  EXPECT_EQ(backward, "edcba");
  const std::shared_ptr<TXMLNode> d = attributes->Nodes(3);
  EXPECT_EQ(attributes->IndexOf(d.get()), 3);
  // An attribute of another element, and a child element, are no items.
  EXPECT_EQ(attributes->IndexOf(root->AttributeNodes()->Nodes(0).get()), -1);
  EXPECT_EQ(attributes->IndexOf(extra.get()), -1);

  extra->SetAttribute("b", std::nullopt);
  EXPECT_EQ(attributes->Count(), 4);
  EXPECT_EQ(attributes->Nodes(2).get(), d.get());
  EXPECT_EQ(d->Text(), "4");
  // The removed attribute's handle still reads, but it is no item now.
  extra->SetAttribute("d", std::nullopt);
  EXPECT_EQ(d->Text(), "4");
  EXPECT_EQ(attributes->IndexOf(d.get()), -1);
  EXPECT_EQ(attributes->Nodes(2)->NodeName(), "e");

  // Wherever the DOM stored them: enough attributes for several of its
  // storage pages (which it gives back, or reuses, once all they hold is
  // freed), handles kept to some, all removed, then as many added after them.
  constexpr int kMany = 2000;
  constexpr int kStep = 97;
  for (int i = 0; i < kMany; ++i)
    extra->SetAttribute("m" + std::to_string(i), "v" + std::to_string(i));
  std::vector<std::shared_ptr<TXMLNode>> kept;
  for (int i = 0; i < kMany; i += kStep)
    kept.push_back(attributes->Nodes(3 + i));
  for (int i = 0; i < kMany; ++i)
    extra->SetAttribute("m" + std::to_string(i), std::nullopt);
  for (int i = 0; i < kMany; ++i)
    extra->SetAttribute("n" + std::to_string(i), "w" + std::to_string(i));
  ASSERT_EQ(attributes->Count(), 3 + kMany);
  for (size_t k = 0; k < kept.size(); ++k)
  {
    SCOPED_TRACE("attribute " + std::to_string(k * kStep));
    EXPECT_EQ(kept[k]->NodeName(), "m" + std::to_string(k * kStep));
    EXPECT_EQ(kept[k]->Text(), "v" + std::to_string(k * kStep));
    EXPECT_EQ(attributes->IndexOf(kept[k].get()), -1);
  }
}

// Enough wrappers and lists for the arena to need many blocks; handles of
// every kind stay usable after everything else lets the document go.
TEST(XMLDocument, HandlesOfEveryKindOutliveTheOtherHandles)
{
  std::string xml = "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
                    "<library_visual_scenes><visual_scene id=\"s\">";
  for (int i = 0; i < 3000; ++i)
    xml += "<node id=\"n" + std::to_string(i) + "\"><translate>" + std::to_string(i) + " 0 0</translate></node>";
  xml += "</visual_scene></library_visual_scenes></COLLADA>";

  std::shared_ptr<IXMLNode_type> node;
  std::shared_ptr<IXMLTranslate_typeList> translations;
  std::shared_ptr<TXMLNodeList> children;
  std::shared_ptr<TXMLNode> attribute;
  {
    TTestBytesStream stream(xml);
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaStream(stream);
    std::shared_ptr<TXMLNodeList> scene = root->ChildNodes()->Nodes(0)->ChildNodes()->Nodes(0)->ChildNodes();
    ASSERT_EQ(scene->Count(), 3000);
    for (int i = 2999; i >= 0; --i)
      scene->Nodes(i)->ChildNodes()->Nodes(0)->ChildNodes()->Count();
    node = XMLCast<IXMLNode_type>(scene->Nodes(2718));
    // A repeated child's list is made when first asked for, once.
    translations = node->Get_Translate();
    EXPECT_EQ(node->Get_Translate().get(), translations.get());
    children = node->ChildNodes();
    attribute = node->AttributeNodes()->Nodes(0);
  }
  EXPECT_EQ(node->Get_Id(), "n2718");
  EXPECT_EQ(translations->Count(), 1);
  EXPECT_EQ(translations->Get_Item(0)->Text(), "2718 0 0");
  EXPECT_EQ(children->Nodes(0).get(), translations->Get_Item(0).get());
  EXPECT_EQ(attribute->Text(), "n2718");
  node.reset();
  translations.reset();
  children.reset();
  EXPECT_EQ(attribute->OwnerDocument()->DocumentElement()->NodeName(), "COLLADA");
}

// Wrappers are indexed by where their DOM nodes lie in memory: over a
// document spread across many pages, every element, text and comment keeps
// one wrapper whichever way it is reached, and each parent is found again.
TEST(XMLDocument, EveryNodeOfALargeDocumentKeepsItsWrapper)
{
  std::string xml = "<r>";
  for (int i = 0; i < 4000; ++i)
    xml += "<e i=\"" + std::to_string(i) + "\">t" + std::to_string(i) + "<f/><!--c--></e>";
  xml += "</r>";
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  std::shared_ptr<TXMLNode> root = doc->DocumentElement();
  std::shared_ptr<TXMLNodeList> elements = root->ChildNodes();
  ASSERT_EQ(elements->Count(), 4000);

  std::vector<const TXMLNode*> seen;
  for (int i = 0; i < 4000; ++i)
  {
    std::shared_ptr<TXMLNode> e = elements->Nodes(i);
    seen.push_back(e.get());
    std::shared_ptr<TXMLNodeList> children = e->ChildNodes();
    ASSERT_EQ(children->Count(), 3);
    for (int k = 0; k < 3; ++k)
      seen.push_back(children->Nodes(k).get());
  }
  std::vector<const TXMLNode*> distinct = seen;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  // Backwards, by name and through parents: the same wrappers.
  for (int i = 3999; i >= 0; --i)
  {
    std::shared_ptr<TXMLNode> e = elements->Nodes(i);
    ASSERT_EQ(e.get(), seen[static_cast<size_t>(i) * 4]);
    EXPECT_EQ(e->ParentNode().get(), root.get());
    std::shared_ptr<TXMLNode> f = e->ChildNodes()->FindNode("f");
    ASSERT_EQ(f.get(), seen[static_cast<size_t>(i) * 4 + 2]);
    EXPECT_EQ(f->ParentNode().get(), e.get());
    EXPECT_EQ(e->ChildNodes()->Nodes(0)->Text(), "t" + std::to_string(i));
    EXPECT_EQ(e->ChildNodes()->Nodes(2)->NodeType(), TNodeType::ntComment);
  }
}

} // namespace
