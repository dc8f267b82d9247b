// MathML content bindings: the vocabulary in both orders, the content
// containers and their families, values, creation on read, and formula
// documents bound all the way down from their "math".
#include "Documents.h"
#include "RoundTrip.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Annotation.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.CTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Logic.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MathTypes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/xml/XMLErrors.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace
{

// The address is used in two ways: spliced into the XML that tests bind, and compared with what
// NamespaceURI() returns. Prefix "m" is bound to it where a test needs a prefixed document.
constexpr const char* kMathNS = "http://www.w3.org/1998/Math/MathML";

// The document element bound directly as T.
template <class T>
std::shared_ptr<T> Bind(std::string_view xml, TXMLDocOptions options = 0)
{
  // Options are set before LoadFromXML, so they already hold when the text is read and the root is
  // bound. An argument of 0 means the document's own defaults stay in force, not an empty option
  // set; a test that wants other behaviour passes a nonzero value such as doAttrNull.
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  if (options)
    doc->SetOptions(options);
  doc->LoadFromXML(xml);
  // The binding is asked for by LocalName, so a root written as "m:list" is bound just like
  // "list". The local document pointer ends here, and callers go on using the returned node and
  // its OwnerDocument(), so they rely on the node alone to keep the document usable.
  return XMLCast<T>(doc->GetDocBinding(doc->DocumentElement()->LocalName(), T::ClassInfo));
}

// Reads the class the node really has at run time, whatever interface the caller holds it through.
// This lets tests tell a typed child from a plain one, whose class name is "TXMLNode".
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

// Throws instead of returning null, so a misspelled or unregistered class name ends the test with
// that name in the message, and callers may use the reference without checking it.
const TXMLBindingClassInfo& Info(std::string_view name)
{
  const TXMLBindingClassInfo* info = DAEBindingInfo(name);
  if (!info)
    throw std::runtime_error("no metadata for " + std::string(name));
  return *info;
}

// Gives the position of an operation in the whole interface. The first operation a binding
// declares stands at 43, so "Get_Base", first in TXMLCntype, yields 43 + 0. A missing operation
// yields -1, which is why tests of mere presence compare with 0. Converting to string_view makes
// the search compare characters, not pointers.
int Position(const TXMLBindingClassInfo& info, std::string_view operation)
{
  const auto it = std::find_if(info.Operations.begin(), info.Operations.end(),
                               [&](const char* op) { return operation == op; });
  return it == info.Operations.end() ? -1 : 43 + static_cast<int>(it - info.Operations.begin());
}

// Keeps the tags in registration order, which the order test depends on; duplicates are kept too,
// so the caller can detect them by comparing with the size of a set.
std::vector<std::string> Tags(const TXMLNodeClass& cls)
{
  std::vector<std::string> tags;
  for (size_t i = 0; i < cls.RegistrationCount; ++i)
    tags.push_back(cls.Registrations[i].Tag);
  return tags;
}

// The content containers of these bindings, each registering the vocabulary.
const char* const kContentContainers[] = {
  "TXMLCntype", "TXMLCitype", "TXMLCsymboltype", "TXMLListtype", "TXMLMatrixrowtype", "TXMLDomainofapplicationtype",
  "TXMLSettype", "TXMLLowlimittype", "TXMLUplimittype", "TXMLMomentabouttype", "TXMLApplytype", "TXMLIntervaltype",
  "TXMLConditiontype", "TXMLDeclaretype", "TXMLLambdatype", "TXMLBvartype", "TXMLDegreetype", "TXMLSemanticstype",
  "TXMLOtherwisetype", "TXMLPiecetype", "TXMLVectortype", "TXMLLogbasetype"};

TEST(DAESchemaMathML, VocabularyHoldsBothBlocksInEitherOrder)
{
  // The two classes stand for the two orders: "matrixrow" registers content tags first, "mrow"
  // presentation tags first. The sizes are asserted before the iterator arithmetic below, since
  // stepping back 27 entries is only valid on a list at least that long.
  const std::vector<std::string> contentFirst = Tags(*Info("TXMLMatrixrowtype").Class);
  const std::vector<std::string> presentationFirst = Tags(TXMLMrowtype::ClassInfo);
  ASSERT_EQ(contentFirst.size(), 166u);
  ASSERT_EQ(presentationFirst.size(), 166u);
  EXPECT_EQ(std::set<std::string>(contentFirst.begin(), contentFirst.end()).size(), 166u);
  // The presentation-first order is the content-first one with its last 27
  // entries moved to the front.
  std::vector<std::string> rotated(contentFirst.end() - 27, contentFirst.end());
  // With 166 entries the block moved to the front starts at index 139 (166 - 27), and the 139
  // content tags follow it. Comparing the whole vectors therefore fixes the order inside both
  // blocks as well as their sequence.
  rotated.insert(rotated.end(), contentFirst.begin(), contentFirst.end() - 27);
  EXPECT_EQ(presentationFirst, rotated);
  EXPECT_EQ(contentFirst.front(), "cn");
  EXPECT_EQ(presentationFirst.front(), "mi");

  // With five attributes each, "cn" stands at 48 in one and 75 in the other.
  EXPECT_EQ(Position(Info("TXMLMatrixrowtype"), "Get_Cn"), 48);
  // The attribute getters come before the child getters, so the first child getter is at 43 + 5 =
  // 48. In the presentation-first order 27 more getters stand ahead of "cn", giving 48 + 27 = 75.
  EXPECT_EQ(Position(Info("TXMLMrowtype"), "Get_Cn"), 75);

  // 87 classes: 81 tags with a class of their own, six families for the rest.
  std::map<std::string, int> tagsPerClass;
  const TXMLNodeClass& matrixrow = *Info("TXMLMatrixrowtype").Class;
  for (size_t i = 0; i < matrixrow.RegistrationCount; ++i)
    ++tagsPerClass[matrixrow.Registrations[i].Class->Name];
  EXPECT_EQ(tagsPerClass.size(), 87u);
  const std::map<std::string, int> families = {
    {"TXMLArithtype", 22},    {"TXMLFunctionstype", 5}, {"TXMLElementaryfunctionstype", 28},
    {"TXMLLogictype", 6},     {"TXMLConstanttype", 15}, {"TXMLRelationstype", 9}};
  // The sums close: the families hold 22 + 5 + 28 + 6 + 15 + 9 = 85 tags, and 85 + 81 = 166. With
  // 87 classes in total, 81 remaining tags can only mean that all six families are present and
  // each other class has exactly one tag.
  int own = 0;
  for (const auto& [cls, count] : tagsPerClass)
    if (families.count(cls))
      EXPECT_EQ(count, families.at(cls)) << cls;
    else
      own += count;
  EXPECT_EQ(own, 81);
}

TEST(DAESchemaMathML, ClassesHaveTheirStatedShape)
{
  struct Case
  {
    const char* Class;
    size_t Operations;
    size_t Registrations;
  };
  // The operation counts follow from the shape: a getter and a setter for each attribute and one
  // getter for each registered child. TXMLMatrixrowtype has 5 * 2 + 166 = 176, TXMLCntype 9 * 2 +
  // 167 = 185, the extra child being "sep", and TXMLPiecetype, without attributes, just 166. A new
  // attribute thus adds two operations, a new child one. TXMLPiecetypeList is a list and has only
  // its own three.
  const Case cases[] = {
    {"TXMLCntype", 185, 167},          {"TXMLCitype", 182, 166},         {"TXMLCsymboltype", 180, 166},
    {"TXMLListtype", 178, 166},        {"TXMLSettype", 178, 166},        {"TXMLIntervaltype", 178, 166},
    {"TXMLDeclaretype", 178, 166},     {"TXMLMatrixrowtype", 176, 166},  {"TXMLVectortype", 176, 166},
    {"TXMLLogbasetype", 176, 166},     {"TXMLApplytype", 176, 166},      {"TXMLLambdatype", 176, 166},
    {"TXMLBvartype", 176, 166},        {"TXMLDegreetype", 176, 166},     {"TXMLOtherwisetype", 176, 166},
    {"TXMLDomainofapplicationtype", 180, 166}, {"TXMLLowlimittype", 180, 166}, {"TXMLUplimittype", 180, 166},
    {"TXMLMomentabouttype", 180, 166}, {"TXMLSemanticstype", 182, 168},  {"TXMLConditiontype", 170, 166},
    {"TXMLPiecetype", 166, 166},       {"TXMLPiecewisetype", 12, 2},     {"TXMLAnnotationtype", 12, 0},
    {"TXMLAnnotationxmltype", 12, 0},  {"TXMLMatrixtype", 11, 1},        {"TXMLLogictype", 14, 0},
    {"TXMLArithtype", 14, 0},          {"TXMLDeterminanttype", 14, 0},   {"TXMLTendstotype", 16, 0},
    {"TXMLPiecetypeList", 3, 0},       {"TXMLSeptype", 0, 0},            {"TXMLNonetype", 0, 0},
  };
  for (const Case& c : cases)
  {
    const TXMLBindingClassInfo& info = Info(c.Class);
    EXPECT_EQ(info.Operations.size(), c.Operations) << c.Class;
    EXPECT_EQ(info.Registrations.size(), c.Registrations) << c.Class;
  }
  // Positions named for callers: the platform's operations take 0 to 42.
  const std::pair<const char*, std::map<std::string, int>> positions[] = {
    {"TXMLVectortype", {{"Get_Cn", 48}, {"Get_Logbase", 126}, {"Get_Apply", 177}}},
    {"TXMLPiecetype", {{"Get_And", 74}, {"Get_Piecewise", 178}}},
    {"TXMLPiecewisetype", {{"Get_Piece", 48}, {"Get_Otherwise", 49}}},
  };
  // The positions depend on what stands before them: "vector" has five attribute getters ahead of
  // its children, "piece" none. Adding an attribute or reordering registrations shifts the later
  // getters, and these checks then fail.
  for (const auto& [cls, ops] : positions)
    for (const auto& [op, position] : ops)
      EXPECT_EQ(Position(Info(cls), op), position) << cls << "." << op;
  // Names as written: no reserved-word suffix, "annotation-xml" spelled out.
  for (const char* op : {"Get_And", "Get_Set", "Get_In", "Get_Not", "Get_Or"})
    EXPECT_GE(Position(Info("TXMLApplytype"), op), 0) << op;
  EXPECT_GE(Position(Info("TXMLSemanticstype"), "Get_Annotation_xml"), 0);
  // "sep" follows the nine attribute getters and the 166 getters of the shared vocabulary, so it
  // stands at 218, with the nine setters after it.
  EXPECT_EQ(Position(Info("TXMLCntype"), "Get_Sep"), 43 + 9 + 166);
  EXPECT_EQ(Position(Info("TXMLCntype"), "Get_Base"), 43);
  EXPECT_EQ(Position(Info("TXMLCsymboltype"), "Get_DefinitionURL"), 44);
}

// The neighbour classes as the other units restate them: attributes in
// order with their types, and the order each container registers in.
TEST(DAESchemaMathML, AttributesAndOrdersMatchWhatNeighboursRely)
{
  // The order in these lists counts, because the vectors are compared element by element. "ops" is
  // the full set of seven; "common" is the same without the first two.
  const std::vector<std::string> ops = {"encoding", "definitionURL", "class", "style", "xref", "id", "href"};
  const std::vector<std::string> common = {"class", "style", "xref", "id", "href"};
  // The head is taken by value and extended, so the shared tails are never changed. For example,
  // with({"type"}, ops) gives eight names with "type" first, the order expected of TXMLCitype.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  std::map<std::string, std::vector<std::string>> expected;
  for (const char* c :
       {"Logic", "Card", "Cartesianproduct", "Diff", "Partialdiff", "Determinant", "Transpose", "Selector",
        "Vectorproduct", "Scalarproduct", "Outerproduct", "Divergence", "Grad", "Curl", "Laplacian", "Mean", "Sdev",
        "Prsubset", "Arith", "Functions", "Domainofapplication", "Elementaryfunctions", "Constant", "Union",
        "Intersect", "In", "Notin", "Subset", "Notsubset", "Notprsubset", "Setdiff", "Relations", "Int", "Limit",
        "Lowlimit", "Uplimit", "Variance", "Median", "Mode", "Moment", "Momentabout", "Inverse", "Csymbol",
        "Semantics"})
    expected[std::string("TXML") + c + "type"] = ops;
  for (const char* c : {"Logbase", "Vector", "Matrix", "Matrixrow", "Piecewise", "Apply", "Lambda", "Bvar", "Degree",
                        "Otherwise"})
    expected[std::string("TXML") + c + "type"] = common;
  expected["TXMLCntype"] = with({"base", "type"}, ops);
  expected["TXMLCitype"] = with({"type"}, ops);
  expected["TXMLTendstotype"] = with({"type"}, ops);
  expected["TXMLAnnotationtype"] = with({"encoding"}, common);
  expected["TXMLAnnotationxmltype"] = with({"encoding"}, common);
  expected["TXMLListtype"] = with({"order"}, common);
  expected["TXMLSettype"] = with({"type"}, common);
  expected["TXMLIntervaltype"] = with({"closure"}, common);
  expected["TXMLConditiontype"] = {"encoding", "definitionURL"};
  expected["TXMLDeclaretype"] = {"type", "scope", "nargs", "occurrence", "encoding", "definitionURL"};
  expected["TXMLPiecetype"] = {};
  for (const auto& [cls, attributes] : expected)
  {
    // Child elements and other members are skipped, so only attributes are compared, in the order
    // the metadata lists them. An empty expectation, as for TXMLPiecetype, demands that there are
    // none.
    std::vector<std::string> actual;
    for (const TXMLPropertyInfo& p : Info(cls).Properties)
      if (p.Kind == TXMLMemberKind::Attribute)
      {
        actual.push_back(p.XMLName);
        // Only "base" and "nargs" are numeric. An attribute such as "occurrence" or "closure" is
        // plain text with no check on its value, and the metadata must say so.
        const bool unsigned32 = std::string_view(p.XMLName) == "base" || std::string_view(p.XMLName) == "nargs";
        EXPECT_EQ(std::string(p.Type), unsigned32 ? "UInt32" : "text") << cls << "." << p.XMLName;
      }
    EXPECT_EQ(actual, attributes) << cls;
  }
  for (const char* cls : kContentContainers)
  {
    const std::string_view name = cls;
    // The first registered tag is enough to tell the two orders apart: "mi" opens the
    // presentation-first one, "cn" the content-first one. The three token containers use the
    // former, the other 19 the latter.
    const bool token = name == "TXMLCntype" || name == "TXMLCitype" || name == "TXMLCsymboltype";
    EXPECT_EQ(std::string(Info(cls).Registrations[0].Tag), token ? "mi" : "cn") << cls;
  }
}

// Every registered tag of every content container: the lookup a getter makes
// appends one child of that name and class on an empty element, and a second
// lookup returns the same object.
TEST(DAESchemaMathML, VocabularySweepCreatesEachChildOnce)
{
  for (const char* name : kContentContainers)
  {
    const TXMLNodeClass& cls = *Info(name).Class;
    // A lower bound, not an equality: TXMLCntype registers 167 tags and TXMLSemanticstype 168, the
    // rest 166. Over the 22 containers the loop makes 3655 combinations.
    ASSERT_GE(cls.RegistrationCount, 166u) << name;
    for (size_t i = 0; i < cls.RegistrationCount; ++i)
    {
      const TXMLRegistration& r = cls.Registrations[i];
      // A fresh document for each tag keeps the container empty, so the count of 1 below proves
      // both that the first lookup created the child and that the second created nothing. The root
      // is called "c" because the class is imposed by GetDocBinding and the element's own name
      // plays no part.
      std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
      doc->LoadFromXML("<c/>");
      std::shared_ptr<TXMLNode> container = doc->GetDocBinding("c", cls);
      std::shared_ptr<TXMLNode> first = container->ChildNodes()->Nodes(r.Tag);
      std::shared_ptr<TXMLNode> second = container->ChildNodes()->Nodes(r.Tag);
      EXPECT_EQ(first.get(), second.get()) << name << " " << r.Tag;
      EXPECT_EQ(container->ChildNodes()->Count(), 1) << name << " " << r.Tag;
      EXPECT_EQ(first->NodeName(), r.Tag);
      // Addresses are compared, not names: the child must carry the very class record its parent
      // registered.
      EXPECT_EQ(&first->NodeClass(), r.Class) << name << " " << r.Tag;
    }
  }
}

TEST(DAESchemaMathML, GettersReturnTheirInterfaces)
{
  std::shared_ptr<IXMLListtype> list = Bind<IXMLListtype>("<list><cn>1</cn></list>");
  std::shared_ptr<IXMLCntype> cn = list->Get_Cn();
  EXPECT_EQ(cn.get(), list->Get_Cn().get());
  std::shared_ptr<IXMLElementaryfunctionstype> sin = list->Get_Sin();
  // "cn" was present, so asking for it twice added nothing; "sin" was missing, so its getter
  // appended it. The text is checked here because the getters that follow extend the same list
  // further.
  EXPECT_EQ(list->XML(), "<list><cn>1</cn><sin/></list>");
  EXPECT_EQ(ClassOf(list->Get_Semantics()->Get_Annotation_xml()), "TXMLAnnotationxmltype");
  std::shared_ptr<IXMLMatrixtype> matrix = list->Get_Matrix();
  EXPECT_EQ(ClassOf(matrix->Get_Matrixrow()->Get_Vector()->Get_Logbase()->Get_Apply()), "TXMLApplytype");
  std::shared_ptr<IXMLPiecewisetype> pw = Bind<IXMLApplytype>("<apply/>")->Get_Piecewise();
  EXPECT_EQ(ClassOf(pw->Get_Otherwise()->Get_Declare()->Get_Lambda()->Get_Bvar()->Get_Degree()), "TXMLDegreetype");
  // "piece" may repeat, so its getter returns a list and an item has to be made with Add(). The
  // other steps of these chains go through single children, which are created as they are asked
  // for.
  EXPECT_EQ(ClassOf(pw->Get_Piece()->Add()->Get_Condition()->Get_Domainofapplication()), "TXMLDomainofapplicationtype");
}

TEST(DAESchemaMathML, FamiliesAreToldApartByName)
{
  std::shared_ptr<IXMLApplytype> apply = Bind<IXMLApplytype>("<apply><minus/><plus/><and/><or/><ci>a</ci><ci>b</ci></apply>");
  std::shared_ptr<IXMLArithtype> plus = apply->Get_Plus();
  std::shared_ptr<IXMLArithtype> minus = apply->Get_Minus();
  EXPECT_EQ(plus->NodeName(), "plus");
  EXPECT_EQ(minus->NodeName(), "minus");
  // Both elements share one class record, so neither the class nor the interface can tell "plus"
  // from "minus". Code that has to know the operator must look at NodeName().
  EXPECT_EQ(&plus->NodeClass(), &minus->NodeClass());
  // "and" is an elementary function; "or" is logic.
  std::shared_ptr<TXMLNode> andNode = apply->Get_And();
  EXPECT_NE(dynamic_cast<IXMLElementaryfunctionstype*>(andNode.get()), nullptr);
  EXPECT_EQ(dynamic_cast<IXMLLogictype*>(andNode.get()), nullptr);
  std::shared_ptr<TXMLNode> orNode = apply->Get_Or();
  EXPECT_NE(dynamic_cast<IXMLLogictype*>(orNode.get()), nullptr);
  // The getter finds the first "ci"; the second only by index.
  EXPECT_EQ(apply->Get_Ci()->Text(), "a");
  // The index is zero-based and counts all children: four operators at 0 to 3, the first "ci" at
  // 4, the second at 5. It is typed by its parent's registration even though no named getter
  // reaches it.
  EXPECT_EQ(apply->ChildNodes()->Nodes(5)->Text(), "b");
  EXPECT_EQ(ClassOf(apply->ChildNodes()->Nodes(5)), "TXMLCitype");
}

TEST(DAESchemaMathML, TypingStopsWhereNothingRegisters)
{
  // "sep" is typed only under "cn"; content directly in "matrix" stays plain.
  std::shared_ptr<IXMLCitype> ci = Bind<IXMLCitype>("<ci>a<sep/>b</ci>");
  // The text "a" is child 0 and "sep" child 1. TXMLCitype registers the vocabulary without "sep",
  // so the element stays a plain node.
  EXPECT_EQ(ClassOf(ci->ChildNodes()->Nodes(1)), "TXMLNode");
  std::shared_ptr<IXMLCntype> cn = Bind<IXMLCntype>("<cn>1<sep/>2</cn>");
  EXPECT_EQ(ClassOf(cn->Get_Sep()), "TXMLSeptype");
  std::shared_ptr<IXMLMatrixtype> matrix = Bind<IXMLMatrixtype>("<matrix><cn>1</cn><matrixrow/></matrix>");
  EXPECT_EQ(ClassOf(matrix->ChildNodes()->Nodes(0)), "TXMLNode");
  EXPECT_EQ(ClassOf(matrix->Get_Matrixrow()), "TXMLMatrixrowtype");
  // Inside "annotation-xml" nothing is typed; "annotation" only under "semantics".
  std::shared_ptr<IXMLSemanticstype> semantics =
    Bind<IXMLSemanticstype>("<semantics><annotation-xml><mrow><cn>1</cn></mrow></annotation-xml></semantics>");
  // The getter types "annotation-xml" itself, but that class registers nothing, so "mrow" becomes
  // a plain node, and a plain node types none of its own children either. "cn" therefore stays
  // plain two levels down.
  std::shared_ptr<TXMLNode> mrow = semantics->Get_Annotation_xml()->ChildNodes()->Nodes(0);
  EXPECT_EQ(ClassOf(mrow), "TXMLNode");
  EXPECT_EQ(ClassOf(mrow->ChildNodes()->Nodes(0)), "TXMLNode");
  EXPECT_EQ(ClassOf(Bind<IXMLListtype>("<list><annotation/></list>")->ChildNodes()->Nodes(0)), "TXMLNode");
  // Tags match exactly: "CN" stays plain and the getter appends "cn" beside it.
  std::shared_ptr<IXMLListtype> list = Bind<IXMLListtype>("<list><CN>1</CN></list>");
  EXPECT_EQ(ClassOf(list->ChildNodes()->Nodes(0)), "TXMLNode");
  // Called only for its side effect: the lookup finds no exact "cn" and appends one.
  list->Get_Cn();
  EXPECT_EQ(list->XML(), "<list><CN>1</CN><cn/></list>");
  // A prefixed child in the container's namespace is found, and a new one
  // takes the prefix.
  std::shared_ptr<IXMLListtype> prefixed =
    Bind<IXMLListtype>(std::string("<m:list xmlns:m=\"") + kMathNS + "\"><m:cn>7</m:cn></m:list>");
  EXPECT_EQ(prefixed->Get_Cn()->Text(), "7");
  EXPECT_EQ(prefixed->Get_Cn()->NamespaceURI(), kMathNS);
  std::shared_ptr<IXMLLogbasetype> logbase =
    Bind<IXMLLogbasetype>(std::string("<m:logbase xmlns:m=\"") + kMathNS + "\"/>");
  logbase->Get_Apply();
  EXPECT_EQ(logbase->XML(), std::string("<m:logbase xmlns:m=\"") + kMathNS + "\"><m:apply/></m:logbase>");
}

TEST(DAESchemaMathML, UnsignedValuesDoNotWrap)
{
  std::shared_ptr<IXMLCntype> cn = Bind<IXMLCntype>("<cn base=\"16\">FF</cn>");
  EXPECT_EQ(cn->Get_Base(), 16u);
  EXPECT_EQ(cn->Text(), "FF");
  // Writing the text directly goes round the typed setter, so the getter meets values that setter
  // could not write. "-1" is read as 4294967295, while 4294967298, which is 2^32 + 2, raises an
  // error and is not cut down to 2.
  cn->SetAttribute("base", std::string("-1"));
  EXPECT_EQ(cn->Get_Base(), 4294967295u);
  cn->SetAttribute("base", std::string("4294967298"));
  EXPECT_THROW(cn->Get_Base(), EVariantOverflowError);
  cn->Set_Base(4294967295u);
  EXPECT_EQ(cn->AttributeNodes()->Nodes("base")->Text(), "4294967295");
  EXPECT_EQ(cn->Get_Base(), 4294967295u);

  std::shared_ptr<IXMLDeclaretype> declare = Bind<IXMLDeclaretype>("<declare nargs=\"4294967296\"/>");
  EXPECT_THROW(declare->Get_Nargs(), EVariantOverflowError);
  declare->Set_Nargs(2);
  EXPECT_EQ(declare->Get_Nargs(), 2u);
  declare->SetAttribute("nargs", std::string("abc"));
  // A text that is no number fails with a message naming Int64, the wider type the value passes
  // through before its range is checked as 32 bits. The expected messages are the German ones,
  // compared in full.
  EXPECT_EQ(MessageOf([&] { declare->Get_Nargs(); }),
            "Variante des Typs (OleStr) konnte nicht in Typ (Int64) konvertiert werden");
  // An absent value is created empty, then fails as a null.
  std::shared_ptr<IXMLDeclaretype> bare = Bind<IXMLDeclaretype>("<declare/>");
  EXPECT_EQ(MessageOf([&] { bare->Get_Nargs(); }),
            "Variante des Typs (Null) konnte nicht in Typ (Int64) konvertiert werden");
  // The failed read has left its mark: the empty attribute was created before the conversion
  // raised. A caller that catches the error still has a changed document.
  EXPECT_EQ(bare->XML(), "<declare nargs=\"\"/>");
}

TEST(DAESchemaMathML, TextsAndAttributesPassUnchanged)
{
  // A number split by "sep" is not one text.
  std::shared_ptr<IXMLCntype> cn = Bind<IXMLCntype>("<cn type=\"rational\">1<sep/>2</cn>");
  // Text() needs a content that is a single text. Here the children are a text, an element and
  // another text, so it raises; the parts have to be read through the child nodes.
  EXPECT_THROW(cn->Text(), EXMLDocError);
  EXPECT_EQ(cn->Get_Type(), "rational");
  std::shared_ptr<IXMLCsymboltype> symbol =
    Bind<IXMLCsymboltype>("<csymbol definitionURL=\"u:x\" encoding=\"text\" xlink:href=\"h\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\">k</csymbol>");
  EXPECT_EQ(symbol->Get_DefinitionURL(), "u:x");
  EXPECT_EQ(symbol->Get_Encoding(), "text");
  EXPECT_EQ(symbol->Text(), "k");
  // The prefixed "href" is read until an exact one is written, which wins.
  EXPECT_EQ(symbol->Get_Href(), "h");
  symbol->Set_Href("own");
  EXPECT_EQ(symbol->Get_Href(), "own");
  EXPECT_EQ(symbol->AttributeNodes()->Nodes("xlink:href")->Text(), "h");
  std::shared_ptr<IXMLListtype> list = Bind<IXMLListtype>("<list order=\"whatever\"/>");
  EXPECT_EQ(list->Get_Order(), "whatever");
  EXPECT_EQ(list->Get_Class(), "");
  // Reading a missing attribute is not free of effects: Get_Class returned an empty string and
  // also appended class="" after "order". Any value is accepted for "order", as it is mere text.
  EXPECT_EQ(list->XML(), "<list order=\"whatever\" class=\"\"/>");
}

TEST(DAESchemaMathML, CreationFollowsTheDocumentsOptions)
{
  // With doAttrNull as its only option the document does not create missing children, so the
  // getter raises an error where it would otherwise append "apply".
  std::shared_ptr<IXMLLogbasetype> logbase = Bind<IXMLLogbasetype>("<logbase/>", doAttrNull);
  EXPECT_EQ(MessageOf([&] { logbase->Get_Apply(); }), "Knoten \"apply\" nicht gefunden");
  std::shared_ptr<IXMLLogictype> orNode = Bind<IXMLLogictype>("<or/>");
  // While the attribute list is being updated, a missing attribute is not created and the getter
  // raises. After EndUpdate the same call creates it empty, so the pair must be balanced before
  // getters of absent attributes are used again.
  orNode->AttributeNodes()->BeginUpdate();
  EXPECT_EQ(MessageOf([&] { orNode->Get_Encoding(); }), "Knoten \"encoding\" nicht gefunden");
  orNode->AttributeNodes()->EndUpdate();
  EXPECT_EQ(orNode->Get_Encoding(), "");
  EXPECT_EQ(orNode->XML(), "<or encoding=\"\"/>");
}

TEST(DAESchemaMathML, ChangesAnnounceThemselves)
{
  std::shared_ptr<IXMLApplytype> apply = Bind<IXMLApplytype>("<apply/>");
  TXMLDocument& doc = *apply->OwnerDocument();
  std::vector<std::string> log;
  // The handlers write to "log" by reference, so it must stay alive while changes are made.
  // Whatever is not an added attribute is recorded as a removal; a third kind of change would need
  // its own branch.
  doc.BeforeNodeChange = [&](TXMLNode&, TNodeChange c) {
    log.push_back(c == TNodeChange::ncAddAttribute ? "before add" : "before remove");
  };
  doc.AfterNodeChange = [&](TXMLNode&, TNodeChange c) {
    log.push_back(c == TNodeChange::ncAddAttribute ? "after add" : "after remove");
  };
  apply->Set_Id("a1");
  EXPECT_EQ(log, (std::vector<std::string>{"before add", "after add"}));
  EXPECT_TRUE(doc.Modified());
  log.clear();
  EXPECT_EQ(apply->Get_Class(), "");
  // Get_Class finds no attribute and creates one, so a mere read fires the events. Unlike the
  // write above, it announces "before add" twice and "after add" once; a handler that counts or
  // pairs the two events has to allow for this.
  EXPECT_EQ(log, (std::vector<std::string>{"before add", "before add", "after add"}));

  log.clear();
  // The flag is reset because the earlier additions had set it. Only then can the check below show
  // that a refused write leaves the document unmodified, and the empty log that it is refused
  // before any event fires.
  doc.SetModified(false);
  apply->SetReadOnly(true);
  EXPECT_EQ(MessageOf([&] { apply->Set_Id("a2"); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_EQ(log, std::vector<std::string>());
  EXPECT_FALSE(doc.Modified());
  EXPECT_EQ(apply->Get_Id(), "a1");
}

// ---------------------------------------------------------------------------
// Formula documents, from the COLLADA root down through "math".

struct TMathWalk
{
  // Names of the classes seen below the starting node; that node's own class is not added. Faults
  // are gathered as texts with their path, so one run reports all of them.
  std::set<std::string> Met;
  std::vector<std::string> Faults;
};

// Every element is the class its parent registers; a plain node is allowed
// only where nothing registers (inside "annotation-xml").
void WalkMath(TXMLNode& node, const std::string& path, bool free, TMathWalk& walk)
{
  const TXMLNodeClass& cls = node.NodeClass();
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    const std::string tag = child->LocalName();
    const std::string where = path + "/" + tag;
    // Starts from the plain class and is replaced if the parent registers the tag. The match is on
    // the local name, so prefixed documents pass through the same comparison.
    const TXMLNodeClass* expected = &TXMLNode::ClassInfo;
    for (size_t r = 0; r < cls.RegistrationCount; ++r)
      if (tag == cls.Registrations[r].Tag)
        expected = cls.Registrations[r].Class;
    if (&child->NodeClass() != expected)
      walk.Faults.push_back(where + " is " + child->NodeClass().Name + ", not " + expected->Name);
    const bool parentFree = free || std::string_view(cls.Name) == "TXMLAnnotationxmltype";
    if (expected == &TXMLNode::ClassInfo && !parentFree)
      walk.Faults.push_back(where + " is a plain node");
    walk.Met.insert(child->NodeClass().Name);
    // Freedom is handed down only through plain nodes: in annotation-xml > mrow > cn, "mrow" is
    // plain under a free parent, so "cn" may be plain too. A typed element ends the freedom, and
    // below it registered classes are demanded again.
    WalkMath(*child, where, parentFree && expected == &TXMLNode::ClassInfo, walk);
  }
}

std::shared_ptr<TXMLDocument> LoadFormulas(std::string_view name)
{
  // LoadCollada returns the root; the document is taken from it so that tests can read the whole
  // text and still reach the root through DocumentElement().
  return LoadCollada(DaeFixtureBytes(name))->OwnerDocument();
}

// The "math" of the first formula, bound by the formula's technique.
std::shared_ptr<IXMLMathtype> MathOf(const std::shared_ptr<TXMLDocument>& doc)
{
  // Takes the first formula of the first formula library. Each step goes through the bindings, so
  // "math" comes out typed by its parent's registration and not by a direct binding as in Bind.
  return XMLCast<IXMLCOLLADA>(doc->DocumentElement())
    ->Get_Library_formulas()
    ->Get_Item(0)
    ->Get_Formula()
    ->Get_Item(0)
    ->Get_Technique_common()
    ->Get_Math();
}

constexpr const char* kMathFixtures[] = {"mathml-content.dae", "mathml-content-prefixed.dae"};

TEST(DAESchemaMathML, FormulasAreBoundAllTheWayDown)
{
  for (const char* name : kMathFixtures)
  {
    SCOPED_TRACE(name);
    std::shared_ptr<TXMLDocument> doc = LoadFormulas(name);
    std::shared_ptr<IXMLMathtype> math = MathOf(doc);
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->NamespaceURI(), kMathNS);
    TMathWalk walk;
    WalkMath(*math, "math", false, walk);
    EXPECT_EQ(walk.Faults, std::vector<std::string>());
    // Every class of the content bindings is met; "none" is typed only under
    // "mmultiscripts", whose binding comes with the presentation elements.
    std::vector<std::string> missed;
    // Counts the classes that pass the filter. Without it a filter that matched nothing would
    // leave "missed" empty and the test would pass without checking anything.
    size_t checked = 0;
    const std::set<std::string> modules = {"Karvona.DAE.Schema.CTypes", "Karvona.DAE.Schema.Annotation",
                                           "Karvona.DAE.Schema.Logic", "Karvona.DAE.Schema.MathTypes"};
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    {
      const std::string_view n = info->Name;
      // MathML class names carry no underscore; the render states that
      // share the "Logic" module do.
      // The presentation classes (module MTypes) have their own walk.
      const bool mathName = n.find('_') == std::string_view::npos;
      const bool presentation = std::string_view(info->Module) == "Karvona.DAE.Schema.MTypes";
      // A class counts either by its module or by its form: an element class whose name ends in
      // "type" with something between that and "TXML". Those two parts are 8 characters together,
      // hence the length check, which also keeps substr within the name.
      const bool ours = mathName && !presentation && (modules.count(info->Module) ||
                                     (n.size() > 8 && n.substr(n.size() - 4) == "type" &&
                                      info->Shape == TXMLClassShape::Element));
      if (!ours || n == "TXMLNonetype")
        continue;
      ++checked;
      if (!walk.Met.count(info->Name))
        missed.push_back(info->Name);
    }
    // The 60 content classes of the vocabulary, "matrixrow", "piece",
    // "otherwise", both annotations and "sep".
    EXPECT_EQ(checked, 66u);
    EXPECT_EQ(missed, std::vector<std::string>());
    EXPECT_TRUE(walk.Met.count("TXMLSeptype"));
    EXPECT_TRUE(walk.Met.count("TXMLPiecetype"));
  }
}

TEST(DAESchemaMathML, FormulasRoundTripWithPrefixesAndDeclarations)
{
  for (const char* name : kMathFixtures)
  {
    SCOPED_TRACE(name);
    std::shared_ptr<TXMLDocument> doc = LoadFormulas(name);
    // The text is taken before and after the record is made. Getters may create what they do not
    // find, so equal texts show that recording left the document as it was loaded.
    const std::string loaded = doc->XML();
    const TDocumentRecord before = RecordDocument(*doc);
    const std::string written = doc->XML();
    EXPECT_EQ(written, loaded); // recording reads only what is present

    std::shared_ptr<TXMLDocument> again = LoadCollada(written)->OwnerDocument();
    EXPECT_EQ(RecordDocument(*again).Lines, before.Lines);
    EXPECT_EQ(again->XML(), written);
    EXPECT_NE(written.find("math"), std::string::npos);
    // The typed values of the record, spot-checked.
    EXPECT_TRUE(std::any_of(before.Lines.begin(), before.Lines.end(), [](const std::string& l) {
      return l.find("/@base Base = 16") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(before.Lines.begin(), before.Lines.end(), [](const std::string& l) {
      return l.find("/@nargs Nargs = 2") != std::string::npos;
    }));
  }
  // Every writable value of every MathML class carries its type's extremes.
  std::vector<std::string> faults;
  for (const char* cls : kContentContainers)
  {
    // Faults of all 22 containers are collected first and compared once, so a single run lists
    // every class that fails.
    const std::vector<std::string> found = SampleRoundTripFaults(Info(cls));
    faults.insert(faults.end(), found.begin(), found.end());
  }
  EXPECT_EQ(faults, std::vector<std::string>());
}

TEST(DAESchemaMathML, FixtureHoldsWhatTheFormulasNeed)
{
  std::shared_ptr<IXMLMathtype> math = MathOf(LoadFormulas("mathml-content.dae"));
  std::shared_ptr<IXMLPiecewisetype> piecewise = math->Get_Piecewise();
  EXPECT_EQ(piecewise->Get_Piece()->Count(), 3);
  EXPECT_EQ(piecewise->Get_Otherwise()->NodeName(), "otherwise");
  std::shared_ptr<IXMLMatrixtype> matrix = math->Get_Matrix();
  EXPECT_EQ(matrix->ChildNodes()->Count(), 3);
  std::shared_ptr<IXMLSemanticstype> semantics = math->Get_Semantics();
  EXPECT_EQ(semantics->Get_Annotation()->Get_Encoding(), "text/plain");
  EXPECT_EQ(semantics->Get_Annotation_xml()->ChildNodes()->Nodes(0)->NodeName(), "mrow");
  // Nesting: apply > apply > apply > apply.
  std::shared_ptr<IXMLApplytype> outer = math->Get_Apply();
  EXPECT_EQ(outer->Get_Apply()->Get_Apply()->Get_Apply()->Get_Minus()->NodeName(), "minus");
  EXPECT_EQ(outer->Get_Apply()->Get_Cn()->Get_Base(), 16u);
  EXPECT_EQ(outer->Get_Apply()->Get_Cn()->Text(), "FF");
}

// ---------------------------------------------------------------------------
// The piece list of "piecewise".

std::shared_ptr<IXMLPiecewisetype> Piecewise(std::string_view body, std::string_view prefix = {})
{
  // The prefix is applied to the "piecewise" tags only; the body is inserted as it stands and must
  // bring its own. Piecewise("<m:piece/>", "m") gives an "m:piecewise" that declares the namespace
  // and holds that piece. Without a prefix there is no namespace at all.
  const std::string p = prefix.empty() ? "" : std::string(prefix) + ":";
  const std::string decl = prefix.empty() ? "" : " xmlns:" + std::string(prefix) + "=\"" + kMathNS + "\"";
  return Bind<IXMLPiecewisetype>("<" + p + "piecewise" + decl + ">" + std::string(body) + "</" + p + "piecewise>");
}

TEST(DAESchemaPiecewise, ItemsAreThePiecesOnly)
{
  std::shared_ptr<IXMLPiecewisetype> pw = Piecewise("<piece/><piece/><piece/><otherwise/>");
  std::shared_ptr<IXMLPiecetypeList> pieces = pw->Get_Piece();
  EXPECT_EQ(pieces->Count(), 3);
  std::shared_ptr<IXMLPiecetype> added = pieces->Add();
  EXPECT_EQ(pw->XML(), "<piecewise><piece/><piece/><piece/><otherwise/><piece/></piecewise>");
  // The new piece is item 3 but child 4, since "otherwise" lies between it and the earlier pieces.
  // Item indexes skip other elements, child indexes do not.
  EXPECT_EQ(pieces->Get_Item(3).get(), added.get());
  // Clear leaves "otherwise"; removing "otherwise" through the list is no
  // removal at all.
  std::shared_ptr<IXMLOtherwisetype> otherwise = pw->Get_Otherwise();
  // A node that is not an item gives -1 and no error, and the parent keeps its five children:
  // three pieces, "otherwise" and the added piece.
  EXPECT_EQ(pieces->Remove(otherwise), -1);
  EXPECT_EQ(pw->ChildNodes()->Count(), 5);
  pieces->Clear();
  EXPECT_EQ(pieces->Count(), 0);
  EXPECT_EQ(pw->XML(), "<piecewise><otherwise/></piecewise>");
  // A piece added through the child list becomes an item.
  std::shared_ptr<TXMLNode> viaChildren = pw->ChildNodes()->Nodes("piece");
  EXPECT_EQ(pieces->Count(), 1);
  EXPECT_EQ(pieces->Get_Item(0).get(), viaChildren.get());
}

TEST(DAESchemaPiecewise, InsertCountsAllChildren)
{
  std::shared_ptr<IXMLPiecewisetype> pw = Piecewise("<!--c--><piece><cn>1</cn></piece>");
  std::shared_ptr<IXMLPiecetypeList> pieces = pw->Get_Piece();
  // The index is a child position: the comment is child 0, so 1 puts the new piece directly behind
  // it, where it becomes item 0.
  std::shared_ptr<IXMLPiecetype> inserted = pieces->Insert(1);
  EXPECT_EQ(pieces->Get_Item(0).get(), inserted.get());
  EXPECT_EQ(pw->XML(), "<piecewise><!--c--><piece/><piece><cn>1</cn></piece></piecewise>");
  pieces->Insert(-1);
  EXPECT_EQ(pw->ChildNodes()->Count(), 4);
  // At this point there are four children, and an index equal to the count is allowed and appends:
  // the new piece is child 4 and item 3. With five children the next call asks for 6, one past the
  // allowed end, and raises without adding anything.
  pieces->Insert(pw->ChildNodes()->Count());
  EXPECT_EQ(pieces->Count(), 4);
  EXPECT_EQ(pieces->Get_Item(3).get(), pw->ChildNodes()->Nodes(4).get());
  EXPECT_THROW(pieces->Insert(pw->ChildNodes()->Count() + 1), EArgumentOutOfRangeException);
  EXPECT_EQ(pieces->Count(), 4);
}

TEST(DAESchemaPiecewise, EmptyListNamesTheIndexAndRange)
{
  std::shared_ptr<IXMLPiecetypeList> pieces = Piecewise("")->Get_Piece();
  const std::string message = MessageOf([&] { pieces->Get_Item(0); });
  EXPECT_NE(message.find('0'), std::string::npos);
  // The upper bound shown is the count less one, so an empty list reports the range "0..-1".
  EXPECT_NE(message.find("0..-1"), std::string::npos) << message;
  EXPECT_THROW(pieces->Get_Item(0), EListError);
}

TEST(DAESchemaPiecewise, PrefixedAddKeepsThePrefix)
{
  std::shared_ptr<IXMLPiecewisetype> pw = Piecewise("<m:piece/>", "m");
  EXPECT_EQ(pw->Get_Piece()->Count(), 1);
  pw->Get_Piece()->Add();
  // The list recognises the prefixed child as an item, and the new piece takes the prefix of its
  // parent; otherwise it would be written as a bare "piece" outside the MathML namespace.
  EXPECT_EQ(pw->XML(), std::string("<m:piecewise xmlns:m=\"") + kMathNS + "\"><m:piece/><m:piece/></m:piecewise>");
}

TEST(DAESchemaPiecewise, ReadOnlyListChangesNothing)
{
  std::shared_ptr<IXMLPiecewisetype> pw = Piecewise("<piece/><otherwise/>");
  std::shared_ptr<IXMLPiecetypeList> pieces = pw->Get_Piece();
  // Fetched while the element is still writable. As a real item it makes Remove fail for being
  // read-only, where a foreign node could have been answered with -1.
  std::shared_ptr<IXMLPiecetype> first = pieces->Get_Item(0);
  // The flag is set on the "piecewise" element, and the list obtained from it earlier obeys it:
  // all five changing calls raise the same message.
  pw->SetReadOnly(true);
  const std::string before = pw->XML();
  const std::string readOnly = "Knoten ist schreibgesch\xC3\xBCtzt";
  EXPECT_EQ(MessageOf([&] { pieces->Add(); }), readOnly);
  EXPECT_EQ(MessageOf([&] { pieces->Insert(0); }), readOnly);
  EXPECT_EQ(MessageOf([&] { pieces->Remove(first); }), readOnly);
  EXPECT_EQ(MessageOf([&] { pieces->Delete(0); }), readOnly);
  EXPECT_EQ(MessageOf([&] { pieces->Clear(); }), readOnly);
  EXPECT_EQ(pw->XML(), before);
  // Reading still works on a read-only element, and the count shows that none of the refused calls
  // took partial effect.
  EXPECT_EQ(pieces->Count(), 1);
}

} // namespace
