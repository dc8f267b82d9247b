// The node model: typed values of raw texts, attributes, namespaces and the
// child list.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace
{

// Kind and text are checked apart because the text alone can hide a wrong kind: "-5" prints the
// same as an Integer and as a String.
struct TTypedCase
{
  const char* Text;
  TValueKind Kind;
  const char* Shown; // TValue::ToString of the result
};

TEST(VqXmlNodes, StringToValueGivesFiveKinds)
{
  // The rows mark the edges of the conversion. Leading zeros go ("007" gives 7) and a "0x" prefix
  // is read as hexadecimal ("0x10" gives 16). 2147483648 is one more than the largest 32-bit
  // integer and falls back to String, not Float. An exponent or a comma also keeps a text a
  // String, and the letter case of "TRUE" does not matter.
  const TTypedCase cases[] = {
    {"", TValueKind::Empty, "(empty)"},
    {"007", TValueKind::Integer, "7"},
    {"0x10", TValueKind::Integer, "16"},
    {"-5", TValueKind::Integer, "-5"},
    {".5", TValueKind::Float, "0.5"},
    {"1.5", TValueKind::Float, "1.5"},
    {"1,5", TValueKind::String, "1,5"},
    {"1e5", TValueKind::String, "1e5"},
    {"2147483648", TValueKind::String, "2147483648"},
    {"TRUE", TValueKind::Boolean, "True"},
    {"false", TValueKind::Boolean, "False"},
    {"Tx", TValueKind::String, "Tx"},
    {"+", TValueKind::String, "+"},
  };
  // One document serves all rows; StringToValue needs no loaded content.
  TVq_XmlDocument document;
  for (const TTypedCase& c : cases)
  {
    const TValue value = document.StringToValue(c.Text);
    EXPECT_EQ(value.Kind(), c.Kind) << c.Text;
    EXPECT_EQ(value.ToString(), c.Shown) << c.Text;
  }
}

// GoogleTest builds a new fixture for each test, so attributes written by one test are not seen by
// the next.
class VqXmlTypedAccess : public ::testing::Test
{
protected:
  void Raw(const char* key, const char* text) { Element->setAttributeRaw(key, text); }

  // Must stay declared before Element: members are initialised in declaration order, and Element's
  // initialiser passes this document to Create.
  TVq_XmlDocument Document;
  // Created with a null parent, so it has no ancestors and is not the document's root.
  TVq_XmlElement* Element = TVq_XmlElement::Create(Document, nullptr, "", "e");
};

// attribute() converts the stored text when it is read and shows the result's ToString, while
// attribute_raw() gives the stored characters. So "1.0" reads as "1" through the first and as
// "1.0" through the second. A stored empty text reads as "(empty)" and a missing key as "", which
// keeps the two cases apart.
TEST_F(VqXmlTypedAccess, AttributeShowsTheTypedValue)
{
  Raw("empty", "");
  Raw("int", "007");
  Raw("bool", "TRUE");
  Raw("text", "Tx");
  Raw("real", "1.0");
  EXPECT_EQ(Element->attribute("empty"), "(empty)");
  EXPECT_EQ(Element->attribute("int"), "7");
  EXPECT_EQ(Element->attribute("bool"), "True");
  EXPECT_EQ(Element->attribute("text"), "Tx");
  EXPECT_EQ(Element->attribute("real"), "1");
  EXPECT_EQ(Element->attribute_raw("real"), "1.0");
  EXPECT_EQ(Element->attribute("missing"), "");
}

// setAttribute stores the text of the converted value, not the text it was given: "1.50" becomes
// the Float 1.5 and is stored as "1.5". An empty argument therefore ends up as the seven
// characters "(empty)", so storing a truly empty text takes setAttributeRaw. addAttribute does not
// convert, which is why "e" and "e2" differ for the same input.
TEST_F(VqXmlTypedAccess, WritingThroughTheTypedViewNormalisesTheText)
{
  Element->setAttribute("a", "");
  Element->setAttributeRaw("b", "");
  Element->setAttribute("c", "1.50");
  Element->setAttribute("d", "true");
  Element->addAttribute("e", "1.0");
  Element->setAttribute("e2", "1.0");
  EXPECT_EQ(Element->attribute_raw("a"), "(empty)");
  EXPECT_EQ(Element->attribute_raw("b"), "");
  EXPECT_EQ(Element->attribute_raw("c"), "1.5");
  EXPECT_EQ(Element->attribute_raw("d"), "True");
  EXPECT_EQ(Element->attribute_raw("e"), "1.0");
  EXPECT_EQ(Element->attribute_raw("e2"), "1");
  // A new key "p:n:rest" keeps the prefix and the name between the colons.
  Element->setAttribute("p:n:rest", "x");
  EXPECT_EQ(Element->attribute_raw("p:n"), "x");
}

// The type of the second argument picks the conversion, and the overloads differ in how they fail.
// The int32_t, float and string ones raise EInvalidCast on a value of the wrong kind, while the
// double one returns false.
TEST_F(VqXmlTypedAccess, GetAttributeConvertsOrRaises)
{
  Raw("comma", "1,5");
  Raw("int", "7");
  Raw("bool", "false");
  // Starts at a value no row expects, so a call that reported success without writing would show.
  double real = -1;
  // The Double conversion accepts a comma as the decimal sign, although StringToValue leaves "1,5"
  // a String.
  EXPECT_TRUE(Element->getAttribute("comma", real));
  EXPECT_DOUBLE_EQ(real, 1.5);
  int32_t integer = -1;
  EXPECT_THROW(Element->getAttribute("comma", integer), EInvalidCast);
  EXPECT_TRUE(Element->getAttribute("int", integer));
  EXPECT_EQ(integer, 7);
  float single = 0;
  EXPECT_TRUE(Element->getAttribute("int", single));
  EXPECT_EQ(single, 7.0f);
  EXPECT_THROW(Element->getAttribute("bool", single), EInvalidCast);
  std::string text;
  // An Integer is not formatted into a string: this overload raises for "7" even though the
  // attribute is stored as text.
  EXPECT_THROW(Element->getAttribute("int", text), EInvalidCast);
  bool flag = true;
  EXPECT_TRUE(Element->getAttribute("bool", flag));
  EXPECT_FALSE(flag);
  // A Boolean is no Double: false, and the value is left alone.
  real = 3;
  EXPECT_FALSE(Element->getAttribute("bool", real));
  EXPECT_EQ(real, 3);
}

// Each target starts with something other than its empty value, so the checks below prove that a
// missing attribute overwrites it. This differs from a failed Double conversion, which also
// returns false but leaves the target alone; a caller can't rely on an old value surviving a false
// result.
TEST_F(VqXmlTypedAccess, MissingAttributeGivesFalseAndEmptyValues)
{
  TValue value = TValue(1);
  std::string text = "x";
  int32_t integer = 1;
  bool flag = true;
  double real = 1;
  float single = 1;
  EXPECT_FALSE(Element->getAttribute("m", value));
  EXPECT_FALSE(Element->getAttribute("m", text));
  EXPECT_FALSE(Element->getAttribute("m", integer));
  EXPECT_FALSE(Element->getAttribute("m", flag));
  EXPECT_FALSE(Element->getAttribute("m", real));
  EXPECT_FALSE(Element->getAttribute("m", single));
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(text, "");
  EXPECT_EQ(integer, 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(real, 0);
  EXPECT_EQ(single, 0);
}

// The float 0.1f widens to a double near 0.10000000149011612, and fifteen significant digits of
// that give 0.100000001490116. Exponents are written with a capital E and without a plus sign or
// padding zeros.
TEST_F(VqXmlTypedAccess, SetValueWritesFloatsWithFifteenDigits)
{
  const std::pair<TValue, const char*> cases[] = {
    {TValue(0.1f), "0.100000001490116"},
    {TValue(1E20), "1E20"},
    {TValue(1E-5), "1E-5"},
    {TValue(1.5), "1.5"},
    {TValue(true), "True"},
    {TValue(), "(empty)"},
  };
  // The rows share one element, so each setValue must replace the text of the row before and not
  // add to it.
  for (const auto& [value, text] : cases)
  {
    Element->setValue(value);
    EXPECT_EQ(Element->getRawValue(), text);
  }
}

TEST(VqXmlNodes, NewElementHasNothingAndRemoveLeavesItsArgument)
{
  TVq_XmlDocument document;
  TVq_XmlElement* element = TVq_XmlElement::Create(document, nullptr, "", "e");
  TVq_XmlElement* other = TVq_XmlElement::Create(document, nullptr, "", "o");
  // The child list and both dictionaries are null, not empty, until something is added. Callers
  // must test the pointer before they use it; find and remove cope with the null list themselves.
  EXPECT_EQ(element->nodes(), nullptr);
  EXPECT_EQ(element->attributes(), nullptr);
  EXPECT_EQ(element->namespaces(), nullptr);
  EXPECT_EQ(element->find("o"), nullptr);
  // Removing a node that is not a child does nothing: no exception, and the argument can still be
  // read.
  element->remove(other);
  EXPECT_EQ(other->name(), "o");
  EXPECT_EQ(element->nodes(), nullptr);
}

// Create links a node into its parent's child list, so no separate add is needed. The tree built
// here is top holding a and b, with deep below b.
TEST(VqXmlNodes, ChildrenFindRemoveAndClear)
{
  TVq_XmlDocument document;
  TVq_XmlElement* top = TVq_XmlElement::Create(document, nullptr, "", "top");
  TVq_XmlElement* a = TVq_XmlElement::Create(document, top, "", "a");
  // The prefix "p" is declared nowhere; Create accepts it all the same, unlike the parser, which
  // refuses an undeclared prefix.
  TVq_XmlElement* b = TVq_XmlElement::Create(document, top, "p", "b");
  TVq_XmlElement* deep = TVq_XmlElement::Create(document, b, "", "deep");
  ASSERT_NE(top->nodes(), nullptr);
  EXPECT_EQ(top->nodes()->size(), 2u);
  EXPECT_EQ(top->find("b"), b); // the namespace is not looked at
  // Without a name, find gives the first child of the asked type, here a, in the order of
  // creation.
  EXPECT_EQ(top->find<TVq_XmlElement>(), a);
  EXPECT_EQ(deep->searchUpwardsForNode("top"), top);
  // The upward search begins at the parent, so a node never finds itself by its own name.
  EXPECT_EQ(deep->searchUpwardsForNode("deep"), nullptr);
  top->remove(a);
  EXPECT_EQ(top->nodes()->size(), 1u);
  EXPECT_EQ(a->parent(), nullptr); // detached, still usable
  // clear drops the children of top but does not take their own subtrees apart: deep still has b
  // as its parent. The list itself goes back to null, as on a new element.
  top->clear();
  EXPECT_EQ(top->nodes(), nullptr);
  EXPECT_EQ(deep->parent(), b);
}

// A namespace is an attribute as well, so one declaration is stored under its prefix in two
// dictionaries. Removing it through either one must empty both; otherwise defined() and the
// attribute lookup would disagree. The first half removes through the attributes, the second
// through the namespaces.
TEST(VqXmlNodes, NamespacesAreDefinedByAncestorsAndLiveInBothDictionaries)
{
  TVq_XmlDocument document;
  TVq_XmlElement* top = TVq_XmlElement::Create(document, nullptr, "", "top");
  TVq_XmlElement* child = TVq_XmlElement::Create(document, top, "", "child");
  TVq_XmlNamespace* ns = TVq_XmlNamespace::Create(document, top, "", "p");
  // defined() walks up through the ancestors: child declares nothing itself, and the answer comes
  // from top.
  EXPECT_TRUE(child->defined("p"));
  EXPECT_FALSE(child->defined("q"));
  EXPECT_EQ(top->getNamespace("p"), ns);
  EXPECT_EQ(top->attributes()->Find("p"), ns);
  top->removeAttribute(ns);
  EXPECT_EQ(top->getNamespace("p"), nullptr);
  EXPECT_FALSE(child->defined("p"));

  // The same prefix can be declared again after its removal, which also shows that no stale entry
  // was left behind.
  TVq_XmlNamespace* again = TVq_XmlNamespace::Create(document, top, "", "p");
  top->clearNamespaces();
  EXPECT_EQ(top->namespaces(), nullptr);
  EXPECT_EQ(top->attributes()->Find("p"), nullptr);
  EXPECT_TRUE(again->defined("p")); // a declaration answers for its own prefix
}

TEST(VqXmlNodes, QualifiedNameAndReplacedAttributes)
{
  TVq_XmlDocument document;
  // The colon arrives inside the name with an empty prefix. The qualified name is then the name
  // alone, with no second colon in front.
  TVq_XmlElement* element = TVq_XmlElement::Create(document, nullptr, "", "a:b");
  EXPECT_EQ(element->getQualifiedName(), "a:b");
  TVq_XmlAttribute* first = TVq_XmlAttribute::Create(document, element, "", "x");
  // An attribute with an existing key takes the place of the old one, so the count stays at 1 and
  // Find gives the later node.
  TVq_XmlAttribute* second = TVq_XmlAttribute::Create(document, element, "", "x");
  EXPECT_EQ(element->attributes()->Count(), 1);
  EXPECT_EQ(element->attributes()->Find("x"), second);
  EXPECT_EQ(first->name(), "x"); // replaced, still a valid node
}

TEST(VqXmlNodes, ManyAttributesStayInOrderAndFindable)
{
  TVq_XmlDocument document;
  TVq_XmlElement* element = TVq_XmlElement::Create(document, nullptr, "", "e");
  for (int i = 0; i < 40; ++i)
    element->addAttribute("a" + std::to_string(i), i);
  // Removing from the middle moves the later entries up by one place, so lookups by name must
  // still reach them: a39 has to be found at its new place.
  element->removeAttribute(element->attributes()->Find("a3"));
  EXPECT_EQ(element->attributes()->Count(), 39);
  EXPECT_EQ(element->attribute("a39"), "39");
  EXPECT_EQ(element->attribute("a3"), "");
  // The entries left are a0, a1, a2, a4 and so on, so index 3 now holds a4.
  EXPECT_EQ(element->attributes()->begin()[3].first, "a4");
}

// A node only ever joins its own document: a node of another document
// would be read from freed memory once that document goes first.
struct TTwoDocuments
{
  TVq_XmlDocument Kept;
  TVq_XmlDocument Loaded;
  // Held through a pointer so that a test can destroy this document while Kept and Loaded live on.
  // It must come before Foreign, whose initialiser dereferences it.
  std::unique_ptr<TVq_XmlDocument> Other = std::make_unique<TVq_XmlDocument>();
  TVq_XmlElement* Root = TVq_XmlElement::Create(Kept, nullptr, "", "r");
  TVq_XmlElement* Child = TVq_XmlElement::Create(Kept, Root, "", "c");
  TVq_XmlElement* Foreign = TVq_XmlElement::Create(*Other, nullptr, "", "f");
  // A node a row made, if any.
  TVq_XmlNode* Made = nullptr;

  // Makes Root part of what Kept saves, so a change to the tree shows in the saved text.
  TTwoDocuments() { Kept.setRoot(Root); }
};

// One forbidden way of joining: Join must raise EArgumentException. Name labels the row both in
// failure output and in the test's own name.
struct TForeignCase
{
  const char* Name;
  std::function<void(TTwoDocuments&)> Join;
};

// GoogleTest prints parameters with this operator; without it a failing row would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const TForeignCase& c)
{
  return out << c.Name;
}

// The attribute and the namespace are created with a null parent in their own document, which is
// allowed, so the exception has to come from the join itself.
const TForeignCase ForeignCases[] = {
  {"add a child", [](TTwoDocuments& d) { d.Root->add(d.Foreign); }},
  {"add an attribute",
   [](TTwoDocuments& d) { d.Root->addAttribute(TVq_XmlAttribute::Create(*d.Other, nullptr, "", "a")); }},
  {"add a namespace",
   [](TTwoDocuments& d) { d.Root->addNamespace(TVq_XmlNamespace::Create(*d.Other, nullptr, "", "p")); }},
  {"set a parent", [](TTwoDocuments& d) { d.Child->setParent(d.Foreign); }},
  {"create under a parent", [](TTwoDocuments& d) { d.Made = TVq_XmlElement::Create(d.Kept, d.Foreign, "", "m"); }},
  {"set the root", [](TTwoDocuments& d) { d.Kept.setRoot(d.Foreign); }},
  {"a host supplies the node",
   [](TTwoDocuments& d) {
     // Offers the foreign element when the parser asks for the declaration's node. A null return
     // for the other kinds leaves the parser to create the node.
     d.Loaded.onCreateNode = [&d](TVq_XmlDocument&, TVq_StreamReader&, TVq_XmlNode*, const std::string&,
                                  const std::string&, TVq_XmlNodeKind kind) -> TVq_XmlNode* {
       return kind == vqDocument ? d.Foreign : nullptr;
     };
     d.Loaded.loadFromString("<?xml version=\"1.0\"?><a><b/></a>");
   }},
};

class VqXmlForeignNodes : public ::testing::TestWithParam<TForeignCase>
{
};

TEST_P(VqXmlForeignNodes, AreRefused)
{
  TTwoDocuments d;
  // Taken before the join, to prove that a refused call leaves no half-made change.
  const std::string kept = d.Kept.saveToString(false);
  EXPECT_THROW(GetParam().Join(d), EArgumentException);
  // Freed before the checks, so Foreign dangles from here on. Any link left behind by a refused
  // join would lead the saves and the upward searches below into freed memory.
  d.Other.reset();
  // Both documents are whole without the other one.
  EXPECT_EQ(d.Kept.saveToString(false), kept);
  // defined() follows parent links, so it would reach a foreign parent that a save, which goes
  // downwards, would not show.
  EXPECT_FALSE(d.Child->defined("p"));
  EXPECT_FALSE(d.Root->defined("p"));
  if (d.Made)
  {
    EXPECT_FALSE(d.Made->defined("p"));
  }
  // The handler can hand out Foreign, which is now dangling, so it is taken off before Loaded is
  // used again.
  d.Loaded.onCreateNode = nullptr;
  TVq_XmlDocument again;
  again.loadFromString(d.Loaded.saveToString(false));
  EXPECT_EQ(again.saveToString(false), d.Loaded.saveToString(false));
}

INSTANTIATE_TEST_SUITE_P(Joins, VqXmlForeignNodes, ::testing::ValuesIn(ForeignCases),
                         [](const auto& info) {
                           // GoogleTest does not accept spaces in a test name, so "add a child"
                           // becomes "add_a_child".
                           std::string name = info.param.Name;
                           for (char& c : name)
                             if (c == ' ')
                               c = '_';
                           return name;
                         });

}  // namespace

namespace
{
// Every call of the node model that copies from an argument, given the
// document's own text (a node's value, name or attribute, which live in
// the document): the document ends as it does when given an equal copy
// held elsewhere.
TEST(VqXmlNodes, ACopyFromInsideTheDocumentGivesWhatAnEqualCopyGives)
{
  // The value of b is escaped markup. Once parsed, its raw value reads <c x="2"><d/></c>, which
  // can itself be loaded as a document.
  const std::string source =
    "<?xml version=\"1.0\"?><a n=\"1\"><b>&lt;c x=&quot;2&quot;&gt;&lt;d/&gt;&lt;/c&gt;</b></a>";
  // The root is the declaration node, so the element a has to be looked up as its child.
  const auto top = [](TVq_XmlDocument& d) { return d.root()->asElement()->find("a"); };
  const auto text = [](TVq_XmlDocument& d) { return d.saveToString(false); };
  const struct
  {
    const char* Name;
    // Returns the saved document, with the argument taken from the document itself when the flag
    // is true and from a separate copy when it is false.
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a document loaded from one of its own values",
     [&](bool fromItself) {
       TVq_XmlDocument d;
       d.loadFromString(source);
       TVq_XmlElement* b = top(d)->find("b");
       const std::string copy(b->getRawValue());
       // In the first case the argument is a view of text held by b, a node of the very document
       // being loaded. The load must not read that view after it has let go of the old nodes.
       d.loadFromString(fromItself ? b->getRawValue() : std::string_view(copy));
       return text(d);
     }},
    {"a document loaded from the bytes of its own values",
     [&](bool fromItself) {
       TVq_XmlDocument d;
       d.loadFromString(source);
       const std::string_view raw = top(d)->find("b")->getRawValue();
       const TBytes bytes(raw.begin(), raw.end());
       const TBytes copy = bytes;
       d.loadFromBytes(fromItself ? bytes : copy);
       return text(d);
     }},
    {"a node's value, name and attribute set from its own",
     [&](bool fromItself) {
       TVq_XmlDocument d;
       d.loadFromString(source);
       TVq_XmlElement* a = top(d);
       TVq_XmlElement* b = a->find("b");
       // All three copies are taken before the first write, so the later steps compare against the
       // texts the document started with.
       const std::string value(b->getRawValue()), name(a->name()), attribute = a->attribute_raw("n");
       b->setRawValue(fromItself ? b->getRawValue() : std::string_view(value));
       b->setName(fromItself ? a->name() : std::string_view(name));
       a->setAttributeRaw("m", fromItself ? std::string_view(a->attribute_raw("n")) : std::string_view(attribute));
       return text(d);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // The two runs start from fresh documents, so the source of the argument is the one difference
    // between them.
    EXPECT_EQ(row.Run(true), row.Run(false));
  }
}
} // namespace

namespace
{
// A child holding its new parent, or a parent below its child, would make
// the tree endless (a save or an upward search would never end): refused
// with EArgumentException, the document as it was.
TEST(VqXmlNodes, AnElementAddedInsideItselfRaisesAndChangesNothing)
{
  // a holds b and b holds c, so c is the grandchild that the rows use to close a ring.
  const std::string source = "<?xml version=\"1.0\"?><a><b><c/></b></a>";
  const struct
  {
    const char* Name;
    // add and setParent make the same link from opposite ends, so both are tried with the element
    // itself and with a grandchild. For c.add(&a) the ring would be a, b, c and back to a.
    std::function<void(TVq_XmlElement& a, TVq_XmlElement& b, TVq_XmlElement& c)> Run;
  } rows[] = {
    {"an element added to itself", [](TVq_XmlElement&, TVq_XmlElement& b, TVq_XmlElement&) { b.add(&b); }},
    {"an element added to its grandchild", [](TVq_XmlElement& a, TVq_XmlElement&, TVq_XmlElement& c) { c.add(&a); }},
    {"an element's parent set to itself", [](TVq_XmlElement&, TVq_XmlElement& b, TVq_XmlElement&) { b.setParent(&b); }},
    {"an element's parent set to its grandchild",
     [](TVq_XmlElement& a, TVq_XmlElement&, TVq_XmlElement& c) { a.setParent(&c); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    TVq_XmlDocument d;
    d.loadFromString(source);
    TVq_XmlElement* a = d.root()->asElement()->find("a");
    TVq_XmlElement* b = a->find("b");
    TVq_XmlElement* c = b->find("c");
    const std::string before = d.saveToString(false);
    EXPECT_THROW(row.Run(*a, *b, *c), EArgumentException);
    EXPECT_EQ(d.saveToString(false), before);
    // The save checks the links downwards; this checks the links upwards, from c through b to a.
    EXPECT_EQ(c->searchUpwardsForNode("a"), a);
  }
}
} // namespace
