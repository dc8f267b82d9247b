// The BRIDGE, GLSL, GLES and GLES2 profiles: classes by parent, pass states,
// list positions, and the fixture bound all the way down.
#include "Documents.h"
#include "RoundTrip.h"

#include <gtest/gtest.h>

namespace
{

// Takes the first effect of the first library, so an input needs one "library_effects" that holds
// at least one effect; later ones go unread. Both callers pass a root that nothing else holds, so
// the tests keep only the effect node.
std::shared_ptr<IXMLEffect_type> EffectOf(const std::shared_ptr<IXMLCOLLADA>& root)
{
  return root->Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0);
}

std::shared_ptr<IXMLEffect_type> FixtureEffect()
{
  return EffectOf(LoadColladaFile(DaeFixturePath("effects-profiles.dae")));
}

std::shared_ptr<IXMLEffect_type> EffectBody(std::string_view effect)
{
  // The fragment goes in as raw XML between the effect tags, so it has to be well-formed. The view
  // is copied into a string because operator+ needs one here.
  return EffectOf(LoadColladaBody("<library_effects><effect>" + std::string(effect) + "</effect></library_effects>"));
}

// Reads the class from the object itself, not from the interface type of the pointer, which is how
// the tests tell apart nodes that share a tag. The pointer must not be null.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

std::vector<std::string> ElementTags(TXMLNode& node)
{
  std::vector<std::string> tags;
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  // Lists the direct children only, in document order. Text and other non-element nodes are passed
  // over, so an index into the result can differ from the index in ChildNodes.
  for (int i = 0; i < children->Count(); ++i)
    if (children->Nodes(i)->NodeType() == TNodeType::ntElement)
      tags.push_back(children->Nodes(i)->LocalName());
  return tags;
}

TEST(DAESchemaProfiles, NewparamGetsTheClassOfItsParent)
{
  // One tag, "newparam", stands under five parents in the fixture. Each parent has to give it a
  // class of its own, so the class cannot follow from the tag alone.
  std::shared_ptr<IXMLEffect_type> effect = FixtureEffect();
  EXPECT_EQ(ClassOf(effect->Get_Newparam()->Get_Item(0)), "TXMLFx_newparam_type");
  EXPECT_EQ(ClassOf(effect->Get_Profile_COMMON()->Get_Newparam()->Get_Item(0)), "TXMLFx_common_newparam_type");
  EXPECT_EQ(ClassOf(effect->Get_Profile_GLSL()->Get_Newparam()->Get_Item(0)), "TXMLGlsl_newparam_type");
  EXPECT_EQ(ClassOf(effect->Get_Profile_GLES()->Get_Newparam()->Get_Item(0)), "TXMLGles_newparam_type");
  std::shared_ptr<IXMLProfile_gles2_type_newparam> gles2 = effect->Get_Profile_GLES2()->Get_Newparam()->Get_Item(0);
  EXPECT_EQ(ClassOf(gles2), "TXMLProfile_gles2_type_newparam");
  // The GLES2 item answers its own interface and its base's, served alike.
  std::shared_ptr<IXMLGles2_newparam_type> base = XMLCast<IXMLGles2_newparam_type>(gles2);
  EXPECT_EQ(base->Get_Sid(), "es2-struct");
  // Going back from the base interface to the derived one works because both casts answer for the
  // same node object; the base pointer does not narrow what that object supports.
  EXPECT_EQ(XMLCast<IXMLProfile_gles2_type_newparam>(base)->Get_Semantic(), "MATERIAL");

  // A "sampler2D" is the GLES sampler only under a GLES parameter.
  std::shared_ptr<IXMLGles_sampler_type> gles = effect->Get_Profile_GLES()->Get_Newparam()->Get_Item(0)->Get_Sampler2D();
  EXPECT_EQ(gles->Get_Texcoord()->Get_Semantic(), "UV0");
  EXPECT_EQ(gles->Get_Mip_max_level(), 3);
  // Item 0 of this list is the "es2-struct" parameter read above; the sampler sits in item 1.
  EXPECT_EQ(ClassOf(effect->Get_Profile_GLES2()->Get_Newparam()->Get_Item(1)->Get_Sampler2D()),
            "TXMLFx_sampler2D_type");
  EXPECT_EQ(ClassOf(effect->Get_Profile_COMMON()->Get_Newparam()->Get_Item(0)->Get_Sampler2D()),
            "TXMLFx_sampler2D_type");
}

TEST(DAESchemaProfiles, CombinerArgumentsBindByTheirFunction)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<value><texcombiner><RGB scale=\"2\"><argument source=\"TEXTURE\"/></RGB>"
                   "<alpha><argument source=\"PREVIOUS\"/></alpha></texcombiner></value>");
  // The "value" element is the root of its own small document, with no COLLADA tree above it.
  // GetDocBinding therefore has to be told the class, since no parent is there to supply it.
  std::shared_ptr<IXMLGles_texture_pipeline_type> pipeline =
    XMLCast<IXMLGles_texture_pipeline_type>(doc->GetDocBinding("value", TXMLGles_texture_pipeline_type::ClassInfo));
  std::shared_ptr<IXMLGles_texcombiner_command_type> combiner = pipeline->Get_Texcombiner()->Get_Item(0);
  std::shared_ptr<IXMLGles_texcombiner_command_rgb_type> rgb = combiner->Get_RGB();
  // "argument" stands under both "RGB" and "alpha", and the function around it decides between the
  // two argument classes.
  EXPECT_EQ(ClassOf(rgb->Get_Argument(0)), "TXMLGles_texcombiner_argument_rgb_type");
  EXPECT_EQ(ClassOf(combiner->Get_Alpha()->Get_Argument(0)), "TXMLGles_texcombiner_argument_alpha_type");
  EXPECT_EQ(rgb->Get_Scale(), 2.0f);
  // 2 and 0.5 are exact in binary, so the Single values can be compared with plain equality.
  rgb->Set_Scale(0.5f);
  EXPECT_EQ(rgb->Get_Scale(), 0.5f);
  // Add has to create the item with the class that parsed arguments get under "RGB". The one
  // argument from the XML plus the new one makes a count of 2.
  EXPECT_EQ(ClassOf(rgb->Add()), "TXMLGles_texcombiner_argument_rgb_type");
  EXPECT_EQ(rgb->Count(), 2);
}

TEST(DAESchemaProfiles, PipelineListsSeeTheirOwnCommands)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // The child positions are texenv A at 0, texcombiner at 1 and texenv B at 2. Each list counts
  // its own tag only, so B is item 1 of the texenv list although it is child 2.
  doc->LoadFromXML("<value><texenv operator=\"A\"/><texcombiner/><texenv operator=\"B\"/></value>");
  std::shared_ptr<IXMLGles_texture_pipeline_type> pipeline =
    XMLCast<IXMLGles_texture_pipeline_type>(doc->GetDocBinding("value", TXMLGles_texture_pipeline_type::ClassInfo));
  EXPECT_EQ(pipeline->Get_Texenv()->Count(), 2);
  EXPECT_EQ(pipeline->Get_Texenv()->Get_Item(1)->Get_Operator(), "B");
  EXPECT_EQ(pipeline->Get_Texcombiner()->Count(), 1);
  // Comparing addresses shows that the list hands out the very node held in ChildNodes and not a
  // second object for the same element.
  EXPECT_EQ(pipeline->Get_Texcombiner()->Get_Item(0).get(), pipeline->ChildNodes()->Nodes(1).get());
}

TEST(DAESchemaProfiles, TechniqueInsertCountsChildNodes)
{
  std::shared_ptr<IXMLProfile_glsl_type> glsl =
    EffectBody("<profile_GLSL><asset/><code>c</code><technique sid=\"old\"/></profile_GLSL>")->Get_Profile_GLSL();
  // Before the call the children are asset 0, code 1 and technique 2. Position 1 among the child
  // nodes lies between asset and code. Read as an index into the technique list, which has one
  // entry, 1 would instead mean after "old" and give asset, code, technique, technique.
  std::shared_ptr<IXMLProfile_glsl_type_technique> inserted = glsl->Get_Technique()->Insert(1);
  EXPECT_EQ(ElementTags(*glsl), (std::vector<std::string>{"asset", "technique", "code", "technique"}));
  // List items follow document order, so the inserted technique becomes item 0 and pushes "old" to
  // item 1.
  EXPECT_EQ(glsl->Get_Technique()->Get_Item(0).get(), inserted.get());
  EXPECT_EQ(glsl->Get_Technique()->Get_Item(1)->Get_Sid(), "old");
}

TEST(DAESchemaProfiles, GlslStatesFindTheirFirstChildByExactTag)
{
  std::shared_ptr<IXMLProfile_glsl_type_technique_pass_states> states =
    FixtureEffect()->Get_Profile_GLSL()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_States();
  EXPECT_EQ(states->Get_Light_enable()->AttributeNodes()->FindNode("index")->Text(), "0");
  EXPECT_EQ(ClassOf(states->Get_Light_enable()), "TXMLLight_enable");
  // Neither tag is registered for the GLSL states, so both elements stay in the tree as plain
  // nodes. Tags match letter for letter, which is why the lower-case "texturecube" gets no state
  // class.
  EXPECT_EQ(ClassOf(states->ChildNodes()->Nodes("texture_pipeline")), "TXMLNode");
  EXPECT_EQ(ClassOf(states->ChildNodes()->Nodes("texturecube")), "TXMLNode");
  // The count has to be taken before the getter runs, because reading a state that is absent adds
  // its element to the tree. The new node goes to the end, at index "before", and carries no
  // attributes.
  const int before = states->ChildNodes()->Count();
  std::shared_ptr<IXMLFog_enable> fog = states->Get_Fog_enable();
  EXPECT_EQ(states->ChildNodes()->Count(), before + 1);
  EXPECT_EQ(states->ChildNodes()->Nodes(before).get(), fog.get());
  EXPECT_EQ(fog->XML(), "<fog_enable/>");
}

TEST(DAESchemaProfiles, GlesStatesBindOnlyTheGlesSet)
{
  std::shared_ptr<IXMLProfile_gles_type_technique_pass> pass =
    FixtureEffect()->Get_Profile_GLES()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0);
  std::shared_ptr<IXMLProfile_gles_type_technique_pass_states> states = pass->Get_States();
  // The element is kept although the GLES states do not register it; only the bound class is
  // missing.
  EXPECT_EQ(ClassOf(states->ChildNodes()->Nodes("polygon_mode")), "TXMLNode");
  EXPECT_EQ(ClassOf(states->Get_Texture_pipeline()), "TXMLTexture_pipeline");
  EXPECT_EQ(ClassOf(states->Get_Clip_plane()), "TXMLClip_plane");
  // A GLES pass has no program: its "program" child stays plain.
  EXPECT_EQ(ClassOf(pass->ChildNodes()->Nodes("program")), "TXMLNode");
  EXPECT_EQ(pass->Get_Evaluate()->Get_Draw(), "SCENE_GEOMETRY");
}

TEST(DAESchemaProfiles, BridgeAndProfileAttributes)
{
  std::shared_ptr<IXMLEffect_type> effect = FixtureEffect();
  std::shared_ptr<IXMLProfile_bridge_type> bridge = effect->Get_Profile_BRIDGE();
  EXPECT_EQ(bridge->Get_Url(), "http://example.invalid/fx.cgfx");
  EXPECT_EQ(bridge->Get_Asset()->Get_Title(), "bridge");
  EXPECT_EQ(bridge->Get_Extra()->Count(), 1);
  EXPECT_EQ(effect->Get_Profile_GLES2()->Get_Platforms(), "PC");
  EXPECT_EQ(effect->Get_Profile_GLES2()->Get_Language(), "GLSL");
  EXPECT_EQ(effect->Get_Profile_GLES2()->Get_Include()->Get_Item(0)->Get_Url(), "common.glsl");
  // Code is read as the plain text of its element, with nothing parsed out of it.
  EXPECT_EQ(effect->Get_Profile_GLSL()->Get_Code()->Get_Item(0)->Text(), "void main() {}");
  std::shared_ptr<IXMLGlsl_program_type> program =
    effect->Get_Profile_GLSL()->Get_Technique()->Get_Item(0)->Get_Pass()->Get_Item(0)->Get_Program();
  EXPECT_EQ(program->Get_Shader()->Get_Item(1)->Get_Stage(), "FRAGMENT");
  // The four numbers come back as the text of the element; the getter does not split them into
  // values.
  EXPECT_EQ(program->Get_Bind_uniform()->Get_Item(1)->Get_Float4(), "1 0 0 1");
  EXPECT_EQ(program->Get_Bind_uniform()->Get_Item(0)->Get_Param()->Get_Ref(), "g-light");
}

// The fixture walked from the root: every element is an object of the class
// its parent registers, and plain nodes stand only where they are meant to.
struct TProfileWalk
{
  // Names of the classes seen on child elements, together with their base classes. The last test
  // subtracts this set from the list of schema classes to find what the fixture does not exercise.
  std::set<std::string> Met;
  // One readable line for each mismatch, starting with the path from the root. An empty list means
  // the walk passed.
  std::vector<std::string> Faults;
};

bool IsTextMember(const TXMLBindingClassInfo* info, std::string_view tag)
{
  // Members of the two text kinds have no class of their own, so a plain node is right for them.
  // The search climbs the base classes, as a text member may be declared there, and ends when a
  // base name has no binding info.
  for (; info; info = DAEBindingInfo(info->Base))
    for (const TXMLPropertyInfo& p : info->Properties)
      if ((p.Kind == TXMLMemberKind::TextElement || p.Kind == TXMLMemberKind::TextList) && tag == p.XMLName)
        return true;
  return false;
}

bool IsTechnique(const TXMLBindingClassInfo* info)
{
  // The children of a technique may be plain whatever their tag is, and this also holds for
  // classes that derive from the technique type.
  for (; info; info = DAEBindingInfo(info->Base))
    if (std::string_view(info->Name) == "TXMLTechnique_type")
      return true;
  return false;
}

// Plain children the profiles mean to leave unbound, by parent class.
const std::set<std::pair<std::string, std::string>> kIntendedPlain = {
  {"TXMLProfile_glsl_type_technique_pass_states", "texture_pipeline"},
  {"TXMLProfile_glsl_type_technique_pass_states", "texturecube"},
  {"TXMLProfile_gles_type_technique_pass_states", "polygon_mode"},
  {"TXMLProfile_gles_type_technique_pass", "program"},
  {"TXMLArray_", "sampler1D"},
  {"TXMLArray_", "samplerRECT"},
  {"TXMLUsertype", "extra"}, // a user type is the collection of its settings only
};

// This classes in modules the document core shares.
const std::set<std::string, std::less<>> kEffectClassesInCoreModules = {
  "TXMLSampler_states", "TXMLInstance_effect_type", "TXMLInstance_effect_type_technique_hint",
  "TXMLInstance_effect_type_setparam", "TXMLInstance_image_type", "TXMLArray_", "TXMLUsertype",
  "TXMLUsertype_setparam"};

// Compares each element child with the class its parent's binding info promises, then descends.
// "info" is null below nodes without binding info, and "free" is true below a plain node, where
// further plain nodes are no fault.
void WalkProfiles(TXMLNode& node, const TXMLBindingClassInfo* info, const std::string& path, bool free,
                  TProfileWalk& walk)
{
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    const std::string tag = child->LocalName();
    const std::string where = path + "/" + tag;
    // Plain is the expectation until a registration of the parent names the tag. Only the
    // registrations listed on "info" itself are read, not those of its bases.
    const TXMLNodeClass* expected = &TXMLNode::ClassInfo;
    if (info)
      for (const TXMLRegistrationInfo& r : info->Registrations)
        if (tag == r.Tag)
          expected = r.Class;
    // Classes are compared by the address of their class objects; the names serve the message
    // only.
    if (&child->NodeClass() != expected)
      walk.Faults.push_back(where + " is " + child->NodeClass().Name + ", not " + expected->Name);
    bool childFree = free;
    if (expected == &TXMLNode::ClassInfo)
    {
      // A plain node is accepted below another plain node, as a text member, inside a technique,
      // under a stub class, or when the pair of parent class and tag is listed in kIntendedPlain.
      const bool intended = free || (info && (IsTextMember(info, tag) || IsTechnique(info) || info->Stub ||
                                              kIntendedPlain.count({info->Name, tag})));
      if (!intended)
        walk.Faults.push_back(where + " is a plain node");
      // Set even after a fault, so an unbound subtree is reported once at its top and not again
      // for each descendant.
      childFree = true;
    }
    const TXMLBindingClassInfo* childInfo = DAEBindingInfo(child->NodeClass().Name);
    // Recording the bases too lets a base class count as met when only a class derived from it
    // stands in the fixture.
    for (const TXMLBindingClassInfo* c = childInfo; c; c = DAEBindingInfo(c->Base))
      walk.Met.insert(c->Name);
    WalkProfiles(*child, childInfo, where, childFree, walk);
  }
}

TEST(DAESchemaProfiles, FixtureIsBoundAllTheWayDown)
{
  TProfileWalk walk;
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("effects-profiles.dae"));
  WalkProfiles(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, walk);
  // The texture pipeline's value sits below a render-state class that is
  // still a stub here: walk it bound directly.
  std::shared_ptr<TXMLDocument> pipeline = TXMLDocument::Create();
  // The element is written out as XML and parsed again, which makes "value" the root of a document
  // that can be bound by class.
  pipeline->LoadFromXML(FixtureEffect()
                          ->Get_Profile_GLES()
                          ->Get_Technique()
                          ->Get_Item(0)
                          ->Get_Pass()
                          ->Get_Item(0)
                          ->Get_States()
                          ->Get_Texture_pipeline()
                          ->ChildNodes()
                          ->Nodes("value")
                          ->XML());
  std::shared_ptr<TXMLNode> value = pipeline->GetDocBinding("value", TXMLGles_texture_pipeline_type::ClassInfo);
  // The walk records only the children of the node it is given, so the class of the starting node
  // has to be added by hand.
  walk.Met.insert("TXMLGles_texture_pipeline_type");
  WalkProfiles(*value, DAEBindingInfo("TXMLGles_texture_pipeline_type"), "value", false, walk);
  // Comparing with an empty vector, not just testing for emptiness, makes a failure print every
  // fault.
  EXPECT_EQ(walk.Faults, std::vector<std::string>());

  std::vector<std::string> missed;
  // The walk above cannot notice a class that the fixture never uses. This loop goes the other
  // way, from the schema's class list to the classes met.
  for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
  {
    const std::string_view module = info->Module;
    // A class belongs to this test by its module, with two corrections: names containing
    // "_common_" in the Profile module are left out, and the listed classes from other modules are
    // added.
    const bool ours = module == "Karvona.DAE.Schema.Fx" || module == "Karvona.DAE.Schema.Gles" ||
                      module == "Karvona.DAE.Schema.Glsl" ||
                      (module == "Karvona.DAE.Schema.Profile" && std::string_view(info->Name).find("_common_") ==
                                                                   std::string_view::npos) ||
                      kEffectClassesInCoreModules.count(info->Name);
    // Met is filled from the classes of elements, so the two list shapes are not demanded of it.
    if (ours && info->Shape != TXMLClassShape::List && info->Shape != TXMLClassShape::TextList &&
        !walk.Met.count(info->Name))
      missed.push_back(info->Name);
  }
  EXPECT_EQ(missed, std::vector<std::string>());
}

} // namespace
