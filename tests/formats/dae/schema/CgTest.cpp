// The Cg profile: the value set on its four carriers, arrays and user types,
// the program tree, and the fixture bound all the way down.
#include "BindingWalk.h"
#include "Documents.h"

#include "platform/xml/XMLErrors.h"

#include <gtest/gtest.h>

namespace
{

// Checks the Cg profile bindings on cg.dae and on small inline profiles. The helpers lead from a
// loaded document to the first effect's profile, then to a parameter by its sid or to the first
// pass, and the tests read or change values from there. Some tests look past the typed getters at
// the raw children, attributes and class tables, to see what a read or write left in the tree. The
// last test compares the tables of four carrier classes and needs no document.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

std::shared_ptr<IXMLProfile_cg_type> FixtureProfile()
{
  return LoadColladaFile(DaeFixturePath("cg.dae"))
    ->Get_Library_effects()
    ->Get_Item(0)
    ->Get_Effect()
    ->Get_Item(0)
    ->Get_Profile_CG();
}

// Takes only the children of profile_CG and wraps them in the library and effect around it, so a
// test can state content that the fixture does not hold.
std::shared_ptr<IXMLProfile_cg_type> ProfileBody(std::string_view profile)
{
  return LoadColladaBody("<library_effects><effect><profile_CG>" + std::string(profile) +
                         "</profile_CG></effect></library_effects>")
    ->Get_Library_effects()
    ->Get_Item(0)
    ->Get_Effect()
    ->Get_Item(0)
    ->Get_Profile_CG();
}

// Searches in document order, so the first of several equal sids wins. A miss records a failure
// and returns null; callers use the result at once, so the sid they ask for must be in the
// profile.
std::shared_ptr<IXMLCg_newparam_type> Param(const std::shared_ptr<IXMLProfile_cg_type>& profile, std::string_view sid)
{
  std::shared_ptr<IXMLCg_newparam_typeList> params = profile->Get_Newparam();
  for (int i = 0; i < params->Count(); ++i)
    if (params->Get_Item(i)->Get_Sid() == sid)
      return params->Get_Item(i);
  // ADD_FAILURE is used because FAIL returns without a value and cannot stand in a function that
  // returns one.
  ADD_FAILURE() << "no newparam " << sid;
  return nullptr;
}

// The profile must have a technique, and that technique a pass, since both are taken at index 0.
std::shared_ptr<IXMLCg_pass_type> FirstPass(const std::shared_ptr<IXMLProfile_cg_type>& profile)
{
  return profile->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0);
}

// Counts nodes of whatever kind, not just elements. The node must have a child, or the index would
// be -1.
std::shared_ptr<TXMLNode> LastChild(TXMLNode& node)
{
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  return children->Nodes(children->Count() - 1);
}

// Skips text, comments and other nodes that are not elements, so the result does not depend on the
// layout of the source text.
std::vector<std::string> ElementTags(TXMLNode& node)
{
  std::vector<std::string> tags;
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
    if (children->Nodes(i)->NodeType() == TNodeType::ntElement)
      tags.push_back(children->Nodes(i)->LocalName());
  return tags;
}

TEST(DAESchemaCg, FixtureIsBoundAllTheWayDown)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("cg.dae"));
  TBindingWalk walk;
  WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  EXPECT_EQ(walk.Faults, std::vector<std::string>());

  std::vector<std::string> missed;
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    const std::string_view name = info->Name;
    // The name prefix takes in profile classes whatever module they belong to, which UnmetClasses
    // cannot do because it matches whole names. A class added later under that prefix is therefore
    // demanded too.
    const bool cg = std::string_view(info->Module) == "Karvona.DAE.Schema.Cg" || name.starts_with("TXMLProfile_cg_type");
    // List classes are left out because the walk visits elements, and a list is not one.
    if (cg && info->Shape != TXMLClassShape::List && !walk.Met.count(info->Name))
      missed.push_back(info->Name);
  }
  EXPECT_EQ(missed, std::vector<std::string>());
}

TEST(DAESchemaCg, ProfileListsKeepTheirOwnTagsInDocumentOrder)
{
  std::shared_ptr<IXMLProfile_cg_type> profile = FixtureProfile();
  EXPECT_EQ(ClassOf(profile), "TXMLProfile_cg_type");
  EXPECT_EQ(profile->Get_Platform(), "PC-OGL");
  ASSERT_EQ(profile->Get_Code()->Count(), 2);
  // The index counts code elements alone, so item 1 is the second code wherever the includes
  // stand.
  EXPECT_EQ(profile->Get_Code()->Get_Item(1)->Get_Sid(), "more");
  ASSERT_EQ(profile->Get_Include()->Count(), 2);
  EXPECT_EQ(profile->Get_Include()->Get_Item(1)->Get_Sid(), "lib2");
  ASSERT_EQ(profile->Get_Technique()->Count(), 2);
  std::shared_ptr<IXMLProfile_cg_type_technique> technique = profile->Get_Technique()->Get_Item(0);
  EXPECT_EQ(technique->Get_Id(), "t1");
  EXPECT_EQ(technique->Get_Sid(), "full");
  ASSERT_EQ(technique->Get_Pass()->Count(), 2);
  EXPECT_EQ(ClassOf(technique->Get_Pass()->Get_Item(1)), "TXMLCg_pass_type");

  std::shared_ptr<IXMLCg_pass_type_evaluate> evaluate = FirstPass(profile)->Get_Evaluate();
  EXPECT_EQ(evaluate->Get_Color_target()->Count(), 2);
  EXPECT_EQ(evaluate->Get_Depth_target()->Count(), 1);
  // An absent target gives an empty list that can be counted, not a null pointer.
  EXPECT_EQ(evaluate->Get_Stencil_target()->Count(), 0);
  EXPECT_EQ(evaluate->Get_Color_clear()->Count(), 1);
  EXPECT_EQ(evaluate->Get_Draw(), "SCENE_GEOMETRY");

  // A new pass goes after every other child of the technique.
  std::shared_ptr<IXMLProfile_cg_type_technique> simple = profile->Get_Technique()->Get_Item(1);
  simple->Get_Pass()->Add()->Set_Sid("added");
  EXPECT_EQ(ElementTags(*simple), (std::vector<std::string>{"pass", "extra", "pass"}));
}

TEST(DAESchemaCg, ValueSetReadsEachRowByItsOwnType)
{
  std::shared_ptr<IXMLProfile_cg_type> profile = FixtureProfile();
  std::shared_ptr<IXMLCg_newparam_type> flag = Param(profile, "flag");
  EXPECT_TRUE(flag->Get_Bool());
  EXPECT_EQ(flag->Get_Annotate()->Count(), 2);
  EXPECT_EQ(flag->Get_Semantic(), "FLAG");
  EXPECT_EQ(flag->Get_Modifier(), "UNIFORM");
  EXPECT_EQ(Param(profile, "scale")->Get_Float(), 0.25);
  // This is 2^32, one more than an unsigned 32-bit integer can hold; a 32-bit read would lose it.
  EXPECT_EQ(Param(profile, "count")->Get_Int(), 4294967296LL);
  // The largest finite IEEE half is 65504, so reading 65520 back unchanged shows that the getter
  // returns a wider type.
  EXPECT_EQ(Param(profile, "h")->Get_Half(), 65520.0);
  EXPECT_EQ(Param(profile, "fx")->Get_Fixed(), 0.5);
  // Matrices and vectors come back as their text, so the expected string must match in spacing as
  // well as in numbers.
  EXPECT_EQ(Param(profile, "world")->Get_Float4x4(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
  EXPECT_EQ(Param(profile, "mask")->Get_Bool3x1(), "true false true");
  EXPECT_EQ(Param(profile, "fx2")->Get_Fixed2x2(), "1 0 0 1");
  EXPECT_EQ(Param(profile, "name")->Get_String(), "hello");
  EXPECT_EQ(Param(profile, "mode")->Get_Enum(), "LINEAR");
  EXPECT_EQ(ClassOf(Param(profile, "sr")->Get_SamplerRECT()), "TXMLFx_samplerRECT_type");
  EXPECT_EQ(Param(profile, "s2")->Get_Sampler2D()->Get_Wrap_s(), "CLAMP");

  // The int scalar is 64 bits both ways; a vector is its text, unchecked.
  std::shared_ptr<IXMLCg_newparam_type> count = Param(profile, "count");
  count->Set_Int(-4294967296LL);
  // Reads the child's text directly, to check what was written and not merely that getter and
  // setter agree.
  EXPECT_EQ(count->ChildNodes()->FindNode("int")->Text(), "-4294967296");
  count->Set_Float3("1 2");
  EXPECT_EQ(count->Get_Float3(), "1 2");

  // "user_type" is no member of the set.
  std::shared_ptr<IXMLCg_newparam_type> odd =
    ProfileBody("<newparam sid=\"odd\"><user_type/><usertype/></newparam>")->Get_Newparam()->Get_Item(0);
  // The two tags differ only by the underscore: the one without it is registered and gets its
  // class, the other falls back to a plain node.
  EXPECT_EQ(ClassOf(odd->ChildNodes()->Nodes("user_type")), "TXMLNode");
  EXPECT_EQ(ClassOf(odd->Get_Usertype()), "TXMLCg_user_type");
}

TEST(DAESchemaCg, ArraysAndUserTypesNestAtEveryDepth)
{
  std::shared_ptr<IXMLCg_array_type> lights = Param(FixtureProfile(), "lights")->Get_Array();
  EXPECT_EQ(lights->Get_Length(), 2u);
  EXPECT_TRUE(lights->Get_Resizable());
  std::shared_ptr<IXMLCg_user_type> light = lights->Get_Usertype();
  EXPECT_EQ(light->Get_Typename(), "Light");
  EXPECT_EQ(light->Get_Source(), "lib.cg");
  ASSERT_EQ(light->Count(), 3);
  EXPECT_EQ(light->Get_Setparam(0)->Get_Float3(), "1 1 1");
  std::shared_ptr<IXMLCg_array_type> falloff = light->Get_Setparam(1)->Get_Array();
  EXPECT_EQ(ClassOf(falloff->Get_SamplerCUBE()), "TXMLFx_samplerCUBE_type");
  // The path so far is array, user type, setting, array, user type, setting, array, so the same
  // classes are bound again at the third level of arrays.
  std::shared_ptr<IXMLCg_array_type> knots = falloff->Get_Usertype()->Get_Setparam(0)->Get_Array();
  EXPECT_EQ(knots->Get_Length(), 3u);
  EXPECT_EQ(knots->Get_Float(), 0.0);
  EXPECT_EQ(ElementTags(*knots).size(), 3u);

  // Insert counts child nodes; Add goes after the last child.
  std::shared_ptr<IXMLCg_setparam_type> first = light->Insert(0);
  first->Set_Ref("first");
  // Compares object addresses: the getter must hand back the very node that Insert returned, now
  // ahead of the three older settings.
  EXPECT_EQ(light->Get_Setparam(0).get(), first.get());
  std::shared_ptr<IXMLCg_setparam_type> last = light->Add();
  // Three settings, one inserted and one added make five, so the added one has index 4.
  EXPECT_EQ(light->Count(), 5);
  EXPECT_EQ(light->Get_Setparam(4).get(), last.get());
  EXPECT_EQ(ClassOf(last), "TXMLCg_setparam_type");
}

TEST(DAESchemaCg, ArrayLengthGovernsNoMember)
{
  std::shared_ptr<IXMLCg_array_type> ints = Param(FixtureProfile(), "ints")->Get_Array();
  EXPECT_EQ(ints->Get_Length(), 2u);
  // The array declares length 2 yet holds five int children, and the getter still gives a single
  // value. Code that wants the others has to go through the child nodes.
  EXPECT_EQ(ints->Get_Int(), 1);
  ints->Set_Length(3);
  ints->Set_Resizable(false);
  EXPECT_EQ(ints->Get_Length(), 3u);
  // Changing the length from 2 to 3 neither removes nor adds children; the five stay as they were.
  EXPECT_EQ(ElementTags(*ints), std::vector<std::string>(5, "int"));
  EXPECT_EQ(ints->AttributeNodes()->FindNode("resizable")->Text(), "false");

  // "length" is an unsigned 32-bit value that never wraps.
  struct TCase
  {
    const char* Text;
    // Ignored when Overflows is set, as the getter then raises and yields no value.
    uint32_t Value;
    bool Overflows;
  };
  // "-1" reads as 4294967295, the same 32 bits taken as unsigned, while 4294967297, which is 2^32
  // + 1, raises instead of coming back as 1.
  for (const TCase& c : {TCase{"4", 4, false}, TCase{"-1", 4294967295u, false}, TCase{"4294967297", 0, true}})
  {
    SCOPED_TRACE(c.Text);
    // Sets the raw text past the typed setter, so that the getter meets text such as "-1".
    ints->SetAttribute("length", c.Text);
    if (c.Overflows)
      EXPECT_THROW(ints->Get_Length(), EVariantOverflowError);
    else
      EXPECT_EQ(ints->Get_Length(), c.Value);
  }
  ints->Set_Length(4294967295u);
  // The top value must be written in unsigned form; a signed conversion would give "-1".
  EXPECT_EQ(ints->AttributeNodes()->FindNode("length")->Text(), "4294967295");
}

TEST(DAESchemaCg, SettingOffersNoDeclarationMembers)
{
  std::shared_ptr<IXMLCg_setparam_type> setting =
    ProfileBody("<newparam><usertype><setparam ref=\"a\"><annotate name=\"n\"/><semantic>S</semantic>"
                "<bool>true</bool><int>7</int></setparam></usertype></newparam>")
      ->Get_Newparam()
      ->Get_Item(0)
      ->Get_Usertype()
      ->Get_Setparam(0);
  EXPECT_EQ(setting->Get_Ref(), "a");
  // Both a bool and an int child are present, and each getter finds the one with its own tag.
  EXPECT_TRUE(setting->Get_Bool());
  EXPECT_EQ(setting->Get_Int(), 7);
  EXPECT_EQ(ClassOf(setting->ChildNodes()->Nodes("annotate")), "TXMLNode");
  // A getter that does not exist cannot be called in a test that compiles, so its absence is
  // checked in the class table: no collections, and no property under either tag.
  const TXMLBindingClassInfo* info = DAEBindingInfo("TXMLCg_setparam_type");
  EXPECT_TRUE(info->Collections.empty());
  for (const TXMLPropertyInfo& p : info->Properties)
  {
    EXPECT_STRNE(p.XMLName, "annotate");
    EXPECT_STRNE(p.XMLName, "semantic");
  }
}

TEST(DAESchemaCg, ProgramGivesItsShadersInDocumentOrder)
{
  std::shared_ptr<IXMLCg_pass_type_program> program = FirstPass(FixtureProfile())->Get_Program();
  ASSERT_EQ(program->Count(), 3);
  EXPECT_EQ(program->Get_Shader(0)->Get_Stage(), "VERTEX");
  EXPECT_EQ(program->Get_Shader(1)->Get_Stage(), "FRAGMENT");
  EXPECT_EQ(program->Get_Shader(2)->Get_Stage(), "GEOMETRY");
  std::shared_ptr<IXMLCg_pass_type_program_shader> added = program->Add();
  EXPECT_EQ(program->Count(), 4);
  // Checked both as the last child node and as shader 3, so the new shader is last in the tree and
  // in the program's own count.
  EXPECT_EQ(LastChild(*program).get(), added.get());
  EXPECT_EQ(program->Get_Shader(3).get(), added.get());

  std::shared_ptr<IXMLCg_pass_type_program_shader> vertex = program->Get_Shader(0);
  std::shared_ptr<IXMLCg_pass_type_program_shader_sources> sources = vertex->Get_Sources();
  EXPECT_EQ(ClassOf(sources), "TXMLCg_pass_type_program_shader_sources");
  EXPECT_EQ(sources->Get_Entry(), "vmain");
  EXPECT_EQ(sources->Get_Inline_()->Count(), 1);
  EXPECT_EQ(sources->Get_Import()->Get_Item(0)->Get_Ref(), "main");
  // Two calls must return the same list object, so callers may fetch it again without getting a
  // second one.
  EXPECT_EQ(vertex->Get_Compiler().get(), vertex->Get_Compiler().get());
  EXPECT_EQ(vertex->Get_Bind_uniform().get(), vertex->Get_Bind_uniform().get());
  ASSERT_EQ(vertex->Get_Compiler()->Count(), 2);
  EXPECT_EQ(vertex->Get_Compiler()->Get_Item(0)->Get_Target(), "arbvp1");

  std::shared_ptr<IXMLCg_pass_type_program_shader_bind_uniformList> uniforms = vertex->Get_Bind_uniform();
  ASSERT_EQ(uniforms->Count(), 3);
  EXPECT_EQ(uniforms->Get_Item(1)->Get_Float4(), "1 0 0 1");
  EXPECT_EQ(uniforms->Get_Item(2)->Get_Array()->Get_Float(), 0.5);
  EXPECT_EQ(program->Get_Shader(1)->Get_Bind_uniform()->Get_Item(0)->Get_Float(), 2.0);
}

TEST(DAESchemaCg, ParameterBindingReadsLeaveMissingValueChildren)
{
  std::shared_ptr<IXMLCg_pass_type_program_shader_bind_uniform> world =
    FirstPass(FixtureProfile())->Get_Program()->Get_Shader(0)->Get_Bind_uniform()->Get_Item(0);
  EXPECT_EQ(world->Get_Symbol(), "world");
  EXPECT_EQ(world->Get_Param()->Get_Ref(), "world");
  // Each read leaves an empty child of its own tag behind; the layer writes
  // it with an end tag, having given it an empty text.
  EXPECT_THROW(world->Get_Float(), EVariantTypeCastError);
  // LastChild finds the new element because a missing child is appended. The check has to follow
  // its read directly, as the next read appends another.
  EXPECT_EQ(LastChild(*world)->XML(), "<float></float>");
  // Text can be empty, so this read succeeds where the float read raised: an empty string does not
  // convert to a number.
  EXPECT_EQ(world->Get_Float4(), "");
  EXPECT_EQ(LastChild(*world)->XML(), "<float4></float4>");
  // The float child is no longer last, so it is looked up by tag; it has survived the second read.
  EXPECT_EQ(world->ChildNodes()->FindNode("float")->Text(), "");
}

} // namespace

namespace
{

// The Cg value set as each carrier offers it: the operations after the
// carrier's own getters, and the registrations after its own.
TEST(DAESchemaCg, CarriersOfferTheValueSetAfterTheirOwnMembers)
{
  struct TCarrier
  {
    const char* Name;
    // How many entries of each kind the carrier declares itself; these are skipped to reach the
    // shared ones.
    size_t OwnGetters, OwnSetters, OwnRegistrations;
  };
  const TCarrier carriers[] = {{"TXMLCg_newparam_type", 4, 3, 1},
                               {"TXMLCg_setparam_type", 1, 1, 0},
                               {"TXMLCg_array_type", 2, 2, 0},
                               {"TXMLCg_pass_type_program_shader_bind_uniform", 2, 1, 1}};
  std::vector<std::string> firstOperations, firstRegistrations;
  for (const TCarrier& c : carriers)
  {
    SCOPED_TRACE(c.Name);
    const TXMLBindingClassInfo* info = DAEBindingInfo(c.Name);
    // Operations lie in four runs: own getters, 90 shared getters, own setters, 82 shared setters.
    // For TXMLCg_newparam_type that is 4 + 90 + 3 + 82 = 179. The size must hold before the slices
    // below are cut, or their iterators could leave the vector.
    ASSERT_EQ(info->Operations.size(), c.OwnGetters + 90 + c.OwnSetters + 82);
    std::vector<std::string> operations(info->Operations.begin() + c.OwnGetters,
                                        info->Operations.begin() + c.OwnGetters + 90);
    // Counting 82 back from the end steps over the carrier's own setters, which lie between the
    // two shared runs.
    operations.insert(operations.end(), info->Operations.end() - 82, info->Operations.end());
    std::vector<std::string> registrations;
    for (size_t i = c.OwnRegistrations; i < info->Registrations.size(); ++i)
      registrations.push_back(std::string(info->Registrations[i].Tag) + "=" + info->Registrations[i].ClassName);
    // The first carrier becomes the reference and is compared with itself; the other three are
    // measured against it. Its actual content is pinned after the loop.
    if (firstOperations.empty())
    {
      firstOperations = operations;
      firstRegistrations = registrations;
    }
    EXPECT_EQ(operations, firstOperations);
    EXPECT_EQ(registrations, firstRegistrations);
  }
  // 90 getters and 82 setters make 172, so indexes 0 to 89 are getters and 90 to 171 setters. The
  // checks below fix both ends of each run and a few places between.
  ASSERT_EQ(firstOperations.size(), 172u);
  EXPECT_EQ(firstOperations[0], "Get_Bool");
  EXPECT_EQ(firstOperations[16], "Get_Float");
  EXPECT_EQ(firstOperations[32], "Get_Int");
  EXPECT_EQ(firstOperations[83], "Get_SamplerRECT");
  EXPECT_EQ(firstOperations[86], "Get_String");
  EXPECT_EQ(firstOperations[89], "Get_Usertype");
  EXPECT_EQ(firstOperations[90], "Set_Bool");
  EXPECT_EQ(firstOperations.back(), "Set_Enum");
  // The order counts as well as the pairs. These eight child classes equal in number the
  // difference between the 90 shared getters and the 82 shared setters.
  EXPECT_EQ(firstRegistrations,
            (std::vector<std::string>{"sampler1D=TXMLFx_sampler1D_type", "sampler2D=TXMLFx_sampler2D_type",
                                      "sampler3D=TXMLFx_sampler3D_type", "samplerRECT=TXMLFx_samplerRECT_type",
                                      "samplerCUBE=TXMLFx_samplerCUBE_type", "samplerDEPTH=TXMLFx_samplerDEPTH_type",
                                      "array=TXMLCg_array_type", "usertype=TXMLCg_user_type"}));
}

} // namespace
