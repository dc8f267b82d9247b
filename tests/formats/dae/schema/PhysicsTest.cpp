// Physics bindings: values given directly or through a parameter, physics
// materials, models and scenes, the instances a scene places and force
// fields, bound all the way down.
#include "BindingWalk.h"
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Common.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Force.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Physics.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rigid.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rotate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Shapes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"
#include "tests/formats/dae/schema/Karvona.DAE.Schema.TestPhysics.h"

#include <gtest/gtest.h>

namespace
{

// Gives the name of the class the binding layer chose for a node, so a test can tell a typed
// binding from a plain TXMLNode without casting. The node is dereferenced unchecked, so the
// argument must not be null.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

// Parses the text into a new document and binds its root, which has to be named x, as the test
// host class. Each call builds its own document, so changes made through one host cannot reach
// another.
std::shared_ptr<IXMLTestValueHost> BindValues(std::string_view xml)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML(xml);
  return XMLCast<IXMLTestValueHost>(doc->GetDocBinding("x", TXMLTestValueHost::ClassInfo));
}

// Follows the first physics material library of the fixture down to its list of materials. Item 0
// is taken without a check, so the fixture must hold at least one such library.
std::shared_ptr<IXMLPhysics_material_typeList> FixtureMaterials()
{
  return LoadColladaFile(DaeFixturePath("physics.dae"))->Get_Library_physics_materials()->Get_Item(0)->Get_Physics_material();
}

TEST(DAESchemaPhysics, ValuesReadBackAsWritten)
{
  // One child for each kind of value. The float, the bool and the int are converted by their
  // getters, while the pair and the reference come back as plain text.
  std::shared_ptr<IXMLTestValueHost> host = BindValues(
    "<x><target><float>1.5</float></target><active><bool>true</bool></active><index><int>7</int></index>"
    "<speed><float2>1 2</float2></speed><axis><SIDREF>arm/joint.axis</SIDREF></axis></x>");
  EXPECT_EQ(host->Get_Target()->Get_Float(), 1.5);
  EXPECT_TRUE(host->Get_Active()->Get_Bool());
  EXPECT_EQ(host->Get_Index()->Get_Int(), 7);
  EXPECT_EQ(host->Get_Speed()->Get_Float2(), "1 2");
  EXPECT_EQ(host->Get_Axis()->Get_SIDREF(), "arm/joint.axis");

  // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. A setter or getter that
  // narrowed the value would give 0 here, so the integer has to stay 64 bits wide both ways.
  host->Get_Index()->Set_Int(4294967296LL);
  EXPECT_EQ(host->Get_Index()->Get_Int(), 4294967296LL);
  // 0.1 has no exact binary form. The exact comparison holds only if writing and reading the value
  // together lose no digits.
  host->Get_Target()->Set_Float(0.1);
  EXPECT_EQ(host->Get_Target()->Get_Float(), 0.1);
  host->Get_Active()->Set_Bool(false);
  EXPECT_FALSE(host->Get_Active()->Get_Bool());
  // The two blanks are deliberate: a setter that parsed the pair and wrote it out again would
  // leave only one.
  host->Get_Speed()->Set_Float2("3  4");
  EXPECT_EQ(host->Get_Speed()->Get_Float2(), "3  4");
}

TEST(DAESchemaPhysics, ValueAndParamAreSeparateChildren)
{
  std::shared_ptr<IXMLTestValueHost> host = BindValues("<x><target><param>reach</param></target></x>");
  std::shared_ptr<IXMLCommon_float_or_param_type> target = host->Get_Target();
  // The parameter child has a class of its own instead of staying a plain node, and its name is
  // read as that child's text.
  EXPECT_EQ(ClassOf(target->Get_Param()), "TXMLCommon_param_type");
  EXPECT_EQ(target->Get_Param()->Text(), "reach");

  // The setter touches only the value: the element then holds both.
  target->Set_Float(2.0);
  std::shared_ptr<TXMLNodeList> children = target->ChildNodes();
  // Setting the value appends: param stays at index 0 and the new float goes to index 1. Had the
  // setter replaced the parameter, the count would be 1, and the assertion would stop the test
  // before index 1 is read.
  ASSERT_EQ(children->Count(), 2);
  EXPECT_EQ(children->Nodes(0)->LocalName(), "param");
  EXPECT_EQ(children->Nodes(1)->LocalName(), "float");
  EXPECT_EQ(target->Get_Float(), 2.0);

  // A value text that is no number raises; nothing is defaulted.
  std::shared_ptr<IXMLTestValueHost> bad = BindValues("<x><target><float>far</float></target></x>");
  EXPECT_THROW(bad->Get_Target()->Get_Float(), EVariantTypeCastError);
}

TEST(DAESchemaPhysics, MaterialsBindAllTheWayDown)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("physics.dae"));
  // The walk collects two things: Faults, which has to stay empty, and Met, the names of the
  // classes it came across, which the coverage check below relies on.
  TBindingWalk walk;
  WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  EXPECT_EQ(walk.Faults, std::vector<std::string>());
  // Coverage check: a physics class that the fixture never leads the walk to ends up in this list.
  // Names are gathered instead of failing at the first one, so a single run reports all the gaps.
  // Adding a class to one of these modules therefore means adding an element to the fixture as
  // well.
  std::vector<std::string> missed;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    const std::string_view module = info->Module;
    // The Physics, Rigid and Force modules count as a whole. The Instance module is filtered by
    // name, so its classes for other kinds of instance are not demanded of this fixture. The
    // search is case sensitive: TXMLInstance_physics_model_type contains "physics", whereas
    // TXMLPhysics_material_type does not and can only be accepted through its module. Classes of
    // list shape are left out.
    if ((module == "Karvona.DAE.Schema.Physics" || module == "Karvona.DAE.Schema.Rigid" ||
         module == "Karvona.DAE.Schema.Force" ||
         (module == "Karvona.DAE.Schema.Instance" &&
          (std::string_view(info->Name).find("physics") != std::string_view::npos ||
           std::string_view(info->Name).find("rigid") != std::string_view::npos ||
           std::string_view(info->Name).find("force") != std::string_view::npos))) &&
        info->Shape != TXMLClassShape::List && !walk.Met.count(info->Name))
      missed.push_back(info->Name);
  }
  EXPECT_EQ(missed, std::vector<std::string>());
  // A class still marked as a stub could be met by the walk without a complaint from the list
  // above, so the flag is checked separately. The lookup is dereferenced directly, so each name
  // has to exist in the class table.
  for (const char* name : {"TXMLPhysics_material_type", "TXMLPhysics_model_type", "TXMLPhysics_scene_type",
                           "TXMLForce_field_type", "TXMLInstance_physics_model_type"})
    EXPECT_FALSE(DAEBindingInfo(name)->Stub) << name;

  std::shared_ptr<IXMLPhysics_scene_type> scene = root->Get_Library_physics_scenes()->Get_Item(0)->Get_Physics_scene()->Get_Item(0);
  // Gravity is one string of three numbers; it is read as text and not split into components.
  EXPECT_EQ(scene->Get_Technique_common()->Get_Gravity()->Text(), "0 0 -9.81");
  // The leading # shows that the url is returned as written and not resolved to the force field it
  // points to.
  EXPECT_EQ(scene->Get_Instance_force_field()->Get_Item(0)->Get_Url(), "#wind");
  std::shared_ptr<IXMLPhysics_model_type> model = root->Get_Library_physics_models()->Get_Item(0)->Get_Physics_model()->Get_Item(0);
  EXPECT_EQ(model->Get_Rigid_body()->Count(), 1);
  EXPECT_EQ(model->Get_Rigid_constraint()->Get_Item(0)->Get_Sid(), "hinge");
}

TEST(DAESchemaPhysics, MaterialReadsItsOwnMembers)
{
  std::shared_ptr<IXMLPhysics_material_typeList> materials = FixtureMaterials();
  // The test reads items by index from here on, so a wrong count has to stop it. The two calls at
  // the end raise the count from 2 to 4.
  ASSERT_EQ(materials->Count(), 2);
  std::shared_ptr<IXMLPhysics_material_type> rubber = materials->Get_Item(0);
  EXPECT_EQ(rubber->Get_Id(), "rubber");
  EXPECT_EQ(rubber->Get_Name(), "Rubber");
  ASSERT_EQ(rubber->Get_Technique()->Count(), 2);
  EXPECT_EQ(rubber->Get_Technique()->Get_Item(0)->Get_Profile(), "A");
  EXPECT_EQ(rubber->Get_Extra()->Count(), 1);
  EXPECT_EQ(ClassOf(rubber->Get_Asset()), "TXMLAsset_type");

  std::shared_ptr<IXMLPhysics_material_type_technique_common> common = rubber->Get_Technique_common();
  EXPECT_EQ(ClassOf(common), "TXMLPhysics_material_type_technique_common");
  // The friction element carries both an attribute and a number, reached in different ways: the
  // sid through a typed getter, the number through the node's text.
  EXPECT_EQ(common->Get_Dynamic_friction()->Get_Sid(), "df");
  EXPECT_EQ(common->Get_Dynamic_friction()->Text(), "0.8");
  // Nothing converts the numbers: a word stays the child's text.
  EXPECT_EQ(common->Get_Static_friction()->Text(), "high");

  // The blanks at both ends must survive, so neither the setter nor the getter may trim.
  rubber->Set_Name(" Soft rubber ");
  EXPECT_EQ(rubber->Get_Name(), " Soft rubber ");

  // Insert(0) goes before every material, Add after them.
  std::shared_ptr<IXMLPhysics_material_type> first = materials->Insert(0);
  first->Set_Id("first");
  std::shared_ptr<IXMLPhysics_material_type> last = materials->Add();
  last->Set_Id("last");
  // The order is now first, the two loaded materials, last. That puts the inserted one at index 0
  // and the added one at index 3.
  ASSERT_EQ(materials->Count(), 4);
  EXPECT_EQ(materials->Get_Item(0)->Get_Id(), "first");
  EXPECT_EQ(materials->Get_Item(3)->Get_Id(), "last");
}

// Wraps the given children in a physics_model root and binds it as the test model class, so a test
// writes only the part it is about.
std::shared_ptr<IXMLTestPhysicsModel> BindModel(std::string_view body)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // The body is copied into a std::string because a string_view cannot be joined to a literal with
  // +.
  doc->LoadFromXML("<physics_model>" + std::string(body) + "</physics_model>");
  return XMLCast<IXMLTestPhysicsModel>(doc->GetDocBinding("physics_model", TXMLTestPhysicsModel::ClassInfo));
}

TEST(DAESchemaPhysics, RigidBodyShapesAndTheirPlacing)
{
  // The first shape places a rotate between two translates to show that lists go by tag and not by
  // neighbourhood. The two empty shapes bring the list to three.
  std::shared_ptr<IXMLTestPhysicsModel> model = BindModel(
    "<rigid_body id='b' sid='s' name='n'><technique_common><dynamic sid='d'>true</dynamic><mass>2</mass>"
    "<instance_physics_material url='#rubber'/>"
    "<shape><hollow>false</hollow><physics_material id='inline'/><box/><sphere><radius>1</radius></sphere>"
    "<translate>1 0 0</translate><rotate>0 0 1 90</rotate><translate>0 1 0</translate></shape>"
    "<shape/><shape/></technique_common></rigid_body>");
  std::shared_ptr<IXMLRigid_body_type> body = model->Get_Rigid_body()->Get_Item(0);
  EXPECT_EQ(body->Get_Sid(), "s");
  std::shared_ptr<IXMLRigid_body_type_technique_common> common = body->Get_Technique_common();
  EXPECT_EQ(common->Get_Dynamic()->Get_Sid(), "d");
  EXPECT_EQ(common->Get_Dynamic()->Text(), "true");
  EXPECT_EQ(common->Get_Mass()->Text(), "2");
  EXPECT_EQ(common->Get_Instance_physics_material()->Get_Url(), "#rubber");
  // XMLCast throws for an unrelated class, as the constraint test shows, so this line checks that
  // the material instance passes as an extra-holding instance and that the cast yields a node.
  EXPECT_NE(XMLCast<IXMLInstance_with_extra_type>(common->Get_Instance_physics_material()), nullptr);

  std::shared_ptr<IXMLRigid_body_type_technique_common_shapeList> shapes = common->Get_Shape();
  ASSERT_EQ(shapes->Count(), 3);
  std::shared_ptr<IXMLRigid_body_type_technique_common_shape> shape = shapes->Get_Item(0);
  EXPECT_EQ(shape->Get_Hollow()->Text(), "false");
  // An inline material is the library's class.
  EXPECT_EQ(ClassOf(shape->Get_Physics_material()), "TXMLPhysics_material_type");
  EXPECT_EQ(shape->Get_Sphere()->Get_Radius(), 1.0);
  EXPECT_EQ(ClassOf(shape->Get_Box()), "TXMLBox_type");
  // The sequence translate, rotate, translate is sorted by tag into a list of two and a list of
  // one. Item 1 of the translate list is thus the last of the three elements, with the rotate in
  // between not counted.
  EXPECT_EQ(shape->Get_Translate()->Count(), 2);
  EXPECT_EQ(shape->Get_Rotate()->Count(), 1);
  EXPECT_EQ(shape->Get_Translate()->Get_Item(1)->Text(), "0 1 0");

  // Adding through the list creates a further shape element, and the same list object has to
  // report it at once.
  shapes->Add();
  EXPECT_EQ(shapes->Count(), 4);
}

TEST(DAESchemaPhysics, ConstraintClassesBelongToTheirParent)
{
  // The rotates surround a translate here, the reverse of the shape test, so both orders of mixing
  // are covered.
  std::shared_ptr<IXMLTestPhysicsModel> model = BindModel(
    "<rigid_constraint sid='c'><ref_attachment rigid_body='#a'><rotate/><translate/><rotate/></ref_attachment>"
    "<attachment rigid_body='#b'/><technique_common><enabled>true</enabled>"
    "<limits><linear><min>0 0 0</min><max>1 1 1</max></linear></limits>"
    "<spring><linear><stiffness>5</stiffness></linear></spring></technique_common></rigid_constraint>");
  std::shared_ptr<IXMLRigid_constraint_type> constraint = model->Get_Rigid_constraint()->Get_Item(0);
  std::shared_ptr<IXMLRigid_constraint_type_ref_attachment> ref = constraint->Get_Ref_attachment();
  EXPECT_EQ(ref->Get_Rigid_body(), "#a");
  EXPECT_EQ(ref->Get_Rotate()->Count(), 2);
  EXPECT_EQ(ref->Get_Translate()->Count(), 1);
  EXPECT_EQ(constraint->Get_Attachment()->Get_Rigid_body(), "#b");
  // Same members, distinct classes: neither casts to the other's interface.
  EXPECT_ANY_THROW(XMLCast<IXMLRigid_constraint_type_attachment>(ref));
  EXPECT_ANY_THROW(XMLCast<IXMLRigid_constraint_type_ref_attachment>(constraint->Get_Attachment()));

  std::shared_ptr<IXMLRigid_constraint_type_technique_common> common = constraint->Get_Technique_common();
  EXPECT_EQ(common->Get_Enabled()->Text(), "true");
  // Limits and spring each have a child called linear, yet the two are bound to different classes.
  // The parent decides the class, not the tag alone: one holds min and max, the other stiffness.
  EXPECT_EQ(ClassOf(common->Get_Limits()->Get_Linear()), "TXMLRigid_constraint_type_technique_common_limits_linear");
  EXPECT_EQ(common->Get_Limits()->Get_Linear()->Get_Max()->Text(), "1 1 1");
  EXPECT_EQ(ClassOf(common->Get_Spring()->Get_Linear()), "TXMLRigid_constraint_type_technique_common_spring_linear");
  EXPECT_EQ(common->Get_Spring()->Get_Linear()->Get_Stiffness()->Text(), "5");

  // Insert(0) puts the new constraint first.
  model->Get_Rigid_constraint()->Insert(0)->Set_Sid("first");
  // The constraint that was loaded moves from index 0 to index 1 and keeps its sid.
  EXPECT_EQ(model->Get_Rigid_constraint()->Get_Item(0)->Get_Sid(), "first");
  EXPECT_EQ(model->Get_Rigid_constraint()->Get_Item(1)->Get_Sid(), "c");
}

// Leads to the model instances of the first scene in the fixture. Each step takes item 0, so the
// fixture needs at least one scene library with one scene in it.
std::shared_ptr<IXMLInstance_physics_model_typeList> FixtureSceneModels()
{
  return LoadColladaFile(DaeFixturePath("physics.dae"))->Get_Library_physics_scenes()->Get_Item(0)
    ->Get_Physics_scene()->Get_Item(0)->Get_Instance_physics_model();
}

TEST(DAESchemaPhysics, PhysicsModelInstanceKeepsOneListPerKind)
{
  std::shared_ptr<IXMLInstance_physics_model_typeList> models = FixtureSceneModels();
  ASSERT_EQ(models->Count(), 2);
  std::shared_ptr<IXMLInstance_physics_model_type> first = models->Get_Item(0);
  EXPECT_EQ(first->Get_Url(), "#crate");
  EXPECT_EQ(first->Get_Parent(), "#node");
  // Rigid body, force field, rigid body.
  ASSERT_EQ(first->Get_Instance_rigid_body()->Count(), 2);
  // The force field between the two bodies uses up no index in this list: b0 is item 0 and b1 is
  // item 1.
  EXPECT_EQ(first->Get_Instance_rigid_body()->Get_Item(0)->Get_Sid(), "b0");
  EXPECT_EQ(first->Get_Instance_rigid_body()->Get_Item(1)->Get_Sid(), "b1");
  EXPECT_EQ(first->Get_Instance_force_field()->Count(), 1);
  // A kind without elements gives an empty list and not a null pointer, so callers can ask for its
  // count directly.
  EXPECT_EQ(first->Get_Instance_rigid_constraint()->Count(), 0);
  EXPECT_EQ(first->Get_Extra()->Count(), 1);
  std::shared_ptr<IXMLInstance_force_field_type> field = first->Get_Instance_force_field()->Get_Item(0);
  EXPECT_EQ(field->Get_Url(), "#wind");
  EXPECT_NE(XMLCast<IXMLInstance_with_extra_type>(field), nullptr);

  // A constraint instance is its own collection of extras, apart from the
  // extra-holding instances.
  std::shared_ptr<IXMLInstance_rigid_constraint_type> constraint =
    models->Get_Item(1)->Get_Instance_rigid_constraint()->Get_Item(0);
  EXPECT_EQ(constraint->Get_Constraint(), "hinge");
  EXPECT_EQ(constraint->Get_Name(), "joint");
  // Count, Add and the indexed Get_Extra are called on the constraint itself, because it is the
  // collection. The model instance above instead hands out a separate list through Get_Extra
  // without an index.
  EXPECT_EQ(constraint->Count(), 2);
  EXPECT_EQ(ClassOf(constraint->Get_Extra(1)), "TXMLExtra_type");
  EXPECT_ANY_THROW(XMLCast<IXMLInstance_with_extra_type>(constraint));
  constraint->Add();
  EXPECT_EQ(constraint->Count(), 3);
}

TEST(DAESchemaPhysics, RigidBodyInstanceOverridesAsText)
{
  std::shared_ptr<IXMLInstance_rigid_body_type> body = FixtureSceneModels()->Get_Item(0)->Get_Instance_rigid_body()->Get_Item(0);
  // The body is given by a bare name and the target with a leading #. Both come back exactly as
  // written.
  EXPECT_EQ(body->Get_Body(), "box");
  EXPECT_EQ(body->Get_Target(), "#box-node");
  EXPECT_EQ(body->Get_Technique()->Count(), 1);
  std::shared_ptr<IXMLInstance_rigid_body_type_technique_common> common = body->Get_Technique_common();
  // Both velocities are strings, so the getter does no number conversion, and the doubled blank
  // set below has to survive unchanged.
  EXPECT_EQ(common->Get_Angular_velocity(), "0 0 1.5");
  EXPECT_EQ(common->Get_Velocity(), "1 0 0");
  common->Set_Angular_velocity("0  0 2");
  EXPECT_EQ(common->Get_Angular_velocity(), "0  0 2");
  EXPECT_EQ(common->Get_Dynamic()->Get_Sid(), "d");
  // Writing the attribute must leave the element's content alone, which the next line checks.
  common->Get_Dynamic()->Set_Sid("flag");
  EXPECT_EQ(common->Get_Dynamic()->Text(), "true");
  EXPECT_EQ(common->Get_Mass()->Get_Sid(), "m");
  EXPECT_EQ(common->Get_Inertia()->Text(), "1 2 3");
  // The mass frame gathers its placing elements by tag, just as a shape does: two translates and
  // one rotate in separate lists.
  EXPECT_EQ(common->Get_Mass_frame()->Get_Translate()->Count(), 2);
  EXPECT_EQ(common->Get_Mass_frame()->Get_Rotate()->Count(), 1);
  EXPECT_EQ(common->Get_Instance_physics_material()->Get_Url(), "#ice");

  std::shared_ptr<IXMLInstance_rigid_body_type_technique_common_shapeList> shapes = common->Get_Shape();
  // Five shapes come from the fixture, and the one added below makes six. The count is asserted
  // because items 0 and 1 are read next.
  ASSERT_EQ(shapes->Count(), 5);
  std::shared_ptr<IXMLInstance_rigid_body_type_technique_common_shape> shape = shapes->Get_Item(0);
  EXPECT_EQ(shape->Get_Hollow()->Get_Sid(), "h");
  EXPECT_EQ(shape->Get_Hollow()->Text(), "true");
  // Both geometries answer; nothing makes them exclusive.
  EXPECT_EQ(ClassOf(shape->Get_Box()), "TXMLBox_type");
  EXPECT_EQ(shape->Get_Sphere()->Get_Radius(), 2.0);
  EXPECT_EQ(shape->Get_Extra()->Count(), 1);
  // The second shape brings an inline material and refers to a geometry by url. The material is
  // bound as a full material class, while the geometry stays a reference.
  EXPECT_EQ(ClassOf(shapes->Get_Item(1)->Get_Physics_material()), "TXMLPhysics_material_type");
  EXPECT_EQ(shapes->Get_Item(1)->Get_Instance_geometry()->Get_Url(), "#hull");
  shapes->Add();
  EXPECT_EQ(shapes->Count(), 6);
  // Fetched after the Add, so the new element is included. Add appends at the end of the parent,
  // so the last child has to be a shape.
  std::shared_ptr<TXMLNodeList> children = common->ChildNodes();
  EXPECT_EQ(children->Nodes(children->Count() - 1)->NodeName(), "shape");
}

TEST(DAESchemaPhysics, ForceFieldHoldsItsTechniques)
{
  std::shared_ptr<IXMLForce_field_type> wind =
    LoadColladaFile(DaeFixturePath("physics.dae"))->Get_Library_force_fields()->Get_Item(0)->Get_Force_field()->Get_Item(0);
  EXPECT_EQ(wind->Get_Id(), "wind");
  EXPECT_EQ(wind->Get_Name(), "Wind");
  EXPECT_EQ(wind->Get_Technique()->Count(), 2);
  // Techniques keep their document order, so the one with profile B is found at index 1.
  EXPECT_EQ(wind->Get_Technique()->Get_Item(1)->Get_Profile(), "B");
  EXPECT_EQ(wind->Get_Extra()->Count(), 1);
  EXPECT_EQ(ClassOf(wind->Get_Asset()), "TXMLAsset_type");
}

} // namespace
