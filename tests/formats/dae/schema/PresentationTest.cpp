// MathML presentation bindings: typed attributes of the tokens and layout
// elements, table structure, and the script elements' children.
#include "Documents.h"
#include "BindingWalk.h"
#include "RoundTrip.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "platform/rtl/Exceptions.h"
#include "platform/xml/XMLBindingInfo.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>


namespace
{

// Parses the text, with options if wanted, and binds the root as T. The root's own local name is
// used for the lookup, so one helper serves all elements, and a prefixed root such as m:msub is
// looked up as msub.
template <class T>
std::shared_ptr<T> Bind(std::string_view xml, TXMLDocOptions options = 0)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // Zero leaves a new document with the options it was created with. Other options are set before
  // loading, so they are already in force when the tree is built.
  if (options)
    doc->SetOptions(options);
  doc->LoadFromXML(xml);
  return XMLCast<T>(doc->GetDocBinding(doc->DocumentElement()->LocalName(), T::ClassInfo));
}

// Local to this translation unit through the unnamed namespace, so it does not clash with the
// helper of the same name in the physics tests.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

// The error texts are German and compared in full, so a change of wording in the layer fails these
// tests. This one says that a variant holding a string could not be converted to a Boolean.
const std::string kToBoolean = "Variante des Typs (OleStr) konnte nicht in Typ (Boolean) konvertiert werden";
// Differs from the text above only in the source type: the value was null instead of a string.
const std::string kNullToBoolean = "Variante des Typs (Null) konnte nicht in Typ (Boolean) konvertiert werden";

// The fixtures are formulas whose "math" holds every presentation element
// with all of its attributes (one in the MathML namespace under "math:", one
// without a namespace).
constexpr const char* kPresentationFixtures[] = {"mathml-presentation.dae", "mathml-presentation-prefixed.dae"};

// Follows the first formula of the first library to its math. Getters in this layer create a child
// that is missing, so a fixture lacking the last step would be altered by this call. The caller
// compares the document text to rule that out.
std::shared_ptr<IXMLMathtype> MathOf(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0)->Get_Technique_common()->Get_Math();
}

TEST(DAESchemaPresentation, FixturesBindAllTheWayDownAndRoundTrip)
{
  for (const char* name : kPresentationFixtures)
  {
    // Adds the fixture's name to each failure message, since both fixtures run through the same
    // checks.
    SCOPED_TRACE(name);
    std::shared_ptr<IXMLCOLLADA> root = LoadCollada(DaeFixtureBytes(name));
    std::shared_ptr<TXMLDocument> doc = root->OwnerDocument();
    // Taken before a getter below the root runs in this test, so any element that a read creates
    // later shows up as a difference from this text.
    const std::string loaded = doc->XML();
    std::shared_ptr<IXMLMathtype> math = MathOf(root);
    EXPECT_EQ(doc->XML(), loaded); // the formula's own "math", none appended
    EXPECT_EQ(math->Get_Display(), "t");
    TBindingWalk walk;
    // The starting class is entered by hand, so it counts as met whether or not the walk records
    // the node it starts from.
    walk.Met.insert(math->NodeClass().Name);
    WalkBindings(*math, DAEBindingInfo("TXMLMathtype"), "math", false, {}, walk);
    EXPECT_EQ(walk.Faults, std::vector<std::string>());
    // Unlike the check in the physics tests, this one makes no exception for lists: each class of
    // the MTypes module has to be met in each of the two fixtures.
    std::vector<std::string> missed;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
      if (std::string_view(info->Module) == "Karvona.DAE.Schema.MTypes")
      {
        EXPECT_FALSE(info->Stub) << info->Name;
        if (!walk.Met.count(info->Name))
          missed.push_back(info->Name);
      }
    EXPECT_EQ(missed, std::vector<std::string>());
    // TXMLNonetype belongs to the Types module, so the loop above does not ask for it.
    EXPECT_TRUE(walk.Met.count("TXMLNonetype"));

    const TDocumentRecord before = RecordDocument(*doc);
    EXPECT_EQ(doc->XML(), loaded); // recording reads only what is present
    // Parses the saved text again. An equal record shows that the bindings read the same values,
    // and equal text shows that another save changes nothing.
    std::shared_ptr<TXMLDocument> again = LoadCollada(loaded)->OwnerDocument();
    EXPECT_EQ(RecordDocument(*again).Lines, before.Lines);
    EXPECT_EQ(again->XML(), loaded);
    // The fixtures cover the classes within a whole formula; here each class of the module goes
    // through a round trip on its own with sample data.
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    {
      if (std::string_view(info->Module) == "Karvona.DAE.Schema.MTypes")
      {
        EXPECT_EQ(SampleRoundTripFaults(*info), std::vector<std::string>()) << info->Name;
      }
    }
  }
}

TEST(DAESchemaPresentation, OperatorBooleansReadTheLayersTruthValues)
{
  std::shared_ptr<IXMLMotype> mo = Bind<IXMLMotype>("<mo>+</mo>");
  // Case does not matter, and a number other than zero counts as true, so 2 is accepted. That is
  // wider than the Boolean of XML Schema. The raw SetAttribute is used because the typed setter
  // could not write these spellings.
  for (const char* truth : {"TRUE", "True", "1", "2"})
  {
    mo->SetAttribute("fence", std::string(truth));
    EXPECT_TRUE(mo->Get_Fence()) << truth;
  }
  for (const char* falsity : {"0", "FALSE"})
  {
    mo->SetAttribute("fence", std::string(falsity));
    EXPECT_FALSE(mo->Get_Fence()) << falsity;
  }
  // Neither a truth word nor a number, so the read raises instead of falling back to false.
  mo->SetAttribute("fence", std::string("yes"));
  EXPECT_EQ(MessageOf([&] { mo->Get_Fence(); }), kToBoolean);
  // An absent Boolean is created empty and then fails as a null.
  EXPECT_EQ(MessageOf([&] { mo->Get_Symmetric(); }), kNullToBoolean);
  // The failed read leaves a trace: the attribute now exists with empty text.
  EXPECT_EQ(mo->AttributeNodes()->Nodes("symmetric")->Text(), "");
  mo->Set_Stretchy(true);
  // The setter writes the lower-case word, whichever spellings the getter accepts.
  EXPECT_EQ(mo->AttributeNodes()->Nodes("stretchy")->Text(), "true");
  EXPECT_EQ(mo->Text(), "+");
}

TEST(DAESchemaPresentation, StyleLevelIsASigned32BitInteger)
{
  // 3000000000 would fit an unsigned 32-bit integer but lies above 2147483647, the largest signed
  // one. The read therefore reports an overflow and not an unreadable value.
  std::shared_ptr<IXMLMstyletype> style = Bind<IXMLMstyletype>("<mstyle scriptlevel=\"3000000000\"/>");
  // The message starts with a capital U with umlaut, given as its two UTF-8 bytes. The literal is
  // split after them because a hex escape takes in every hex digit that follows, and the next
  // letter, b, is one.
  EXPECT_EQ(MessageOf([&] { style->Get_Scriptlevel(); }),
            "\xC3\x9C"
            "berlauf bei der Konvertierung einer Variante vom Typ (OleStr) in Typ (Integer)");
  // Hexadecimal text is taken as a bit pattern: all 32 bits set gives -1, although the same value
  // in decimal would be out of range.
  style->SetAttribute("scriptlevel", std::string("0xFFFFFFFF"));
  EXPECT_EQ(style->Get_Scriptlevel(), -1);
  // A truth word is accepted for an integer and gives 1, whereas a word with no such meaning, as
  // in the next case, raises a cast error.
  style->SetAttribute("scriptlevel", std::string("True"));
  EXPECT_EQ(style->Get_Scriptlevel(), 1);
  style->SetAttribute("scriptlevel", std::string("auto"));
  EXPECT_THROW(style->Get_Scriptlevel(), EVariantTypeCastError);
  // The smallest int is written as a difference because 2147483648 does not fit an int. As a plain
  // literal it would have a wider type than the second value, and the braced list could not be
  // deduced.
  for (int value : {-2147483647 - 1, 2147483647})
  {
    style->Set_Scriptlevel(value);
    EXPECT_EQ(style->Get_Scriptlevel(), value);
  }
  // Text attributes are stored as written.
  style->Set_Thinmathspace("-0.5ex");
  EXPECT_EQ(style->Get_Thinmathspace(), "-0.5ex");
}

TEST(DAESchemaPresentation, GlyphIndexAndSpansDoNotWrap)
{
  std::shared_ptr<IXMLMglyphtype> glyph = Bind<IXMLMglyphtype>("<mglyph index=\"TRUE\"/>");
  EXPECT_EQ(glyph->Get_Index(), 1);
  glyph->Set_Index(-7);
  EXPECT_EQ(glyph->AttributeNodes()->Nodes("index")->Text(), "-7");
  // The first two lie just past either end of the signed range. The third is 2 to the power of 32
  // plus 1: if the upper bits were dropped, it would wrap to 1 and pass for a valid index.
  for (const char* outside : {"2147483648", "-2147483649", "4294967297"})
  {
    glyph->SetAttribute("index", std::string(outside));
    EXPECT_THROW(glyph->Get_Index(), EVariantOverflowError) << outside;
  }

  // Spans are unsigned. The text -1 is still accepted and becomes 4294967295, the largest 32-bit
  // value, while 4294967297 needs more than 32 bits and raises instead of wrapping to 1.
  std::shared_ptr<IXMLMtdtype> cell = Bind<IXMLMtdtype>("<mtd columnspan=\"-1\" rowspan=\"4294967297\"/>");
  EXPECT_EQ(cell->Get_Columnspan(), 4294967295u);
  EXPECT_THROW(cell->Get_Rowspan(), EVariantOverflowError);
  // The largest value has to be written as a positive decimal; going through a signed integer
  // would store -1.
  cell->Set_Columnspan(4294967295u);
  EXPECT_EQ(cell->AttributeNodes()->Nodes("columnspan")->Text(), "4294967295");
  std::shared_ptr<IXMLMactiontype> action = Bind<IXMLMactiontype>("<maction selection=\"4294967297\"/>");
  EXPECT_THROW(action->Get_Selection(), EVariantOverflowError);
}

TEST(DAESchemaPresentation, TablesCreateRowsAndCellsOnRead)
{
  std::shared_ptr<IXMLMtabletype> table = Bind<IXMLMtabletype>("<mtable/>");
  EXPECT_EQ(ClassOf(table->Get_Mtr()), "TXMLMtrtype");
  EXPECT_EQ(ClassOf(table->Get_Mlabeledtr()), "TXMLMlabeledtrtype");
  // Each getter found no child and appended an empty one, so the order follows the calls: mtr
  // first, then mlabeledtr. A getter is thus not a plain read and must not be called where the
  // document has to stay unchanged.
  EXPECT_EQ(table->XML(), "<mtable><mtr/><mlabeledtr/></mtable>");

  std::shared_ptr<IXMLMtrtype> row = Bind<IXMLMtrtype>("<mtr><mi>x</mi></mtr>");
  std::shared_ptr<IXMLMtdtype> cell = row->Get_Mtd();
  // The first call created the cell and the second has to find it again. The comparison is by
  // pointer, so a new wrapper or a second mtd would fail it.
  EXPECT_EQ(row->Get_Mtd(), cell);
  EXPECT_EQ(row->XML(), "<mtr><mi>x</mi><mtd/></mtr>");
  // The stray "mi" is not a cell child of a row.
  EXPECT_EQ(ClassOf(row->ChildNodes()->Nodes(0)), "TXMLNode");

  std::shared_ptr<IXMLMtabletype> flags = Bind<IXMLMtabletype>("<mtable equalrows=\"true\"/>");
  EXPECT_TRUE(flags->Get_Equalrows());
  // The attribute is not in the text, so the setter has to create it.
  flags->Set_Displaystyle(false);
  EXPECT_EQ(flags->AttributeNodes()->Nodes("displaystyle")->Text(), "false");
}

// Only the formula technique registers "math", and only rows register
// "mtd": both stay plain where nothing registers them.
TEST(DAESchemaPresentation, MathInMathAndCellsUnderTablesStayPlain)
{
  // The same tags are put in two kinds of place: mtd directly under mtable and again inside a row,
  // and math inside another math.
  std::shared_ptr<IXMLMathtype> math =
    Bind<IXMLMathtype>("<math display=\"block\"><math/><mtable><mtd/><mtr><mtd/></mtr></mtable></math>");
  EXPECT_EQ(math->Get_Display(), "block");
  EXPECT_EQ(ClassOf(math->ChildNodes()->Nodes(0)), "TXMLNode");
  std::shared_ptr<IXMLMtabletype> table = math->Get_Mtable();
  // The stray cell comes first under the table and stays a plain node, while the one inside mtr is
  // typed. The registration of the parent decides, not the tag.
  EXPECT_EQ(ClassOf(table->ChildNodes()->Nodes(0)), "TXMLNode");
  EXPECT_EQ(ClassOf(table->Get_Mtr()->Get_Mtd()), "TXMLMtdtype");
}

TEST(DAESchemaPresentation, ContainersNestEachOther)
{
  std::shared_ptr<IXMLMstyletype> style =
    Bind<IXMLMstyletype>("<mstyle><maction actiontype=\"toggle\"><merror><mpadded><mpadded/></mpadded></merror>"
                         "</maction></mstyle>");
  std::shared_ptr<IXMLMactiontype> action = style->Get_Maction();
  EXPECT_EQ(action->Get_Actiontype(), "toggle");
  std::shared_ptr<IXMLMpaddedtype> outer = action->Get_Merror()->Get_Mpadded();
  // An element may register its own tag, so the inner mpadded is typed like the outer one, and the
  // nesting can go on to any depth.
  EXPECT_EQ(ClassOf(outer->Get_Mpadded()), "TXMLMpaddedtype");
  std::shared_ptr<IXMLMfractype> frac = Bind<IXMLMfractype>("<mfrac bevelled=\"1\"><mi>a</mi><mn>2</mn></mfrac>");
  EXPECT_TRUE(frac->Get_Bevelled());
  EXPECT_EQ(frac->Get_Mn()->Text(), "2");
  // The fraction has no apply, so this read creates one. It also shows that a presentation element
  // can hold elements of the content vocabulary.
  EXPECT_EQ(ClassOf(frac->Get_Apply()), "TXMLApplytype");
}

TEST(DAESchemaPresentation, SortedRegistrationsFindTheFirstEntryOfATag)
{
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    // Classes without registered children have no index to check.
    if (!info->Class || !info->Class->RegistrationCount)
      continue;
    const TXMLNodeClass& cls = *info->Class;
    ASSERT_NE(cls.ByTag, nullptr) << info->Name;
    // ByTag holds positions in Registrations, sorted by tag and, for equal tags, by position. With
    // the tags b, a, b it has to be 1, 0, 2. Comparing neighbours is enough to prove the whole
    // order. Because equal tags keep their registration order, a search that stops at the first
    // match finds the entry registered first.
    for (size_t k = 1; k < cls.RegistrationCount; ++k)
    {
      const std::string_view a = cls.Registrations[cls.ByTag[k - 1]].Tag, b = cls.Registrations[cls.ByTag[k]].Tag;
      EXPECT_TRUE(a < b || (a == b && cls.ByTag[k - 1] < cls.ByTag[k])) << info->Name << " " << b;
    }
  }
  // A prefixed child of an unprefixed parent is found by its local name.
  std::shared_ptr<IXMLMrowtype> row = Bind<IXMLMrowtype>(
    "<mrow xmlns=\"http://www.w3.org/1998/Math/MathML\" xmlns:m=\"http://www.w3.org/1998/Math/MathML\">"
    "<m:msub/><semantics/><zz/></mrow>");
  // The prefix m and the default namespace stand for the same address, so the prefixed child is
  // typed as well. The tag zz is registered nowhere in a row and stays plain.
  EXPECT_EQ(ClassOf(row->ChildNodes()->Nodes(0)), "TXMLMsubtype");
  EXPECT_EQ(ClassOf(row->ChildNodes()->Nodes(1)), "TXMLSemanticstype");
  EXPECT_EQ(ClassOf(row->ChildNodes()->Nodes(2)), "TXMLNode");
}

TEST(DAESchemaScripts, ChildGettersTakeTheFirstMatch)
{
  std::shared_ptr<IXMLMsubtype> sub = Bind<IXMLMsubtype>("<msub><mi>a</mi><mi>b</mi></msub>");
  EXPECT_EQ(sub->Get_Mi()->Text(), "a");

  std::shared_ptr<IXMLMmultiscriptstype> multi = Bind<IXMLMmultiscriptstype>(
    "<mmultiscripts><mi>x</mi><mi>i</mi><none/><mprescripts/><mi>j</mi><none/></mmultiscripts>");
  // There are two none elements, at index 2 and index 5. The getter has to return the first, and
  // the next line checks that it is the very same object.
  std::shared_ptr<IXMLNonetype> none = multi->Get_None();
  EXPECT_EQ(none, XMLCast<IXMLNonetype>(multi->ChildNodes()->Nodes(2)));
  EXPECT_EQ(ClassOf(multi->Get_Mprescripts()), "TXMLMprescriptstype");
  // Still the six elements of the text: both getters found a child and created nothing.
  EXPECT_EQ(multi->ChildNodes()->Count(), 6);

  // "none" is typed only under "mmultiscripts".
  std::shared_ptr<IXMLMsuptype> sup = Bind<IXMLMsuptype>("<msup><mi>x</mi><none/></msup>");
  EXPECT_EQ(ClassOf(sup->ChildNodes()->Nodes(1)), "TXMLNode");
}

TEST(DAESchemaScripts, CreationOnReadKeepsPrefixCaseAndReadOnly)
{
  std::shared_ptr<IXMLMsubtype> prefixed =
    Bind<IXMLMsubtype>("<m:msub xmlns:m=\"http://www.w3.org/1998/Math/MathML\"><m:mi>x</m:mi></m:msub>");
  // There is no mo yet, so the read creates one. It takes over the prefix of its parent; without
  // it the new child would fall outside the MathML namespace.
  EXPECT_EQ(prefixed->Get_Mo()->NodeName(), "m:mo");

  std::shared_ptr<IXMLMsubtype> capital = Bind<IXMLMsubtype>("<msub><MI>x</MI></msub>");
  EXPECT_EQ(ClassOf(capital->ChildNodes()->Nodes(0)), "TXMLNode");
  // Tags are matched case by case, so MI does not count as mi. The getter passes it over and
  // creates a child of its own behind it.
  EXPECT_EQ(ClassOf(capital->Get_Mi()), "TXMLMitype");
  EXPECT_EQ(capital->XML(), "<msub><MI>x</MI><mi/></msub>");

  std::shared_ptr<IXMLMsubtype> locked = Bind<IXMLMsubtype>("<msub/>");
  locked->SetReadOnly(true);
  // A missing child would have to be created, which a read-only node refuses with "node is write
  // protected". The getter raises and gives no null, and the count below shows that nothing was
  // added. The escape needs no split here, because the t after it is not a hex digit.
  EXPECT_EQ(MessageOf([&] { locked->Get_Mo(); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_EQ(locked->ChildNodes()->Count(), 0);

  // The document gets doAttrNull as its whole option set. Under it a missing child is not created,
  // and the read raises an error that names the tag.
  std::shared_ptr<IXMLMsubtype> strict = Bind<IXMLMsubtype>("<msub/>", doAttrNull);
  EXPECT_EQ(MessageOf([&] { strict->Get_Mo(); }), "Knoten \"mo\" nicht gefunden");
}

TEST(DAESchemaScripts, UnderOverBooleansAreIndependent)
{
  // One attribute name is the beginning of the other, and they start with opposite values. A
  // lookup by partial name or shared storage would show as soon as one of them is set.
  std::shared_ptr<IXMLMunderovertype> uo = Bind<IXMLMunderovertype>("<munderover accent=\"false\" accentunder=\"true\"/>");
  uo->Set_Accent(true);
  EXPECT_TRUE(uo->Get_Accent());
  EXPECT_TRUE(uo->Get_Accentunder());
  uo->Set_Accentunder(false);
  EXPECT_TRUE(uo->Get_Accent());
  EXPECT_FALSE(uo->Get_Accentunder());
  uo->Set_Class_("c");
  // The underscore belongs only to the method name; the attribute in the document is called class.
  EXPECT_EQ(uo->AttributeNodes()->Nodes("class")->Text(), "c");
}

// The classes that the vocabulary's rows bind, as the neighbouring units
// state them: the row's tag and class in every presentation-first container
// (rows past 166 in "mmultiscripts" only), each class on TXMLNode in its module.
TEST(DAESchemaScripts, VocabularyRowsBindTheClassesNeighboursName)
{
  // Row counts from 1, so row 1 is index 0 in a registration table. The rows listed are not
  // continuous: 31 to 56, for example, are left out and go unchecked here.
  const struct
  {
    size_t Row;
    const char* Tag;
    const char* Class;
    const char* Module;
  } rows[] = {
    {1, "mi", "TXMLMitype", "MTypes"}, {2, "mo", "TXMLMotype", "MTypes"}, {3, "mn", "TXMLMntype", "MTypes"},
    {4, "mtext", "TXMLMtexttype", "MTypes"}, {5, "ms", "TXMLMstype", "MTypes"},
    {6, "mrow", "TXMLMrowtype", "MTypes"}, {7, "mfrac", "TXMLMfractype", "MTypes"},
    {8, "msqrt", "TXMLMsqrttype", "MTypes"}, {9, "mroot", "TXMLMroottype", "MTypes"},
    {10, "mpadded", "TXMLMpaddedtype", "MTypes"}, {11, "mphantom", "TXMLMphantomtype", "MTypes"},
    {12, "mfenced", "TXMLMfencedtype", "MTypes"}, {13, "menclose", "TXMLMenclosetype", "MTypes"},
    {14, "msub", "TXMLMsubtype", "MTypes"}, {15, "msup", "TXMLMsuptype", "MTypes"},
    {16, "msubsup", "TXMLMsubsuptype", "MTypes"}, {17, "munder", "TXMLMundertype", "MTypes"},
    {18, "mover", "TXMLMovertype", "MTypes"}, {19, "munderover", "TXMLMunderovertype", "MTypes"},
    {20, "mmultiscripts", "TXMLMmultiscriptstype", "MTypes"}, {21, "mtable", "TXMLMtabletype", "MTypes"},
    {22, "maligngroup", "TXMLMaligngrouptype", "MTypes"}, {23, "malignmark", "TXMLMalignmarktype", "MTypes"},
    {24, "mspace", "TXMLMspacetype", "MTypes"}, {25, "maction", "TXMLMactiontype", "MTypes"},
    {26, "merror", "TXMLMerrortype", "MTypes"}, {27, "mstyle", "TXMLMstyletype", "MTypes"},
    {28, "cn", "TXMLCntype", "CTypes"}, {29, "ci", "TXMLCitype", "CTypes"},
    {30, "csymbol", "TXMLCsymboltype", "CTypes"},
    {57, "domainofapplication", "TXMLDomainofapplicationtype", "Types"}, {81, "set", "TXMLSettype", "Types"},
    {82, "list", "TXMLListtype", "List"}, {83, "union", "TXMLUniontype", "Types"},
    {84, "intersect", "TXMLIntersecttype", "Types"}, {85, "in", "TXMLIntype", "Types"},
    {86, "notin", "TXMLNotintype", "Types"}, {87, "subset", "TXMLSubsettype", "Types"},
    {88, "prsubset", "TXMLPrsubsettype", "PTypes"}, {89, "notsubset", "TXMLNotsubsettype", "Types"},
    {90, "notprsubset", "TXMLNotprsubsettype", "Types"}, {91, "setdiff", "TXMLSetdifftype", "Types"},
    {92, "card", "TXMLCardtype", "MathTypes"}, {93, "cartesianproduct", "TXMLCartesianproducttype", "MathTypes"},
    {106, "logbase", "TXMLLogbasetype", "MathTypes"}, {131, "int", "TXMLInttype", "Types"},
    {132, "diff", "TXMLDifftype", "MathTypes"}, {133, "partialdiff", "TXMLPartialdifftype", "MathTypes"},
    {134, "limit", "TXMLLimittype", "Types"}, {135, "lowlimit", "TXMLLowlimittype", "Types"},
    {136, "uplimit", "TXMLUplimittype", "Types"}, {137, "tendsto", "TXMLTendstotype", "Types"},
    {138, "vector", "TXMLVectortype", "MathTypes"}, {139, "matrix", "TXMLMatrixtype", "Matrix"},
    {140, "determinant", "TXMLDeterminanttype", "MathTypes"}, {141, "transpose", "TXMLTransposetype", "MathTypes"},
    {142, "selector", "TXMLSelectortype", "MathTypes"}, {143, "vectorproduct", "TXMLVectorproducttype", "MathTypes"},
    {144, "scalarproduct", "TXMLScalarproducttype", "MathTypes"},
    {145, "outerproduct", "TXMLOuterproducttype", "MathTypes"},
    {146, "divergence", "TXMLDivergencetype", "MathTypes"}, {147, "grad", "TXMLGradtype", "MathTypes"},
    {148, "curl", "TXMLCurltype", "MathTypes"}, {149, "laplacian", "TXMLLaplaciantype", "MathTypes"},
    {150, "mean", "TXMLMeantype", "MathTypes"}, {151, "sdev", "TXMLSdevtype", "MathTypes"},
    {152, "variance", "TXMLVariancetype", "Types"}, {153, "median", "TXMLMediantype", "Types"},
    {154, "mode", "TXMLModetype", "Types"}, {155, "moment", "TXMLMomenttype", "Types"},
    {156, "momentabout", "TXMLMomentabouttype", "Types"}, {157, "apply", "TXMLApplytype", "Types"},
    {158, "interval", "TXMLIntervaltype", "Types"}, {159, "inverse", "TXMLInversetype", "Types"},
    {160, "condition", "TXMLConditiontype", "Types"}, {161, "declare", "TXMLDeclaretype", "Types"},
    {162, "lambda", "TXMLLambdatype", "Types"}, {163, "piecewise", "TXMLPiecewisetype", "PTypes"},
    {164, "bvar", "TXMLBvartype", "Types"}, {165, "degree", "TXMLDegreetype", "Types"},
    {166, "semantics", "TXMLSemanticstype", "Types"}, {167, "none", "TXMLNonetype", "Types"}
  };
  for (const auto& row : rows)
  {
    // The class itself is checked first. The lookup is asserted because the pointer is used right
    // after it, and the short module name is completed with the common prefix, so MTypes stands
    // for Karvona.DAE.Schema.MTypes.
    const TXMLBindingClassInfo* info = DAEBindingInfo(row.Class);
    ASSERT_NE(info, nullptr) << row.Class;
    EXPECT_EQ(std::string(info->Module), std::string("Karvona.DAE.Schema.") + row.Module) << row.Class;
    EXPECT_STREQ(info->Base, "TXMLNode") << row.Class;
    const char* const containers[] = {"TXMLMsubtype", "TXMLMpaddedtype", "TXMLMathtype", "TXMLMmultiscriptstype"};
    for (const char* container : containers)
    {
      const std::span<const TXMLRegistrationInfo> registrations = DAEBindingInfo(container)->Registrations;
      // This concerns row 167, none, which is compared only in the table of mmultiscripts.
      if (row.Row > 166 && std::string_view(container) != "TXMLMmultiscriptstype")
        continue;
      // Has to come before the indexing below: a table shorter than the row number would otherwise
      // be read past its end.
      ASSERT_LE(row.Row, registrations.size()) << container;
      EXPECT_STREQ(registrations[row.Row - 1].Tag, row.Tag) << container << " row " << row.Row;
      EXPECT_STREQ(registrations[row.Row - 1].ClassName, row.Class) << container << " row " << row.Row;
    }
  }
}

TEST(DAESchemaScripts, OperationsStandAtTheirStatedPositions)
{
  // Gives the position of a method within a class, or -1 if the class does not list it. Positions
  // start at 43, so the method at index 19 has position 62. Names have to match exactly.
  auto position = [](const char* cls, std::string_view op) {
    const TXMLBindingClassInfo* info = DAEBindingInfo(cls);
    // An EXPECT does not end the function, so the loop condition tests the pointer again. An
    // ASSERT cannot stand here, because it returns without a value and the lambda returns an int.
    EXPECT_NE(info, nullptr) << cls;
    for (size_t i = 0; info && i < info->Operations.size(); ++i)
      if (op == info->Operations[i])
        return 43 + static_cast<int>(i);
    return -1;
  };
  // Positions follow the vocabulary rows at a fixed distance within a class. For TXMLMsubtype that
  // is 48: msub is row 14 and lands at 62, semantics is row 166 and lands at 214. Moving, adding
  // or dropping a row shifts all methods after it.
  EXPECT_EQ(position("TXMLMsubtype", "Get_Msub"), 62);
  EXPECT_EQ(position("TXMLMsubtype", "Get_Semantics"), 214);
  // The distance is 47 here, so none, row 167, gets position 214, and mprescripts follows
  // directly.
  EXPECT_EQ(position("TXMLMmultiscriptstype", "Get_None"), 214);
  EXPECT_EQ(position("TXMLMmultiscriptstype", "Get_Mprescripts"), 215);
  // Nine operations, from 43 to 51, come before the vocabulary in this class, so mi, row 1, stands
  // at 52.
  EXPECT_EQ(position("TXMLMfractype", "Get_Bevelled"), 43);
  EXPECT_EQ(position("TXMLMfractype", "Get_Mi"), 52);
  EXPECT_EQ(position("TXMLMfractype", "Get_And"), 110);
  // The spelling differs between classes: Get_Class_ in one and Get_Class in the other, and the
  // exact comparison would not find one under the name of the other.
  EXPECT_EQ(position("TXMLMsubtype", "Get_Class_"), 44);
  EXPECT_EQ(position("TXMLMrowtype", "Get_Class"), 43);
  // The root: 15 attribute getters, the vocabulary, 15 setters; 239 slots.
  EXPECT_EQ(position("TXMLMathtype", "Get_Baseline"), 43);
  // After the 15 getters at 43 to 57 the vocabulary begins at 58 and reaches semantics at 223,
  // which is 57 plus 166. The 15 setters then fill 224 to 238.
  EXPECT_EQ(position("TXMLMathtype", "Get_Mi"), 58);
  EXPECT_EQ(position("TXMLMathtype", "Get_Semantics"), 223);
  EXPECT_EQ(position("TXMLMathtype", "Set_Href"), 238);
  // The math class has no getter for a nested math, in line with the test above where such a child
  // stays a plain node.
  EXPECT_EQ(position("TXMLMathtype", "Get_Math"), -1);
}

} // namespace
