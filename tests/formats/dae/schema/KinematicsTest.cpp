// Kinematics bindings: formulas with their parameters and MathML body,
// joints, links and the kinematics models, scenes and systems that hold them.
#include "BindingWalk.h"
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Articulated.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Axis.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Common.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Joint.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Kinematics.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Link.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Motion.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Physics.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rigid.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Shapes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Surface.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace
{

// Compared as a plain string with the namespace the node reports.
constexpr const char* kMathML = "http://www.w3.org/1998/Math/MathML";

// Names the class a node was really bound to, which the interface pointer alone does not tell.
// Returning std::string makes EXPECT_EQ compare text.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

// Takes the first formula of the first formula library, so the document must have both.
std::shared_ptr<IXMLFormula_type> FirstFormula(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0);
}

// Puts a fragment inside a formula and binds it, so a test can state just the children it cares
// about. An empty fragment gives a formula without children.
std::shared_ptr<IXMLFormula_type> FormulaOf(std::string_view formulaBody)
{
  // The view is turned into a std::string first because a string literal and a string_view cannot
  // be joined with +. The root is a temporary here; the caller holds only the formula.
  return FirstFormula(LoadColladaBody("<library_formulas><formula>" + std::string(formulaBody) +
                                      "</formula></library_formulas>"));
}

// Reads each kind of parameter value from the fixture, then writes them, and last asks for a value
// the parameter does not hold.
TEST(DAESchemaKinematics, FormulaParametersReadBackAsWritten)
{
  std::shared_ptr<IXMLFormula_type> formula = FirstFormula(LoadColladaFile(DaeFixturePath("formula-ns.dae")));
  EXPECT_EQ(formula->Get_Id(), "reach");
  EXPECT_EQ(formula->Get_Sid(), "f");
  std::shared_ptr<IXMLFormula_newparam_typeList> params = formula->Get_Newparam();
  ASSERT_EQ(params->Count(), 4);
  EXPECT_EQ(params->Get_Item(0)->Get_Float(), 2.5);
  // This is 2 to the power 32, one more than 32 bits can hold. Cut to 32 bits it would read 0, so
  // the line shows that the value keeps its full width.
  EXPECT_EQ(params->Get_Item(1)->Get_Int(), 4294967296LL);
  EXPECT_EQ(params->Get_Item(2)->Get_SIDREF(), "arm/joint.axis");
  EXPECT_TRUE(params->Get_Item(3)->Get_Bool());
  EXPECT_EQ(formula->Get_Target()->Get_Param()->Text(), "gain");
  EXPECT_EQ(formula->Get_Technique()->Count(), 1);

  std::shared_ptr<IXMLFormula_newparam_type> gain = params->Get_Item(0);
  // The comparison is exact, so the text written for 0.1 must carry enough digits to read back as
  // the same double.
  gain->Set_Float(0.1);
  EXPECT_EQ(gain->Get_Float(), 0.1);
  gain->Set_Int(4294967296LL);
  EXPECT_EQ(gain->Get_Int(), 4294967296LL);
  gain->Set_SIDREF("a/b.c");
  EXPECT_EQ(gain->Get_SIDREF(), "a/b.c");
  // Each setter wrote its own child beside the others.
  EXPECT_EQ(gain->ChildNodes()->Count(), 3);

  // A parameter holding a reference has no number: the getter raises and
  // leaves the empty child it looked for.
  std::shared_ptr<IXMLFormula_newparam_type> axis = params->Get_Item(2);
  EXPECT_THROW(axis->Get_Float(), EVariantTypeCastError);
  std::shared_ptr<TXMLNodeList> children = axis->ChildNodes();
  // Index 0 is the SIDREF that was written, index 1 the float appended by the failed read. The
  // reference still reads correctly below, so the extra child does no harm to it.
  ASSERT_EQ(children->Count(), 2);
  EXPECT_EQ(children->Nodes(1)->NodeName(), "float");
  EXPECT_EQ(children->Nodes(1)->Text(), "");
  EXPECT_EQ(axis->Get_SIDREF(), "arm/joint.axis");
}

// List getters must work on an element with no children, and must give a view that follows later
// changes.
TEST(DAESchemaKinematics, FormulaListsExistWithoutChildren)
{
  std::shared_ptr<IXMLFormula_type> formula = FormulaOf("");
  std::shared_ptr<IXMLFormula_newparam_typeList> params = formula->Get_Newparam();
  EXPECT_EQ(params->Count(), 0);
  EXPECT_EQ(formula->Get_Technique()->Count(), 0);
  // Both calls return the same list object, so a list kept by the caller is not left behind by one
  // fetched later.
  EXPECT_EQ(formula->Get_Newparam().get(), params.get());

  // Added in reverse on purpose: "b" goes in first and "a" is inserted before it at position 0, so
  // the order a, b can only come from Insert honouring its index.
  params->Add()->Set_Sid("b");
  params->Insert(0)->Set_Sid("a");
  ASSERT_EQ(params->Count(), 2);
  EXPECT_EQ(params->Get_Item(0)->Get_Sid(), "a");
  EXPECT_EQ(params->Get_Item(1)->Get_Sid(), "b");
}

// The math element has a prefix and a namespace other than its parent's, and the getter must still
// find it rather than append a new one.
TEST(DAESchemaKinematics, MathInTheMathMLNamespaceIsTheFormulasOwn)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("formula-ns.dae"));
  // Taken before the getter runs. The equal text at the end of the test shows that the existing
  // element was returned and nothing was appended.
  const std::string before = root->OwnerDocument()->XML();
  std::shared_ptr<IXMLMathtype> math = FirstFormula(root)->Get_Technique_common()->Get_Math();
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(math->NodeName(), "math:math");
  EXPECT_EQ(math->NamespaceURI(), kMathML);
  EXPECT_EQ(ClassOf(math), "TXMLMathtype");
  EXPECT_EQ(root->OwnerDocument()->XML(), before);
}

TEST(DAESchemaKinematics, MathInCOLLADAsNamespaceStillBinds)
{
  // Written in the formula's own namespace, "math" is still the MathML root.
  std::shared_ptr<IXMLFormula_type> formula = FormulaOf("<technique_common><math><apply/></math></technique_common>");
  std::shared_ptr<IXMLMathtype> math = formula->Get_Technique_common()->Get_Math();
  EXPECT_EQ(ClassOf(math), "TXMLMathtype");
  // The apply child proves that the written element was found, since a newly appended math would
  // be empty, as in the case below.
  EXPECT_EQ(math->ChildNodes()->Count(), 1);

  // Without one, the getter appends it in the owner's namespace.
  std::shared_ptr<IXMLFormula_technique_type> empty = FormulaOf("<technique_common/>")->Get_Technique_common();
  std::shared_ptr<IXMLMathtype> created = empty->Get_Math();
  EXPECT_EQ(ClassOf(created), "TXMLMathtype");
  // The new element is written without a prefix or a namespace declaration of its own, which is
  // how one in its parent's namespace looks.
  EXPECT_EQ(empty->XML(), "<technique_common><math/></technique_common>");
}

// Loads the file again on each call, so a test may change its document without affecting the
// others.
std::shared_ptr<IXMLCOLLADA> Fixture() { return LoadColladaFile(DaeFixturePath("kinematics.dae")); }

// The root is passed in rather than loaded here, so that a test can reach several parts of one and
// the same document.
std::shared_ptr<IXMLKinematics_model_type> FixtureModel(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_kinematics_models()->Get_Item(0)->Get_Kinematics_model()->Get_Item(0);
}

// In the fixture, index 0 is the system with kinematics and index 1 the one with a motion; the
// tests below rely on that order.
std::shared_ptr<IXMLArticulated_system_type> FixtureSystem(const std::shared_ptr<IXMLCOLLADA>& root, int index)
{
  return root->Get_Library_articulated_systems()->Get_Item(0)->Get_Articulated_system()->Get_Item(index);
}

// Walks every binding of both fixtures and then asks which of the listed classes were not met.
TEST(DAESchemaKinematics, FixturesBindAllTheWayDown)
{
  // One walk collects from both files, so a class needs to occur in just one of them to count as
  // met.
  TBindingWalk walk;
  for (const char* name : {"kinematics.dae", "formula-ns.dae"})
  {
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
    WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  }
  // Compared with an empty vector instead of testing empty(), so a failure prints the entries
  // themselves.
  EXPECT_EQ(walk.Faults, std::vector<std::string>());
  EXPECT_EQ(UnmetClasses(walk,
                         {"Karvona.DAE.Schema.Kinematics", "Karvona.DAE.Schema.Joint", "Karvona.DAE.Schema.Axis",
                          "Karvona.DAE.Schema.Link", "Karvona.DAE.Schema.Formula", "Karvona.DAE.Schema.Articulated",
                          "Karvona.DAE.Schema.Motion"},
                         {"TXMLInstance_formula_type", "TXMLInstance_joint_type", "TXMLInstance_kinematics_model_type",
                          "TXMLInstance_articulated_system_type", "TXMLInstance_kinematics_scene_type",
                          "TXMLBind_kinematics_model_type", "TXMLBind_joint_axis_type", "TXMLMinmax_type",
                          "TXMLMathtype"}),
            std::vector<std::string>());
}

// Axes of both kinds are children of the same joint, and each list must show just the ones with
// its own tag.
TEST(DAESchemaKinematics, JointKeepsOneListPerKindOfAxis)
{
  std::shared_ptr<IXMLJoint_type> joint = Fixture()->Get_Library_joints()->Get_Item(0)->Get_Joint()->Get_Item(0);
  EXPECT_EQ(joint->Get_Name(), "Elbow");
  std::shared_ptr<IXMLAxis_constraint_typeList> revolute = joint->Get_Revolute();
  std::shared_ptr<IXMLAxis_constraint_typeList> prismatic = joint->Get_Prismatic();
  // Each list counts from 0 on its own: revolute holds a and c, prismatic holds b, so c is item 1
  // of its list wherever it stands among the joint's children.
  ASSERT_EQ(revolute->Count(), 2);
  EXPECT_EQ(revolute->Get_Item(0)->Get_Sid(), "a");
  EXPECT_EQ(revolute->Get_Item(1)->Get_Sid(), "c");
  ASSERT_EQ(prismatic->Count(), 1);
  EXPECT_EQ(prismatic->Get_Item(0)->Get_Sid(), "b");
  EXPECT_EQ(joint->Get_Extra()->Count(), 1);

  // The axis direction is the node's text; the limits are the joint's class.
  std::shared_ptr<IXMLAxis_constraint_type> a = revolute->Get_Item(0);
  EXPECT_EQ(a->Get_Axis()->Get_Sid(), "ax");
  EXPECT_EQ(a->Get_Axis()->Get_Name(), "X");
  EXPECT_EQ(a->Get_Axis()->Text(), "1 0 0");
  // Minmax has attributes of its own, and its number is the element's text. The limits under an
  // axis_info use another class for the same tags, as TagsBindByTheirParent shows.
  std::shared_ptr<IXMLMinmax_type> min = a->Get_Limits()->Get_Min();
  EXPECT_EQ(min->Get_Name(), "lo");
  EXPECT_EQ(min->Get_Sid(), "min");
  EXPECT_EQ(min->Text(), "-90");
  EXPECT_EQ(a->Get_Limits()->Get_Max()->Text(), "90");

  // Add writes the list's own tag, after every child of the joint.
  std::shared_ptr<IXMLAxis_constraint_type> added = prismatic->Add();
  EXPECT_EQ(added->NodeName(), "prismatic");
  // The prismatic list grows from 1 to 2 while revolute stays at 2: both lists were fetched before
  // the Add, and the node enters only the one for its tag.
  EXPECT_EQ(prismatic->Count(), 2);
  EXPECT_EQ(revolute->Count(), 2);
  std::shared_ptr<TXMLNodeList> children = joint->ChildNodes();
  EXPECT_EQ(children->Nodes(children->Count() - 1)->NodeName(), "prismatic");
  // The index given to Insert is a position in the list, not among the joint's children: the new
  // axis becomes revolute item 0.
  revolute->Insert(0)->Set_Sid("first");
  EXPECT_EQ(revolute->Get_Item(0)->Get_Sid(), "first");
}

// Links nest through attachment_full, so the chain can only be reached by stepping from link to
// attachment to link.
TEST(DAESchemaKinematics, LinkChainIsReachedLevelByLevel)
{
  std::shared_ptr<IXMLKinematics_model_technique_type> common = FixtureModel(Fixture())->Get_Technique_common();
  std::shared_ptr<IXMLLink_type> base = common->Get_Link()->Get_Item(0);
  EXPECT_EQ(base->Get_Translate()->Count(), 2);
  EXPECT_EQ(base->Get_Rotate()->Count(), 1);
  // Transforms of one kind keep their order, so item 1 is the second translate of the two.
  EXPECT_EQ(base->Get_Translate()->Get_Item(1)->Text(), "0 0 2");
  EXPECT_EQ(base->Get_Attachment_start()->Count(), 1);
  EXPECT_EQ(base->Get_Attachment_end()->Count(), 1);
  EXPECT_EQ(base->Get_Attachment_end()->Get_Item(0)->Get_Rotate()->Count(), 1);

  // Collects the sids from the base outward, following the first full attachment at each level.
  std::vector<std::string> chain;
  for (std::shared_ptr<IXMLLink_type> link = base; link;)
  {
    chain.push_back(link->Get_Sid());
    std::shared_ptr<IXMLLink_type_attachment_fullList> full = link->Get_Attachment_full();
    // The count is checked before an item is taken, so a link without a full attachment ends the
    // loop with a null pointer. Here that is the third one, after base and upper.
    link = full->Count() ? full->Get_Item(0)->Get_Link() : nullptr;
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"base", "upper", "lower"}));

  std::shared_ptr<IXMLLink_type_attachment_full> full = base->Get_Attachment_full()->Get_Item(0);
  EXPECT_EQ(full->Get_Joint(), "arm/wrist");
  full->Set_Joint("arm/j0");
  EXPECT_EQ(full->Get_Joint(), "arm/j0");

  // A new link is made with its five lists and no child.
  std::shared_ptr<IXMLLink_type> added = common->Get_Link()->Add();
  // Checked before the lists are read, so it shows the state in which Add leaves the link.
  EXPECT_FALSE(added->HasChildNodes());
  for (int count : {added->Get_Rotate()->Count(), added->Get_Translate()->Count(),
                    added->Get_Attachment_full()->Count(), added->Get_Attachment_start()->Count(),
                    added->Get_Attachment_end()->Count()})
    EXPECT_EQ(count, 0);
}

// Each getter of the model's technique is tried once, with one value read from the part it returns
// to show that the right element was bound.
TEST(DAESchemaKinematics, ModelTechniqueHoldsItsParts)
{
  std::shared_ptr<IXMLKinematics_model_type> model = FixtureModel(Fixture());
  EXPECT_EQ(model->Get_Name(), "Arm");
  std::shared_ptr<IXMLKinematics_model_technique_type> common = model->Get_Technique_common();
  EXPECT_EQ(common->Get_Newparam()->Get_Item(0)->Get_Float(), 1.5);
  std::shared_ptr<IXMLInstance_joint_type> instance = common->Get_Instance_joint()->Get_Item(0);
  EXPECT_EQ(instance->Get_Url(), "#elbow");
  // The cast goes to the interface of the base class that carries url and extras, so code written
  // for instances in general also accepts this one.
  EXPECT_NE(XMLCast<IXMLInstance_with_extra_type>(instance), nullptr);
  EXPECT_EQ(common->Get_Joint()->Get_Item(0)->Get_Sid(), "wrist");
  // A formula's target holds a value or a parameter. Here it is the number; in formula-ns.dae it
  // is the param child.
  EXPECT_EQ(common->Get_Formula()->Get_Item(0)->Get_Target()->Get_Float(), 2.0);

  // Technique and extra lists are separate views.
  EXPECT_EQ(model->Get_Technique()->Count(), 1);
  EXPECT_EQ(model->Get_Extra()->Count(), 2);
  // The technique count is read again after this Add to show that the new extra does not appear in
  // the other list.
  model->Get_Extra()->Add();
  EXPECT_EQ(model->Get_Technique()->Count(), 1);
  EXPECT_EQ(model->Get_Extra()->Count(), 3);
}

// The instance is itself the collection of its setparam children, so Count, Add and Get_Setparam
// are called on it and no list object is involved.
TEST(DAESchemaKinematics, InstanceFormulaItemsAreFormulaParameters)
{
  std::shared_ptr<IXMLInstance_formula_type> instance =
    FixtureModel(Fixture())->Get_Technique_common()->Get_Instance_formula()->Get_Item(0);
  ASSERT_EQ(instance->Count(), 3);
  std::shared_ptr<IXMLFormula_setparam_type> gain = instance->Get_Setparam(0);
  EXPECT_EQ(ClassOf(gain), "TXMLFormula_setparam_type");
  EXPECT_EQ(gain->Get_Ref(), "gain");
  // The three items cover three ways to give a value: a float, an integer too large for 32 bits,
  // and a reference to another parameter.
  EXPECT_EQ(gain->Get_Float(), 0.5);
  EXPECT_EQ(instance->Get_Setparam(1)->Get_Int(), 4294967296LL);
  EXPECT_EQ(instance->Get_Setparam(2)->Get_Connect_param()->Get_Ref(), "arm/wrist");

  // The item already holds a float. Integer and boolean are written to the same parameter, and
  // each is read back through its own getter.
  gain->Set_Int(4294967296LL);
  EXPECT_EQ(gain->Get_Int(), 4294967296LL);
  gain->Set_Bool(true);
  EXPECT_TRUE(gain->Get_Bool());

  std::shared_ptr<IXMLFormula_setparam_type> added = instance->Add();
  EXPECT_EQ(added->NodeName(), "setparam");
  EXPECT_EQ(instance->Count(), 4);
  // Comparing pointers shows that the index returns the very node Add handed out, not a second
  // binding for the same element.
  EXPECT_EQ(instance->Get_Setparam(3).get(), added.get());
}

// Covers the choice between a plain value and a param child, in the axis settings, the index list
// and the limits.
TEST(DAESchemaKinematics, AxisInfoIndexesAndLimits)
{
  std::shared_ptr<IXMLKinematics_type> kinematics = FixtureSystem(Fixture(), 0)->Get_Kinematics();
  std::shared_ptr<IXMLKinematics_axis_info_type> info = kinematics->Get_Technique_common()->Get_Axis_info()->Get_Item(0);
  EXPECT_EQ(info->Get_Axis(), "arm/elbow/a");
  // Active and locked have the same class, one holding a value and the other a parameter, so both
  // branches are tried.
  EXPECT_TRUE(info->Get_Active()->Get_Bool());
  EXPECT_EQ(info->Get_Locked()->Get_Param()->Text(), "p");

  std::shared_ptr<IXMLKinematics_index_typeList> indexes = info->Get_Index();
  ASSERT_EQ(indexes->Count(), 2);
  EXPECT_EQ(indexes->Get_Item(0)->Get_Semantic(), "PRIMARY");
  EXPECT_EQ(indexes->Get_Item(0)->Get_Int(), 0);
  EXPECT_EQ(indexes->Get_Item(1)->Get_Semantic(), "SECONDARY");
  EXPECT_EQ(indexes->Get_Item(1)->Get_Param()->Text(), "p");
  // Read through the base interface, the item gives the same param, so the derived index keeps
  // what it inherits.
  EXPECT_EQ(XMLCast<IXMLCommon_int_or_param_type>(indexes->Get_Item(1))->Get_Param()->Text(), "p");

  // The index offers the inherited value operations, then its own.
  const TXMLBindingClassInfo* index = DAEBindingInfo("TXMLKinematics_index_type");
  EXPECT_STREQ(index->Base, "TXMLCommon_int_or_param_type");
  // A class table lists just the operations the class adds itself, so the base's must be put in
  // front: three inherited and two own give the five expected names, in that order.
  std::vector<std::string> ops;
  for (const TXMLBindingClassInfo* c : {DAEBindingInfo(index->Base), index})
    ops.insert(ops.end(), c->Operations.begin(), c->Operations.end());
  EXPECT_EQ(ops, (std::vector<std::string>{"Get_Int", "Get_Param", "Set_Int", "Get_Semantic", "Set_Semantic"}));

  // Again one limit by value and one by parameter.
  EXPECT_EQ(info->Get_Limits()->Get_Min()->Get_Float(), -45.0);
  EXPECT_EQ(info->Get_Limits()->Get_Max()->Get_Param()->Text(), "p");
  EXPECT_EQ(info->Get_Formula()->Count(), 1);
  EXPECT_EQ(info->Get_Instance_formula()->Get_Item(0)->Get_Url(), "#gain");
}

// Getters for single children create what is missing. Each case checks that the new element comes
// last and that its neighbours can still be read.
TEST(DAESchemaKinematics, AbsentChildrenAreAppendedLast)
{
  std::shared_ptr<IXMLCOLLADA> root = Fixture();
  // A system with a motion and no kinematics gets one as its last child.
  std::shared_ptr<IXMLArticulated_system_type> moving = FixtureSystem(root, 1);
  std::shared_ptr<IXMLKinematics_type> kinematics = moving->Get_Kinematics();
  EXPECT_EQ(ClassOf(kinematics), "TXMLKinematics_type");
  std::shared_ptr<TXMLNodeList> children = moving->ChildNodes();
  // Pointer equality shows that the getter returned the appended node itself and that nothing
  // stands after it.
  EXPECT_EQ(children->Nodes(children->Count() - 1).get(), kinematics.get());
  EXPECT_EQ(moving->Get_Motion()->Get_Technique()->Count(), 2);

  // A technique with only an origin frame gets its tip appended.
  std::shared_ptr<IXMLArticulated_system_type> robot = FixtureSystem(root, 0);
  std::shared_ptr<IXMLKinematics_technique_type> technique = robot->Get_Kinematics()->Get_Technique_common();
  EXPECT_EQ(technique->Get_Frame_object()->Get_Link(), "arm/base");
  // Written inline rather than taken from the fixture, so that frame_origin is known to be the
  // technique's only child before the tip is asked for.
  std::shared_ptr<IXMLKinematics_technique_type> bare =
    LoadColladaBody("<library_articulated_systems><articulated_system><kinematics><technique_common>"
                    "<frame_origin link='a'/></technique_common></kinematics></articulated_system>"
                    "</library_articulated_systems>")
      ->Get_Library_articulated_systems()->Get_Item(0)->Get_Articulated_system()->Get_Item(0)
      ->Get_Kinematics()->Get_Technique_common();
  std::shared_ptr<IXMLKinematics_frame_type> tip = bare->Get_Frame_tip();
  EXPECT_EQ(ClassOf(tip), "TXMLKinematics_frame_type");
  EXPECT_EQ(bare->Get_Frame_origin()->Get_Link(), "a");
  // Two children are left: the origin from the text at index 0 and the new tip at index 1. Reading
  // the origin again did not add another.
  EXPECT_EQ(bare->ChildNodes()->Count(), 2);
  EXPECT_EQ(bare->ChildNodes()->Nodes(1).get(), tip.get());
}

// Reads the motion limits of axes and effector, then adds an axis after the effector to show that
// list order does not depend on the axes standing together.
TEST(DAESchemaKinematics, MotionLimitsAndTheirLists)
{
  std::shared_ptr<IXMLMotion_type> motion = FixtureSystem(Fixture(), 1)->Get_Motion();
  EXPECT_EQ(motion->Get_Instance_articulated_system()->Get_Url(), "#robot");
  EXPECT_EQ(motion->Get_Extra()->Count(), 2);
  std::shared_ptr<IXMLMotion_technique_type> common = motion->Get_Technique_common();
  std::shared_ptr<IXMLMotion_axis_info_typeList> axes = common->Get_Axis_info();
  ASSERT_EQ(axes->Count(), 3);
  std::shared_ptr<IXMLMotion_axis_info_type> first = axes->Get_Item(0);
  EXPECT_EQ(first->Get_Speed()->Get_Float(), 10.0);
  EXPECT_EQ(first->Get_Jerk()->Get_Param()->Text(), "p");
  EXPECT_EQ(first->Get_Bind()->Get_Item(0)->Get_Float(), 1.0);
  std::shared_ptr<IXMLMotion_effector_info_type> effector = common->Get_Effector_info();
  // A pair is returned as its text, so it is compared with a string, while the axis speed above is
  // a number.
  EXPECT_EQ(effector->Get_Speed()->Get_Float2(), "1 2");
  EXPECT_EQ(effector->Get_Setparam()->Get_Item(0)->Get_Ref(), "x");

  // A new axis lands after the effector, as the technique's last child.
  axes->Add()->Set_Sid("m3");
  EXPECT_EQ(axes->Count(), 4);
  std::shared_ptr<TXMLNodeList> children = common->ChildNodes();
  EXPECT_EQ(children->Nodes(children->Count() - 1)->NodeName(), "axis_info");
  // In the list the new axis is item 3, right after the three from the fixture, although the
  // effector stands between them in the document.
  EXPECT_EQ(axes->Get_Item(3)->Get_Sid(), "m3");
}

// Follows the scene's bindings of models and joint axes to their nodes and references, then reads
// the kinematics scene in its library.
TEST(DAESchemaKinematics, SceneInstanceBindsModelsAndAxes)
{
  std::shared_ptr<IXMLCOLLADA> root = Fixture();
  std::shared_ptr<IXMLInstance_kinematics_scene_type> instance = root->Get_Scene()->Get_Instance_kinematics_scene()->Get_Item(0);
  EXPECT_EQ(instance->Get_Newparam()->Get_Item(0)->Get_Float(), 1.0);
  EXPECT_EQ(instance->Get_Setparam()->Get_Item(0)->Get_Float(), 2.0);
  std::shared_ptr<IXMLBind_kinematics_model_typeList> models = instance->Get_Bind_kinematics_model();
  ASSERT_EQ(models->Count(), 2);
  EXPECT_EQ(models->Get_Item(0)->Get_Node(), "arm-node");
  EXPECT_EQ(models->Get_Item(0)->Get_SIDREF(), "cell/m");
  // Given through a parameter, the reference reads empty and its child is made.
  std::shared_ptr<IXMLBind_kinematics_model_type> byParam = models->Get_Item(1);
  EXPECT_EQ(byParam->Get_Param()->Text(), "np");
  EXPECT_EQ(byParam->Get_SIDREF(), "");
  // Counted after Get_SIDREF on purpose: the param was written in the fixture, and the second
  // child is the empty SIDREF that the read just appended.
  EXPECT_EQ(byParam->ChildNodes()->Count(), 2);
  std::shared_ptr<IXMLBind_joint_axis_type> axis = instance->Get_Bind_joint_axis()->Get_Item(0);
  EXPECT_EQ(axis->Get_Target(), "arm-node/rot");
  EXPECT_EQ(axis->Get_Axis()->Get_SIDREF(), "cell/m/elbow/a");
  EXPECT_EQ(axis->Get_Value()->Get_Float(), 0.0);

  std::shared_ptr<IXMLKinematics_scene_type> scene =
    root->Get_Library_kinematics_scenes()->Get_Item(0)->Get_Kinematics_scene()->Get_Item(0);
  EXPECT_EQ(scene->Get_Instance_kinematics_model()->Get_Item(0)->Get_Url(), "#arm");
  // The url alone would not show which class was chosen, so the class name is compared.
  EXPECT_EQ(ClassOf(scene->Get_Instance_articulated_system()->Get_Item(0)), "TXMLInstance_articulated_system_type");
}

// Each getter of an instance reads its own attribute, whatever the order
// its schema type gives them.
TEST(DAESchemaKinematics, InstanceAttributesKeepTheirTypesOrder)
{
  // Class is the binding to look up and Order the property names its table must start with, in
  // that sequence.
  struct TCase
  {
    const char* Class;
    std::vector<std::string> Order;
  };
  // Three of the instances share the order Url, Sid, Name; the others differ, so one common table
  // for all of them would not pass.
  const TCase cases[] = {
    {"TXMLInstance_articulated_system_type", {"Sid", "Url", "Name"}},
    {"TXMLInstance_joint_type", {"Url", "Sid", "Name"}},
    {"TXMLInstance_kinematics_model_type", {"Url", "Sid", "Name"}},
    {"TXMLInstance_kinematics_scene_type", {"Url", "Sid", "Name"}},
    {"TXMLInstance_formula_type", {"Sid", "Name", "Url"}},
    {"TXMLMinmax_type", {"Name", "Sid"}},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Class);
    // The loop below moves info up to the nearest class with properties of its own. A class listed
    // in the cases must therefore have one among itself and its bases.
    const TXMLBindingClassInfo* info = DAEBindingInfo(c.Class);
    // Derived classes read their base's attributes.
    while (info->Properties.empty())
      info = DAEBindingInfo(info->Base);
    // Takes as many properties as the case names, so the table must hold at least that many;
    // further ones are not compared.
    std::vector<std::string> order;
    for (size_t i = 0; i < c.Order.size(); ++i)
      order.push_back(info->Properties[i].Name);
    EXPECT_EQ(order, c.Order);

    std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
    // Each attribute has a different value, so a getter that reads the wrong one is caught. The
    // tag does not matter, because the class to bind is given explicitly in the next line.
    doc->LoadFromXML("<t sid='the sid' url='the url' name='the name'/>");
    std::shared_ptr<TXMLNode> node = doc->GetDocBinding("t", *DAEBindingInfo(c.Class)->Class);
    for (size_t i = 0; i < c.Order.size(); ++i)
    {
      std::string expected = "the " + c.Order[i];
      // Index 4 is the first letter after "the ", so "the Sid" becomes "the sid", the value in the
      // element above. The cast to unsigned char is needed because std::tolower is undefined for
      // negative values.
      expected[4] = static_cast<char>(std::tolower(static_cast<unsigned char>(expected[4])));
      // The property may come from a base class table, while the node is bound as the class under
      // test; reading it shows that inherited accessors work on the derived node.
      EXPECT_EQ(info->Properties[i].Read(*node), expected);
    }
  }
}

// One tag, several classes: the parent's registration decides, each read
// through the parent's getter.
TEST(DAESchemaKinematics, TagsBindByTheirParent)
{
  // Three documents are loaded because some tags can be compared only across files: cylinder, for
  // one, is a surface in the brep file and a shape in the physics file.
  std::shared_ptr<IXMLCOLLADA> kinematics = Fixture();
  std::shared_ptr<IXMLCOLLADA> physics = LoadColladaFile(DaeFixturePath("physics.dae"));
  std::shared_ptr<IXMLCOLLADA> brep = LoadColladaFile(DaeFixturePath("brep.dae"));
  std::shared_ptr<IXMLMotion_technique_type> motion = FixtureSystem(kinematics, 1)->Get_Motion()->Get_Technique_common();
  // Both this limits element and the one below have min and max children, but their parents
  // register different classes for them.
  std::shared_ptr<IXMLKinematics_limits_type> axisLimits = FixtureSystem(kinematics, 0)
                                                               ->Get_Kinematics()->Get_Technique_common()
                                                               ->Get_Axis_info()->Get_Item(0)->Get_Limits();
  std::shared_ptr<IXMLJoint_limits_type> jointLimits = kinematics->Get_Library_joints()->Get_Item(0)->Get_Joint()
                                                         ->Get_Item(0)->Get_Revolute()->Get_Item(0)->Get_Limits();
  std::shared_ptr<IXMLRigid_constraint_type_technique_common> constraint =
    physics->Get_Library_physics_models()->Get_Item(0)->Get_Physics_model()->Get_Item(0)
      ->Get_Rigid_constraint()->Get_Item(0)->Get_Technique_common();
  std::shared_ptr<IXMLSurface_type> surface =
    brep->Get_Library_geometries()->Get_Item(0)->Get_Geometry()->Get_Item(0)->Get_Brep()->Get_Surfaces()
      ->Get_Surface()->Get_Item(0);
  std::shared_ptr<IXMLRigid_body_type_technique_common_shape> shape =
    physics->Get_Library_physics_models()->Get_Item(0)->Get_Physics_model()->Get_Item(0)->Get_Rigid_body()
      ->Get_Item(0)->Get_Technique_common()->Get_Shape()->Get_Item(0);

  // The cases are grouped by tag: speed, linear, min and max, cylinder, and technique_common under
  // four parents. Within a group the tag is the same, so only the parent can account for a
  // different class.
  const std::pair<std::shared_ptr<TXMLNode>, const char*> cases[] = {
    {motion->Get_Axis_info()->Get_Item(0)->Get_Speed(), "TXMLCommon_float_or_param_type"},
    {motion->Get_Effector_info()->Get_Speed(), "TXMLCommon_float2_or_param_type"},
    {constraint->Get_Limits()->Get_Linear(), "TXMLRigid_constraint_type_technique_common_limits_linear"},
    {constraint->Get_Spring()->Get_Linear(), "TXMLRigid_constraint_type_technique_common_spring_linear"},
    {axisLimits->Get_Min(), "TXMLCommon_float_or_param_type"},
    {axisLimits->Get_Max(), "TXMLCommon_float_or_param_type"},
    {jointLimits->Get_Min(), "TXMLMinmax_type"},
    {jointLimits->Get_Max(), "TXMLMinmax_type"},
    {surface->Get_Cylinder(), "TXMLSurface_type_cylinder"},
    {shape->Get_Cylinder(), "TXMLCylinder_type"},
    {FixtureModel(kinematics)->Get_Technique_common(), "TXMLKinematics_model_technique_type"},
    {FixtureSystem(kinematics, 0)->Get_Kinematics()->Get_Technique_common(), "TXMLKinematics_technique_type"},
    {FixtureSystem(kinematics, 1)->Get_Motion()->Get_Technique_common(), "TXMLMotion_technique_type"},
    {FirstFormula(kinematics)->Get_Technique_common(), "TXMLFormula_technique_type"},
  };
  // A failure names the tag and its parent, which together identify the registration concerned.
  for (const auto& [node, expected] : cases)
    EXPECT_EQ(ClassOf(node), expected) << node->NodeName() << " under " << node->ParentNode()->NodeName();
}

// What the rest of the bindings rely on from the physics and kinematics
// classes, class by class, and the sizes of each set of classes.
TEST(DAESchemaKinematics, NeighbourClassesOfferWhatOthersUse)
{
  // Base is the direct base class and Operations the ones the class declares itself, so inherited
  // operations are not repeated here.
  struct TOperations
  {
    const char* Class;
    const char* Base;
    std::vector<std::string> Operations;
  };
  // The lists are compared whole and in order: an operation that is added, dropped or moved in a
  // binding has to be changed here as well. An empty list means that the class adds nothing to its
  // base.
  const TOperations operations[] = {
    {"TXMLCommon_int_or_param_type", "TXMLNode", {"Get_Int", "Get_Param", "Set_Int"}},
    {"TXMLCommon_sidref_or_param_type", "TXMLNode", {"Get_SIDREF", "Get_Param", "Set_SIDREF"}},
    {"TXMLCommon_param_type", "TXMLNode", {}},
    {"TXMLCommon_bool_or_param_type", "TXMLNode", {"Get_Bool", "Get_Param", "Set_Bool"}},
    {"TXMLCommon_float2_or_param_type", "TXMLNode", {"Get_Float2", "Get_Param", "Set_Float2"}},
    {"TXMLCommon_float_or_param_type", "TXMLNode", {"Get_Float", "Get_Param", "Set_Float"}},
    {"TXMLFormula_setparam_type",
     "TXMLNode",
     {"Get_Ref", "Get_Float", "Get_Int", "Get_SIDREF", "Get_Bool", "Get_Connect_param", "Set_Ref", "Set_Float",
      "Set_Int", "Set_SIDREF", "Set_Bool"}},
    {"TXMLFormula_type",
     "TXMLNode",
     {"Get_Id", "Get_Name", "Get_Sid", "Get_Newparam", "Get_Target", "Get_Technique_common", "Get_Technique",
      "Set_Id", "Set_Name", "Set_Sid"}},
    {"TXMLJoint_type",
     "TXMLNode",
     {"Get_Id", "Get_Name", "Get_Sid", "Get_Prismatic", "Get_Revolute", "Get_Extra", "Set_Id", "Set_Name", "Set_Sid"}},
    {"TXMLLink_type",
     "TXMLNode",
     {"Get_Sid", "Get_Name", "Get_Rotate", "Get_Translate", "Get_Attachment_full", "Get_Attachment_start",
      "Get_Attachment_end", "Set_Sid", "Set_Name"}},
    {"TXMLPhysics_material_type",
     "TXMLNode",
     {"Get_Id", "Get_Name", "Get_Asset", "Get_Technique_common", "Get_Technique", "Get_Extra", "Set_Id", "Set_Name"}},
    {"TXMLInstance_joint_type", "TXMLInstance_with_extra_type", {}},
    {"TXMLInstance_physics_material_type", "TXMLInstance_with_extra_type", {}},
    {"TXMLInstance_force_field_type", "TXMLInstance_with_extra_type", {}},
    {"TXMLKinematics_index_type", "TXMLCommon_int_or_param_type", {"Get_Semantic", "Set_Semantic"}},
    {"TXMLBind_kinematics_model_type", "TXMLCommon_sidref_or_param_type", {"Get_Node", "Set_Node"}},
    {"TXMLFormula_typeList", "TXMLNodeCollection", {"Add", "Insert", "Get_Item"}},
    {"TXMLJoint_typeList", "TXMLNodeCollection", {"Add", "Insert", "Get_Item"}},
    {"TXMLLink_typeList", "TXMLNodeCollection", {"Add", "Insert", "Get_Item"}},
  };
  for (const TOperations& o : operations)
  {
    const TXMLBindingClassInfo* info = DAEBindingInfo(o.Class);
    // An assertion rather than an expectation, because the lines after it use the pointer. If it
    // fails, the test ends and the remaining classes are not checked.
    ASSERT_NE(info, nullptr) << o.Class;
    EXPECT_FALSE(info->Stub) << o.Class;
    EXPECT_STREQ(info->Base, o.Base) << o.Class;
    // Copied into a vector of std::string so that the names are compared by their text and printed
    // on failure.
    EXPECT_EQ(std::vector<std::string>(info->Operations.begin(), info->Operations.end()), o.Operations) << o.Class;
  }

  // Who registers what, and which list holds the repeated ones.
  struct TRegistration
  {
    const char* Holder;
    const char* Tag;
    const char* Class;
    const char* List; // null for a single child
  };
  // The setparam row has no list class although the element repeats, because the instance_formula
  // holds the items itself. The row for TXMLKinematics_index_type shows that a class is also found
  // with the param tag its base uses.
  const TRegistration registrations[] = {
    {"TXMLKinematics_axis_info_type", "formula", "TXMLFormula_type", "TXMLFormula_typeList"},
    {"TXMLKinematics_model_technique_type", "formula", "TXMLFormula_type", "TXMLFormula_typeList"},
    {"TXMLKinematics_model_technique_type", "joint", "TXMLJoint_type", "TXMLJoint_typeList"},
    {"TXMLKinematics_model_technique_type", "link", "TXMLLink_type", "TXMLLink_typeList"},
    {"TXMLKinematics_axis_info_type", "active", "TXMLCommon_bool_or_param_type", nullptr},
    {"TXMLKinematics_axis_info_type", "locked", "TXMLCommon_bool_or_param_type", nullptr},
    {"TXMLKinematics_limits_type", "min", "TXMLCommon_float_or_param_type", nullptr},
    {"TXMLBind_joint_axis_type", "axis", "TXMLCommon_sidref_or_param_type", nullptr},
    {"TXMLBind_joint_axis_type", "value", "TXMLCommon_float_or_param_type", nullptr},
    {"TXMLMotion_axis_info_type", "jerk", "TXMLCommon_float_or_param_type", nullptr},
    {"TXMLMotion_effector_info_type", "deceleration", "TXMLCommon_float2_or_param_type", nullptr},
    {"TXMLCommon_int_or_param_type", "param", "TXMLCommon_param_type", nullptr},
    {"TXMLKinematics_index_type", "param", "TXMLCommon_param_type", nullptr},
    {"TXMLCommon_sidref_or_param_type", "param", "TXMLCommon_param_type", nullptr},
    {"TXMLInstance_formula_type", "setparam", "TXMLFormula_setparam_type", nullptr},
    {"TXMLFormula_setparam_type", "connect_param", "TXMLKinematics_connect_param_type", nullptr},
    {"TXMLAxis_constraint_type", "limits", "TXMLJoint_limits_type", nullptr},
    {"TXMLJoint_limits_type", "max", "TXMLMinmax_type", nullptr},
    {"TXMLPhysics_model_type", "instance_physics_model", "TXMLInstance_physics_model_type",
     "TXMLInstance_physics_model_typeList"},
    {"TXMLPhysics_scene_type", "instance_force_field", "TXMLInstance_force_field_type",
     "TXMLInstance_force_field_typeList"},
    {"TXMLPhysics_scene_type", "instance_physics_model", "TXMLInstance_physics_model_type",
     "TXMLInstance_physics_model_typeList"},
    {"TXMLRigid_body_type_technique_common", "instance_physics_material", "TXMLInstance_physics_material_type", nullptr},
    {"TXMLRigid_body_type_technique_common_shape", "instance_physics_material", "TXMLInstance_physics_material_type",
     nullptr},
    {"TXMLInstance_rigid_body_type_technique_common", "physics_material", "TXMLPhysics_material_type", nullptr},
    {"TXMLInstance_rigid_body_type_technique_common_shape", "physics_material", "TXMLPhysics_material_type", nullptr},
    {"TXMLLibrary_formulas_type", "formula", "TXMLFormula_type", "TXMLFormula_typeList"},
    {"TXMLAnimation_clip_type", "instance_formula", "TXMLInstance_formula_type", "TXMLInstance_formula_typeList"},
    {"TXMLCOLLADA_scene", "instance_kinematics_scene", "TXMLInstance_kinematics_scene_type",
     "TXMLInstance_kinematics_scene_typeList"},
    {"TXMLGeometry_type", "brep", "TXMLBrep_type", nullptr},
    {"TXMLGeometry_type", "spline", "TXMLSpline_type", nullptr},
  };
  for (const TRegistration& r : registrations)
  {
    SCOPED_TRACE(std::string(r.Holder) + " " + r.Tag);
    const TXMLBindingClassInfo* holder = DAEBindingInfo(r.Holder);
    ASSERT_NE(holder, nullptr);
    // Stays null when the holder has no registration for the tag, and the assertion after the loop
    // stops the test before it is used. There is no break, so a later match would replace an
    // earlier one.
    const TXMLRegistrationInfo* found = nullptr;
    for (const TXMLRegistrationInfo& info : holder->Registrations)
      if (r.Tag == std::string_view(info.Tag))
        found = &info;
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->ClassName, r.Class);
    // Stays empty when no collection has the tag, which is what a row with a null List expects.
    std::string list;
    for (const TXMLCollectionInfo& c : holder->Collections)
      if (r.Tag == std::string_view(c.Tag))
        list = c.ListClass;
    // The null is turned into an empty string first, since a std::string may not be compared with
    // a null character pointer.
    EXPECT_EQ(list, r.List ? r.List : "");
  }

  // Every class the other bindings named before these tables existed is
  // bound now.
  for (const char* name :
       {"TXMLPhysics_material_type", "TXMLPhysics_model_type", "TXMLPhysics_scene_type", "TXMLForce_field_type",
        "TXMLJoint_type", "TXMLKinematics_model_type", "TXMLKinematics_scene_type", "TXMLArticulated_system_type",
        "TXMLFormula_type", "TXMLInstance_kinematics_scene_type", "TXMLInstance_formula_type", "TXMLSpline_type",
        "TXMLBrep_type", "TXMLInstance_physics_model_type", "TXMLKinematics_connect_param_type", "TXMLMinmax_type"})
    EXPECT_FALSE(DAEBindingInfo(name)->Stub) << name;
}

// Pins the number of classes, registrations and collections per group, so a class lost from a
// table, or one added without notice, shows up here.
TEST(DAESchemaKinematics, ClassSetsHaveTheirStatedSizes)
{
  struct TSums
  {
    // Elements and Lists split the classes by shape. Constructing counts the classes that have
    // registrations of their own or at least one collection.
    size_t Elements = 0, Lists = 0, Operations = 0, Registrations = 0, Collections = 0, Constructing = 0;
    bool operator==(const TSums&) const = default;
  };
  // Adds up the binding tables of the classes that belong to a given module or are given by name.
  // One that meets both conditions is still counted once, since the loop visits the tables, not
  // the conditions.
  const auto sums = [](const std::vector<std::string_view>& modules, const std::vector<std::string_view>& classes) {
    TSums s;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
    {
      const bool inModule = std::find(modules.begin(), modules.end(), info->Module) != modules.end();
      // A name also selects the class with "List" appended: TXMLInstance_joint_type takes
      // TXMLInstance_joint_typeList with it if that exists.
      const bool named = std::find_if(classes.begin(), classes.end(), [&](std::string_view c) {
                           return c == info->Name || std::string(c) + "List" == info->Name;
                         }) != classes.end();
      if (!inModule && !named)
        continue;
      (info->Shape == TXMLClassShape::List ? s.Lists : s.Elements)++;
      s.Operations += info->Operations.size();
      // Uses the class's own count rather than the size of its registration table, so that the
      // total holds only what each class registers itself.
      s.Registrations += info->OwnRegistrationCount;
      s.Collections += info->Collections.size();
      // The condition is a bool and adds 1 or 0.
      s.Constructing += info->OwnRegistrationCount || !info->Collections.empty();
    }
    return s;
  };
  // Puts the expected numbers in the same order as the lambda below does for the sums; the two
  // must be changed together. Comparing arrays prints all five numbers when one is wrong.
  const auto counts = [](size_t elements, size_t lists, size_t registrations, size_t collections, size_t constructing) {
    return std::array<size_t, 5>{elements, lists, registrations, collections, constructing};
  };
  // Operations are left out here, so a group whose operations matter checks them separately, as
  // the B-rep one does.
  const auto of = [](const TSums& s) {
    return std::array<size_t, 5>{s.Elements, s.Lists, s.Registrations, s.Collections, s.Constructing};
  };
  // Kinematics models, and the kinematics instances with their bindings.
  EXPECT_EQ(of(sums({"Karvona.DAE.Schema.Kinematics"}, {})), counts(14, 7, 36, 21, 10));
  // The seven names select fourteen classes, seven elements and their seven lists, of which five
  // have registrations or collections of their own.
  EXPECT_EQ(of(sums({}, {"TXMLInstance_formula_type", "TXMLInstance_joint_type", "TXMLInstance_kinematics_model_type",
                         "TXMLInstance_articulated_system_type", "TXMLInstance_kinematics_scene_type",
                         "TXMLBind_kinematics_model_type", "TXMLBind_joint_axis_type"})),
            counts(7, 7, 17, 13, 5));
  // B-rep topology, curves and surfaces.
  const TSums brep = sums({"Karvona.DAE.Schema.Curve", "Karvona.DAE.Schema.Surface", "Karvona.DAE.Schema.Orient"},
                          {"TXMLBrep_type", "TXMLOrigin_type", "TXMLSwept_surface_type"});
  EXPECT_EQ(of(brep), counts(10, 3, 38, 12, 8));
  EXPECT_EQ(brep.Operations, 63u);
  // Class totals of the smaller sets.
  const auto total = [&](const std::vector<std::string_view>& modules, const std::vector<std::string_view>& classes) {
    // Elements and lists together, without regard to how they divide.
    const TSums s = sums(modules, classes);
    return s.Elements + s.Lists;
  };
  EXPECT_EQ(total({"Karvona.DAE.Schema.Formula"}, {}), 6u);
  // Three names give five classes, because a name also takes in its list class where there is one.
  EXPECT_EQ(total({}, {"TXMLPhysics_model_type", "TXMLPhysics_scene_type", "TXMLPhysics_scene_type_technique_common"}),
            5u);
  EXPECT_EQ(total({"Karvona.DAE.Schema.Joint", "Karvona.DAE.Schema.Axis"}, {}), 6u);
  EXPECT_EQ(total({"Karvona.DAE.Schema.Link"}, {}), 8u);
  // Two modules and one extra name, added up in a single call so that the total covers the whole
  // group.
  EXPECT_EQ(total({"Karvona.DAE.Schema.Articulated", "Karvona.DAE.Schema.Motion"}, {"TXMLMinmax_type"}), 8u);
  EXPECT_EQ(total({"Karvona.DAE.Schema.Nurbs", "Karvona.DAE.Schema.Spline"}, {}), 6u);
}

} // namespace
