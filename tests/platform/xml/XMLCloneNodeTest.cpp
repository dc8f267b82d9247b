// The node operations that bindings build on, tried on generated bindings:
// a copy keeps its class and stays valid on its own, a new child takes the
// class its parent registers, and every node answers the access interface.
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kMathNS = "http://www.w3.org/1998/Math/MathML";

std::shared_ptr<IXMLMsubtype> BindMsub(std::string_view xml)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  std::shared_ptr<TXMLNode> root = doc->DocumentElement();
  return XMLCast<IXMLMsubtype>(doc->GetDocBinding(root->LocalName(), TXMLMsubtype::ClassInfo));
}

std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

TEST(XMLCloneNode, DeepCopyIsItsOwnBoundElement)
{
  std::shared_ptr<IXMLMsubtype> original = BindMsub("<msub subscriptshift=\"1ex\"><mi>x</mi><mn>2</mn></msub>");
  const std::string before = original->XML();

  std::shared_ptr<IXMLMsubtype> copy = XMLCast<IXMLMsubtype>(original->CloneNode(true));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ClassOf(copy), "TXMLMsubtype");
  EXPECT_EQ(copy->ParentNode(), nullptr);
  EXPECT_EQ(copy->XML(), before);
  EXPECT_EQ(copy->OwnerDocument(), original->OwnerDocument());
  // Outside the tree: the document's text does not show the copy.
  EXPECT_EQ(original->OwnerDocument()->XML(), before);

  std::shared_ptr<IXMLMitype> mi = copy->Get_Mi();
  EXPECT_NE(mi, original->Get_Mi());
  EXPECT_EQ(mi->ParentNode(), copy);
  mi->SetText("y");
  copy->Set_Subscriptshift("2ex");
  copy->Get_Mo();
  EXPECT_EQ(copy->XML(), "<msub subscriptshift=\"2ex\"><mi>y</mi><mn>2</mn><mo/></msub>");
  EXPECT_EQ(original->XML(), before);
}

TEST(XMLCloneNode, ShallowCopyKeepsAttributesOnly)
{
  std::shared_ptr<IXMLMsubtype> original = BindMsub("<msub id=\"s\"><mi>x</mi></msub>");
  std::shared_ptr<IXMLMsubtype> copy = XMLCast<IXMLMsubtype>(original->CloneNode(false));
  EXPECT_EQ(copy->XML(), "<msub id=\"s\"/>");
  EXPECT_EQ(copy->Get_Id(), "s");
  // A child read on the copy is created there, not found in the original.
  EXPECT_EQ(copy->Get_Mi()->Text(), "");
  EXPECT_EQ(original->XML(), "<msub id=\"s\"><mi>x</mi></msub>");
}

TEST(XMLCloneNode, CopyKeepsTheNamespacesInScope)
{
  // The prefix is declared above the copied element: the copy carries the
  // declaration, so its children still bind in the MathML namespace.
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<m:mrow xmlns:m=\"http://www.w3.org/1998/Math/MathML\"><m:msub><m:mi>x</m:mi></m:msub></m:mrow>");
  std::shared_ptr<TXMLNode> row = doc->GetDocBinding("mrow", TXMLMrowtype::ClassInfo, kMathNS);
  std::shared_ptr<IXMLMsubtype> sub = XMLCast<IXMLMrowtype>(row)->Get_Msub();

  std::shared_ptr<IXMLMsubtype> copy = XMLCast<IXMLMsubtype>(sub->CloneNode(true));
  EXPECT_EQ(copy->NamespaceURI(), kMathNS);
  EXPECT_EQ(copy->NodeName(), "m:msub");
  EXPECT_EQ(copy->Get_Mi()->Text(), "x");
  EXPECT_EQ(copy->ChildNodes()->Count(), 1);
  EXPECT_EQ(copy->Get_Mi()->NamespaceURI(), kMathNS);
  EXPECT_EQ(copy->Get_Mo()->NodeName(), "m:mo");
}

TEST(XMLCloneNode, CopyOutlivesEveryOtherHandle)
{
  std::shared_ptr<TXMLNode> copy;
  {
    std::shared_ptr<IXMLMsubtype> original = BindMsub("<msub><mi>x</mi></msub>");
    copy = original->CloneNode(true);
  }
  // The copy alone keeps the document, and with it the copy, alive.
  std::shared_ptr<IXMLMsubtype> sub = XMLCast<IXMLMsubtype>(copy);
  copy.reset();
  EXPECT_EQ(sub->Get_Mi()->Text(), "x");
  EXPECT_EQ(sub->XML(), "<msub><mi>x</mi></msub>");
}

TEST(XMLCloneNode, CopiesOfAttributesAndTextStandAlone)
{
  std::shared_ptr<IXMLMsubtype> sub = BindMsub("<msub id=\"a\">text</msub>");
  std::shared_ptr<TXMLNode> attribute = sub->AttributeNodes()->Nodes("id")->CloneNode(true);
  attribute->SetText("b");
  EXPECT_EQ(attribute->NodeName(), "id");
  EXPECT_EQ(attribute->ParentNode(), nullptr);
  EXPECT_EQ(sub->Get_Id(), "a");

  std::shared_ptr<TXMLNode> text = sub->ChildNodes()->Nodes(0)->CloneNode(false);
  EXPECT_EQ(text->NodeType(), TNodeType::ntText);
  EXPECT_EQ(text->Text(), "text");
  EXPECT_EQ(text->ParentNode(), nullptr);
}

TEST(XMLCloneNode, AddChildTakesTheRegisteredClassAndThePrefix)
{
  std::shared_ptr<IXMLMsubtype> sub = BindMsub("<msub><mi>x</mi></msub>");
  // Always a new element, also when one of the tag exists.
  std::shared_ptr<TXMLNode> mi = sub->AddChild("mi");
  EXPECT_EQ(ClassOf(mi), "TXMLMitype");
  EXPECT_EQ(mi->ParentNode(), sub);
  EXPECT_EQ(ClassOf(sub->AddChild("unknown")), "TXMLNode");
  EXPECT_EQ(sub->XML(), "<msub><mi>x</mi><mi/><unknown/></msub>");
  EXPECT_EQ(sub->ChildNodes()->Count(), 3);
  EXPECT_EQ(sub->Get_Mi()->Text(), "x");

  std::shared_ptr<IXMLMsubtype> prefixed =
    BindMsub("<m:msub xmlns:m=\"http://www.w3.org/1998/Math/MathML\"/>");
  std::shared_ptr<TXMLNode> mo = prefixed->AddChild("mo");
  EXPECT_EQ(mo->NodeName(), "m:mo");
  EXPECT_EQ(mo->NamespaceURI(), kMathNS);
  EXPECT_EQ(ClassOf(mo), "TXMLMotype");
}

TEST(XMLCloneNode, AddChildRefusedWhereNoChildCanBeAdded)
{
  std::shared_ptr<IXMLMsubtype> locked = BindMsub("<msub id=\"a\"/>");
  locked->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { locked->AddChild("mi"); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_EQ(locked->XML(), "<msub id=\"a\"/>");

  std::shared_ptr<IXMLMsubtype> sub = BindMsub("<msub id=\"a\"/>");
  std::shared_ptr<TXMLNode> attribute = sub->AttributeNodes()->Nodes("id");
  EXPECT_THROW(attribute->AddChild("mi"), EXMLDocError);
  EXPECT_EQ(sub->XML(), "<msub id=\"a\"/>");
}

TEST(XMLCloneNode, EveryNodeAnswersTheAccessInterface)
{
  std::shared_ptr<IXMLMsubtype> sub = BindMsub("<msub><mi>x</mi><!--c--></msub>");
  for (const std::shared_ptr<TXMLNode>& node :
       {std::shared_ptr<TXMLNode>(sub), std::shared_ptr<TXMLNode>(sub->Get_Mi()), sub->ChildNodes()->Nodes(1)})
  {
    std::shared_ptr<IXMLNodeAccess> access = XMLCast<IXMLNodeAccess>(node);
    EXPECT_EQ(access.get(), node.get());
  }
  // And through it the node's own interface is reached again.
  EXPECT_EQ(XMLCast<IXMLMsubtype>(XMLCast<IXMLNodeAccess>(sub)), sub);
}

} // namespace
