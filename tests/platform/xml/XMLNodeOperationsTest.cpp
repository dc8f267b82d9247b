// The general node operations every binding offers besides its own
// accessors: attributes by name and namespace, child values, namespaces,
// siblings, the list an item belongs to, normalising and resyncing.
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <vector>

namespace
{

// Drives node wrappers over small documents and checks what they answer, what they leave in the
// DOM and what they raise. A test binds a literal with BindTestRoot, takes the root or one of its
// typed children, calls the general operations on it, then compares returned values, serialised
// XML or wrapper addresses. Within a test the steps often build on each other, so the order of
// edits and checks matters. Options passed at binding decide how absent attributes and children
// behave. This text, shared by several tests, has a prefixed twin of an unprefixed attribute, an
// empty attribute and a comment between two elements.
constexpr const char* kDoc = "<r xmlns:x=\"urn:x\" xmlns:y=\"urn:y\">"
                             "<extra id=\"e\" x:id=\"ex\" y:k=\"\" plain=\"p\"><technique/><!--c--><technique/></extra>"
                             "</r>";

TEST(XMLNodeOperations, AttributesByNameAndNamespace)
{
  struct TCase
  {
    const char* Local;
    const char* Namespace;
    // Has is kept apart from Value because a null value is ambiguous: y:k exists but is empty, so
    // it gives true with nullopt, while an absent attribute gives false with nullopt.
    bool Has;
    TXMLNodeValue Value;
  };
  // The namespace is matched without regard to case, so URN:X finds x:id. An unprefixed attribute
  // is in no namespace: "plain" is not found under urn:x. The lookup for "x" shows that the
  // declaration xmlns:x does not count as an attribute with the local name x.
  const TCase cases[] = {
    {"id", "", true, std::string("e")},   {"id", "urn:x", true, std::string("ex")}, {"id", "URN:X", true, std::string("ex")},
    {"id", "urn:y", false, std::nullopt}, {"k", "urn:y", true, std::nullopt},       {"plain", "urn:x", false, std::nullopt},
    {"x", "", false, std::nullopt},       {"missing", "", false, std::nullopt},
  };
  std::shared_ptr<TTestExtra> extra = BindTestRoot(kDoc)->Get_Extra();
  // Taken before any read and compared after them, this text shows that lookups, including failed
  // ones, add nothing to the document.
  const std::string before = extra->OwnerDocument()->XML();
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(std::string(c.Local) + " in " + c.Namespace);
    EXPECT_EQ(extra->HasAttribute(c.Local, c.Namespace), c.Has);
    EXPECT_EQ(extra->GetAttributeNS(c.Local, c.Namespace), c.Value);
  }
  // By name: the qualified name first, then the local one; never created.
  EXPECT_EQ(extra->GetAttribute("id"), TXMLNodeValue("e"));
  EXPECT_EQ(extra->GetAttribute("x:id"), TXMLNodeValue("ex"));
  // Found through its local name as y:k, whose empty text reads as null here.
  EXPECT_EQ(extra->GetAttribute("k"), std::nullopt);
  EXPECT_EQ(extra->GetAttribute("missing"), std::nullopt);
  // As a view: the attribute HasAttribute finds, the empty text kept.
  for (const char* name : {"id", "x:id", "k", "y:k", "plain", "missing", "x", "xmlns:x"})
  {
    SCOPED_TRACE(name);
    const std::optional<std::string_view> view = extra->AttributeView(name);
    EXPECT_EQ(view.has_value(), extra->HasAttribute(name));
    // Both sides fold null into the empty text, since the two calls differ on y:k: the view holds
    // "" where GetAttribute gives null. The presence check above keeps the folding from hiding a
    // missing view.
    EXPECT_EQ(std::string(view.value_or("")), extra->GetAttribute(name).value_or(""));
  }
  EXPECT_EQ(extra->AttributeView("k"), std::string_view(""));
  EXPECT_EQ(extra->OwnerDocument()->XML(), before);
  // The qualified name wins also after a prefixed attribute of that local
  // name; a namespace declaration is no attribute of its prefix's name.
  std::shared_ptr<TTestExtra> later =
    BindTestRoot("<r xmlns:x=\"urn:x\"><extra x:id=\"ex\" xmlns:k=\"urn:k\" id=\"e\"/></r>")->Get_Extra();
  EXPECT_EQ(later->GetAttribute("id"), TXMLNodeValue("e"));
  EXPECT_EQ(later->GetAttribute("k"), std::nullopt);
  // Several names in one pass: each as AttributeView reads it alone.
  const std::string_view names[] = {"id", "x:id", "k", "y:k", "plain", "missing", "xmlns:k", "id"};
  // All found, the last one at the last attribute.
  const std::string_view found[] = {"plain", "x:id"};
  using TNames = std::span<const std::string_view>;
  for (const TNames set : {TNames(names), TNames(found)})
    for (const std::shared_ptr<TTestExtra>& element : {extra, later})
    {
      // Sized for the longer set and made anew for each element, so no result carries over. The
      // span is cut to the number of names, 8 or 2.
      std::optional<std::string_view> views[std::size(names)];
      element->AttributeViews(set, std::span(views).first(set.size()));
      for (size_t i = 0; i < set.size(); ++i)
        EXPECT_EQ(views[i], element->AttributeView(set[i])) << set[i];
    }
  std::optional<std::string_view> tooMany[TXMLNode::kMaxAttributeViews + 1];
  const std::vector<std::string_view> manyNames(std::size(tooMany), "id");
  // Names and slots are equal in number here, one above the limit, so the limit alone raises. The
  // next call stays within it but offers 2 slots for 8 names.
  EXPECT_THROW(extra->AttributeViews(manyNames, tooMany), EArgumentOutOfRangeException);
  EXPECT_THROW(extra->AttributeViews(names, std::span(tooMany).first(2)), EArgumentOutOfRangeException);

  // Without doAttrNull an absent attribute reads as the empty text.
  std::shared_ptr<TTestExtra> withoutNull = BindTestRoot(kDoc, doNodeAutoCreate)->Get_Extra();
  EXPECT_EQ(withoutNull->GetAttribute("missing"), TXMLNodeValue(""));
  EXPECT_EQ(withoutNull->GetAttributeNS("id", "urn:z"), TXMLNodeValue(""));
}

TEST(XMLNodeOperations, SetAttributeNSDeclaresThePrefixWhereNeeded)
{
  std::shared_ptr<TTestExtra> extra = BindTestRoot(kDoc)->Get_Extra();
  // x is already bound to urn:x on the root, so this overwrites the existing x:id. z is bound
  // nowhere and needs a declaration; the null value after it removes y:k.
  extra->SetAttributeNS("x:id", "urn:x", std::string("new"));
  extra->SetAttributeNS("z:a", "urn:z", std::string("1"));
  extra->SetAttributeNS("y:k", "urn:y", std::nullopt);
  extra->SetAttributeNS("b", "", std::string("2"));
  EXPECT_EQ(extra->GetAttributeNS("id", "urn:x"), TXMLNodeValue("new"));
  EXPECT_EQ(extra->GetAttributeNS("a", "urn:z"), TXMLNodeValue("1"));
  EXPECT_FALSE(extra->HasAttribute("k", "urn:y"));
  EXPECT_EQ(extra->GetAttribute("b"), TXMLNodeValue("2"));
  // A prefix bound otherwise in scope is redeclared on the element.
  extra->SetAttributeNS("x:c", "urn:other", std::string("3"));
  EXPECT_EQ(extra->GetAttributeNS("c", "urn:other"), TXMLNodeValue("3"));
  // The redeclaration takes the older x:id along: its name and text stay, but x now resolves to
  // urn:other on this element, so the attribute is found there and no longer under urn:x.
  EXPECT_FALSE(extra->HasAttribute("id", "urn:x"));
  EXPECT_EQ(extra->GetAttributeNS("id", "urn:other"), TXMLNodeValue("new"));
  // The expected literal is split after \xA4 because the f that follows is a hex digit and would
  // otherwise be read as part of the escape.
  EXPECT_EQ(MessageOf([&] { extra->SetAttributeNS("d", "urn:x", std::string("4")); }),
            "Attribut \"d\" ohne Pr\xC3\xA4" "fix kann keinen Namensraum haben");
  // The refusal comes before any change: no attribute is left behind.
  EXPECT_FALSE(extra->HasAttribute("d"));
}

TEST(XMLNodeOperations, ChildValuesByNameAndIndex)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><title>t</title><scale>2</scale><empty/></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  EXPECT_EQ(extra->GetChildValue("title"), TXMLNodeValue("t"));
  EXPECT_EQ(extra->GetChildValue(1), TXMLNodeValue("2"));
  EXPECT_EQ(extra->GetChildValue("empty"), std::nullopt);
  extra->SetChildValue("title", std::string("u"));
  // Null empties the child but keeps the element, so the positions of its siblings do not move.
  extra->SetChildValue(1, std::nullopt);
  // An absent child is created, as the lookup by name does.
  extra->SetChildValue("note", std::string("n"));
  // The emptied scale and the merely read empty both print as a tag pair instead of a self-closing
  // tag, so reading a child's value can alter how it is serialised.
  EXPECT_EQ(extra->XML(), "<extra><title>u</title><scale></scale><empty></empty><note>n</note></extra>");
  // Unlike a name, an index past the end creates nothing and raises; there are four children by
  // now.
  EXPECT_THROW(extra->GetChildValue(9), EListError);
  // Bound without doNodeAutoCreate, a lookup of a missing name raises instead of creating the
  // child.
  std::shared_ptr<TTestExtra> strict = BindTestRoot("<r><extra/></r>", doAttrNull)->Get_Extra();
  EXPECT_EQ(MessageOf([&] { strict->GetChildValue("title"); }), "Knoten \"title\" nicht gefunden");
}

TEST(XMLNodeOperations, TextElementsAndDOMNodes)
{
  std::shared_ptr<TTestRoot> root =
    BindTestRoot("<r><extra a=\"1\"><title>t</title><code><![CDATA[x]]></code><empty/><mixed>a<b/></mixed></extra></r>");
  std::shared_ptr<TXMLNodeList> children = root->Get_Extra()->ChildNodes();
  // A text element holds text or CDATA and no element: title and code qualify, while empty has no
  // content and mixed also holds b. A text node itself is not one either.
  EXPECT_TRUE(children->Nodes(0)->GetIsTextElement());
  EXPECT_TRUE(children->Nodes(1)->GetIsTextElement());
  EXPECT_FALSE(children->Nodes(2)->GetIsTextElement());
  EXPECT_FALSE(children->Nodes(3)->GetIsTextElement());
  EXPECT_FALSE(children->Nodes(0)->ChildNodes()->Nodes(0)->GetIsTextElement());

  const TXMLDOMNode element = children->Nodes(0)->GetDOMNode();
  EXPECT_STREQ(pugi::xml_node(element.Node).name(), "title");
  EXPECT_EQ(element.Attribute, nullptr);
  // For an attribute both handles are set, Node being the element that carries it; for an element
  // Attribute is null.
  const TXMLDOMNode attribute = root->Get_Extra()->AttributeNodes()->Nodes("a")->GetDOMNode();
  EXPECT_STREQ(pugi::xml_attribute(attribute.Attribute).value(), "1");
  EXPECT_STREQ(pugi::xml_node(attribute.Node).name(), "extra");
}

TEST(XMLNodeOperations, NamespacesInScope)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r xmlns=\"urn:d\" xmlns:x=\"urn:x\"><extra xmlns:x=\"urn:x2\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  struct TCase
  {
    const char* TagOrPrefix;
    const char* URI;
  };
  // The nearest declaration wins, so x gives urn:x2 and not the root's urn:x. A full tag is cut to
  // its prefix, the empty prefix asks for the default namespace, and an unbound prefix gives the
  // empty text. xml is bound without being declared.
  for (const TCase& c : std::initializer_list<TCase>{{"x", "urn:x2"}, {"x:tag", "urn:x2"}, {"", "urn:d"}, {"q", ""},
                                                     {"xml", "http://www.w3.org/XML/1998/namespace"}})
    EXPECT_EQ(extra->FindNamespaceURI(c.TagOrPrefix), c.URI) << c.TagOrPrefix;
  EXPECT_EQ(root->FindNamespaceURI("x"), "urn:x");

  // The nearest declaration of a URI, as its attribute node.
  std::shared_ptr<TXMLNode> decl = extra->FindNamespaceDecl("urn:x2");
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->NodeName(), "xmlns:x");
  EXPECT_EQ(extra->FindNamespaceDecl("urn:d")->NodeName(), "xmlns");
  EXPECT_EQ(extra->FindNamespaceDecl("urn:none"), nullptr);

  extra->DeclareNamespace("n", "urn:n");
  // Shadows the default namespace urn:d inherited from the root; both declarations land on this
  // element, after the one it had.
  extra->DeclareNamespace("", "urn:e");
  EXPECT_EQ(extra->FindNamespaceURI("n"), "urn:n");
  EXPECT_EQ(extra->FindNamespaceURI(""), "urn:e");
  EXPECT_EQ(extra->XML(), "<extra xmlns:x=\"urn:x2\" xmlns:n=\"urn:n\" xmlns=\"urn:e\"/>");
}

TEST(XMLNodeOperations, AddChildInANamespace)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<c:r xmlns:c=\"urn:c\"><c:extra/></c:r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  struct TCase
  {
    const char* Tag;
    const char* Namespace;
    const char* Class;
    const char* XML;
  };
  // The class depends on namespace as well as local name: o:technique lies outside the parent's
  // namespace and gets the plain TXMLNode. It also needs its own declaration, while c is already
  // in scope from the root.
  const TCase cases[] = {
    {"c:technique", "urn:c", "TTestTechnique", "<c:technique/>"},
    // Unprefixed, it is in no namespace and so counts in its parent's.
    {"technique", "urn:c", "TTestTechnique", "<technique/>"},
    {"o:technique", "urn:o", "TXMLNode", "<o:technique xmlns:o=\"urn:o\"/>"},
    {"asset", "", "TTestAsset", "<asset/>"},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Tag);
    std::shared_ptr<TXMLNode> child = extra->AddChild(c.Tag, c.Namespace);
    EXPECT_EQ(std::string(child->NodeClass().Name), c.Class);
    EXPECT_EQ(child->XML(), c.XML);
    EXPECT_EQ(child->ParentNode().get(), extra.get());
    EXPECT_EQ(extra->ChildNodes()->Nodes(extra->ChildNodes()->Count() - 1).get(), child.get());
  }
  // Counts c:technique and the unprefixed one; o:technique shares only the local name.
  EXPECT_EQ(extra->Get_Technique()->Count(), 2);
}

TEST(XMLNodeOperations, SiblingsAndTheirCollection)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot(kDoc);
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TXMLNode> first = extra->ChildNodes()->Nodes(0);
  std::shared_ptr<TXMLNode> comment = first->NextSibling();
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->NodeType(), TNodeType::ntComment);
  std::shared_ptr<TXMLNode> second = comment->NextSibling();
  // Sibling steps visit the comment, the typed list skips it: child 2 is technique 1.
  EXPECT_EQ(second.get(), extra->Get_Technique()->Get_Item(1).get());
  EXPECT_EQ(second->NextSibling(), nullptr);
  EXPECT_EQ(second->PreviousSibling().get(), comment.get());
  EXPECT_EQ(first->PreviousSibling(), nullptr);
  EXPECT_EQ(root->NextSibling(), nullptr);
  // Attributes have no siblings, although this one is followed by others on the same element.
  EXPECT_EQ(extra->AttributeNodes()->Nodes(0)->NextSibling(), nullptr);

  // An item answers the list that holds it; other nodes none.
  EXPECT_EQ(first->GetCollection().get(), extra->Get_Technique().get());
  EXPECT_EQ(extra->GetCollection().get(), root->Get_Extras().get());
  EXPECT_EQ(comment->GetCollection(), nullptr);
  EXPECT_EQ(root->GetCollection(), nullptr);
  std::shared_ptr<TTestAccessor> accessor = BindTestRoot("<r><accessor><param/></accessor></r>")->Get_Accessor();
  // The accessor element is itself the list of its param children, so the collection is the
  // parent's own wrapper.
  EXPECT_EQ(accessor->Get_Param(0)->GetCollection().get(), accessor.get());
}

TEST(XMLNodeOperations, NormalizeMergesAndDropsText)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra><title>a</title></extra></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  std::shared_ptr<TXMLNode> title = extra->ChildNodes()->Nodes(0);
  std::shared_ptr<TXMLNode> text = title->ChildNodes()->Nodes(0);
  // Split text as edits leave it: adjacent and empty text nodes.
  pugi::xml_node dom(title->GetDOMNode().Node);
  // These edits go to the DOM directly, past the wrappers, which is why Resync follows. Title then
  // holds a, b, an empty text and the CDATA c, four in all; extra holds title and an empty text.
  dom.append_child(pugi::node_pcdata).set_value("b");
  dom.append_child(pugi::node_pcdata);
  dom.append_child(pugi::node_cdata).set_value("c");
  pugi::xml_node(extra->GetDOMNode().Node).append_child(pugi::node_pcdata);
  extra->Resync();
  EXPECT_EQ(title->ChildNodes()->Count(), 4);
  EXPECT_EQ(extra->ChildNodes()->Count(), 2);

  // Must be fetched before Normalize, which takes this node, the text b, out of the tree.
  std::shared_ptr<TXMLNode> dropped = title->ChildNodes()->Nodes(1);
  extra->Normalize();
  EXPECT_EQ(extra->XML(), "<extra><title>ab<![CDATA[c]]></title></extra>");
  // The first text node absorbs its neighbour and the empty one goes, while CDATA is not merged
  // with plain text: ab and c remain. The wrapper taken for a at the start now reads ab.
  EXPECT_EQ(title->ChildNodes()->Count(), 2);
  EXPECT_EQ(extra->ChildNodes()->Count(), 1);
  EXPECT_EQ(text->Text(), "ab");
  // A merged node's handle stays valid, outside the tree.
  EXPECT_EQ(dropped->Text(), "b");
  EXPECT_EQ(dropped->ParentNode(), nullptr);

  extra->SetReadOnly(true);
  // Nothing is left to merge at this point, so the read-only state alone is enough to raise.
  EXPECT_THROW(extra->Normalize(), EXMLDocError);
}

} // namespace
