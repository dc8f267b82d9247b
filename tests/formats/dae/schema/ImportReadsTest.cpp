// What the COLLADA import reads of a document, read through the typed API
// from the four variants of the figure fixture.
#include "Documents.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using TLines = std::vector<std::string>;

// Gives the single digit used throughout the trace lines. It is sometimes joined to a number with
// no space between, so kExpected has to be read with that in mind.
std::string Flag(bool value) { return value ? "1" : "0"; }

// Tells an element child from plain text, which HasChildNodes alone cannot do. It walks the
// untyped child list, so asking the question appends nothing to the document.
bool HasElementChild(TXMLNode& node)
{
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
    if (children->Nodes(i)->NodeType() == TNodeType::ntElement)
      return true;
  return false;
}

// The array a source holds is told by its children's names, so no absent
// array is created by the read.
void ReadSource(IXMLSource_type& source, TLines& out)
{
  // One source becomes one line: its id, the array it holds, the accessor's stride and child
  // count, then the parameter names.
  std::string line = "source " + source.Get_Id();
  std::shared_ptr<TXMLNodeList> children = source.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    // The local name leaves out any prefix, so prefixed and unprefixed variants take the same
    // branch. A Name_array without a count attribute matches no branch and adds nothing, while an
    // IDREF_array only has the presence of its count recorded.
    const std::string name = children->Nodes(i)->LocalName();
    if (name == "float_array")
      line += " float[" + std::to_string(source.Get_Float_array()->Get_Count()) + "] " + source.Get_Float_array()->Text();
    else if (name == "Name_array" && source.Get_Name_array()->HasAttribute("count"))
      line += " name[" + std::to_string(source.Get_Name_array()->Get_Count()) + "] " + source.Get_Name_array()->Text();
    else if (name == "IDREF_array")
      line += " idref count=" + Flag(source.Get_IDREF_array()->HasAttribute("count")) + " " +
              source.Get_IDREF_array()->Text();
    else if (name == "SIDREF_array")
      line += " sidref " + source.Get_SIDREF_array()->Text();
    else if (name == "token_array")
      line += " token " + source.Get_Token_array()->Text();
  }
  // The fixtures must write an accessor in each source. Its tag is not among those WithoutProbes
  // strips, so one appended by this read would fail the last comparison in the test.
  std::shared_ptr<IXMLAccessor_type> accessor = source.Get_Technique_common()->Get_Accessor();
  // The child count and the HasChildNodes flag are printed side by side: "children=31" means three
  // children and a true flag, not thirty-one.
  line += " stride=" + std::to_string(accessor->Get_Stride()) + " children=" +
          std::to_string(accessor->ChildNodes()->Count()) + Flag(accessor->HasChildNodes()) + " params";
  // The accessor is itself the list of its params, so Count and Get_Param are called on it
  // directly.
  for (int p = 0; p < accessor->Count(); ++p)
    line += " " + accessor->Get_Param(p)->Get_Name();
  out.push_back(line);
}

// Renders each input as semantic:source@offset/set with a leading space, so the result can be
// appended to a line as it stands. A second input at offset 1 in set 0 reads "
// TEXCOORD:#body-uvs@1/0".
std::string Inputs(IXMLInput_local_offset_typeList& inputs)
{
  std::string text;
  for (int i = 0; i < inputs.Count(); ++i)
  {
    std::shared_ptr<IXMLInput_local_offset_type> in = inputs.Get_Item(i);
    text += " " + in->Get_Semantic() + ":" + in->Get_Source() + "@" + std::to_string(in->Get_Offset()) + "/" +
            std::to_string(in->Get_Set());
  }
  return text;
}

// The overload for inputs that have neither offset nor set, as under vertices and joints. The list
// type passed in selects it.
std::string Inputs(IXMLInput_local_typeList& inputs)
{
  std::string text;
  for (int i = 0; i < inputs.Count(); ++i)
    text += " " + inputs.Get_Item(i)->Get_Semantic() + ":" + inputs.Get_Item(i)->Get_Source();
  return text;
}

// Lists symbol=target for each bound material, as in " materials skin=#skin-material". With no
// instance_material the word " materials" stands alone.
std::string MaterialBinding(IXMLBind_material_type& binding)
{
  std::shared_ptr<IXMLBind_material_type_technique_common> common = binding.Get_Technique_common();
  std::string text = " materials";
  for (int i = 0; i < common->Count(); ++i)
    text += " " + common->Get_Instance_material(i)->Get_Symbol() + "=" + common->Get_Instance_material(i)->Get_Target();
  return text;
}

// Works for a list whose items offer Text. Brackets keep neighbouring values apart, so two
// translates read " [0 0 1] [0 1 0]", and an empty list gives an empty string.
template <class List>
std::string Texts(List& list)
{
  std::string text;
  for (int i = 0; i < list.Count(); ++i)
    text += " [" + list.Get_Item(i)->Text() + "]";
  return text;
}

// Writes a node before its children, depth first. What the node instances follows its own line
// grouped by kind, in the fixed order of the loops below, not in document order.
void ReadNode(IXMLNode_type& node, const std::string& indent, TLines& out)
{
  // Each kind of transform comes from its own list. Order within a kind is kept, but how rotates,
  // scales and translates were interleaved in the document does not show in the line.
  out.push_back(indent + "node " + node.Get_Id() + " " + node.Get_Name() + " " + node.Get_Sid() + " " + node.Get_Type() +
                " matrix" + Texts(*node.Get_Matrix()) + " rotate" + Texts(*node.Get_Rotate()) + " scale" +
                Texts(*node.Get_Scale()) + " translate" + Texts(*node.Get_Translate()));
  for (int i = 0; i < node.Get_Instance_camera()->Count(); ++i)
    out.push_back(indent + " camera " + node.Get_Instance_camera()->Get_Item(i)->Get_Url());
  for (int i = 0; i < node.Get_Instance_controller()->Count(); ++i)
  {
    // The skeleton list yields strings rather than nodes, so its items are joined without a call
    // to Text.
    std::shared_ptr<IXMLInstance_controller_type> c = node.Get_Instance_controller()->Get_Item(i);
    std::string skeleton;
    for (int s = 0; s < c->Get_Skeleton()->Count(); ++s)
      skeleton += " " + c->Get_Skeleton()->Get_Item(s);
    out.push_back(indent + " controller " + c->Get_Url() + " skeleton" + skeleton + MaterialBinding(*c->Get_Bind_material()));
  }
  for (int i = 0; i < node.Get_Instance_geometry()->Count(); ++i)
  {
    std::shared_ptr<IXMLInstance_geometry_type> g = node.Get_Instance_geometry()->Get_Item(i);
    out.push_back(indent + " geometry " + g->Get_Url() + MaterialBinding(*g->Get_Bind_material()));
  }
  for (int i = 0; i < node.Get_Instance_light()->Count(); ++i)
    out.push_back(indent + " light " + node.Get_Instance_light()->Get_Item(i)->Get_Url());
  // The reference is recorded and not followed. The node it points to is read separately, from the
  // library of nodes.
  for (int i = 0; i < node.Get_Instance_node()->Count(); ++i)
    out.push_back(indent + " instance_node " + node.Get_Instance_node()->Get_Item(i)->Get_Url());
  // Two more spaces per level: hip under figure is indented by two, knee under hip by four.
  for (int i = 0; i < node.Get_Node()->Count(); ++i)
    ReadNode(*node.Get_Node()->Get_Item(i), indent + "  ", out);
}

// Writes an animation and then, recursively, those nested in it. One that only groups others, such
// as walk, gives just its id line before walk-hip follows.
void ReadAnimation(IXMLAnimation_type& animation, TLines& out)
{
  out.push_back("animation " + animation.Get_Id());
  for (int i = 0; i < animation.Get_Source()->Count(); ++i)
    ReadSource(*animation.Get_Source()->Get_Item(i), out);
  for (int i = 0; i < animation.Get_Sampler()->Count(); ++i)
  {
    // The sampler is the list of its own inputs, which is why Count and Get_Input are called on it
    // and no input list is fetched.
    std::shared_ptr<IXMLSampler_type> sampler = animation.Get_Sampler()->Get_Item(i);
    std::string line = "sampler " + sampler->Get_Id();
    for (int k = 0; k < sampler->Count(); ++k)
      line += " " + sampler->Get_Input(k)->Get_Semantic() + ":" + sampler->Get_Input(k)->Get_Source();
    out.push_back(line);
  }
  for (int i = 0; i < animation.Get_Channel()->Count(); ++i)
    out.push_back("channel " + animation.Get_Channel()->Get_Item(i)->Get_Source() + " -> " +
                  animation.Get_Channel()->Get_Item(i)->Get_Target());
  for (int i = 0; i < animation.Get_Animation()->Count(); ++i)
    ReadAnimation(*animation.Get_Animation()->Get_Item(i), out);
}

// Each read the import makes, in the import's own way: alternatives are
// probed through their getters and told apart by HasChildNodes.
TLines ReadAsImport(IXMLCOLLADA& root)
{
  // Lines must come out in the order of kExpected, since the vectors are compared entry by entry.
  // The test also patches the entry at index 3, the effect line, so a line added before it moves
  // that index.
  TLines out;
  // From here on, the first library of each kind is the one read, by Get_Item(0), so the fixtures
  // need at least one of each.
  std::shared_ptr<IXMLAsset_type> asset = root.Get_Asset();
  out.push_back("asset " + asset->Get_Contributor()->Get_Item(0)->Get_Authoring_tool() + " " + asset->Get_Up_axis());

  std::shared_ptr<IXMLImage_type> image = root.Get_Library_images()->Get_Item(0)->Get_Image()->Get_Item(0);
  // Asking for the ref child first would not do: a ref appended by its getter is not stripped by
  // WithoutProbes. The untyped look at the children settles which form is present before a getter
  // is called.
  std::shared_ptr<IXMLImage_type_init_from> from = image->Get_Init_from();
  // 1.5 holds the path in <ref>, 1.4.1 as the element's text.
  out.push_back("image " + image->Get_Id() + " " + image->Get_Name() + " " +
                (HasElementChild(*from) ? from->Get_Ref() : from->Text()));

  std::shared_ptr<IXMLMaterial_type> material = root.Get_Library_materials()->Get_Item(0)->Get_Material()->Get_Item(0);
  // Only the presence of url is recorded, so its value is not compared here.
  out.push_back("material " + material->Get_Id() + " effect " + Flag(material->Get_Instance_effect()->HasAttribute("url")));

  std::shared_ptr<IXMLEffect_type> effect = root.Get_Library_effects()->Get_Item(0)->Get_Effect()->Get_Item(0);
  std::shared_ptr<IXMLProfile_common_type> common = effect->Get_Profile_COMMON();
  std::shared_ptr<IXMLProfile_common_type_technique> technique = common->Get_Technique();
  // The three shading kinds are probed alike, and an absent one comes back as an empty element,
  // hence 0. C++ does not fix the order in which these operands are evaluated, but the technique
  // already holds phong, so its own flag is 1 either way.
  out.push_back("effect " + effect->Get_Id() + " newparams=" + std::to_string(common->Get_Newparam()->Count()) +
                " technique " + technique->Get_Sid() + " " + Flag(technique->HasChildNodes()) + " lambert=" +
                Flag(technique->Get_Lambert()->HasChildNodes()) + " phong=" + Flag(technique->Get_Phong()->HasChildNodes()) +
                " blinn=" + Flag(technique->Get_Blinn()->HasChildNodes()));
  std::shared_ptr<IXMLProfile_common_type_technique_phong> phong = technique->Get_Phong();
  // These three tags are not stripped afterwards, so the fixtures must write them all under phong.
  out.push_back("phong ambient=" + Flag(phong->Get_Ambient()->HasChildNodes()) + " diffuse=" +
                Flag(phong->Get_Diffuse()->HasChildNodes()) + " specular=" + Flag(phong->Get_Specular()->HasChildNodes()));
  for (int e = 0; e < technique->Get_Extra()->Count(); ++e)
  {
    // The list hands out the general technique class, while displacement belongs to the more
    // specific interface. The cast result is used at once, so each technique under these extras
    // must bind to that class.
    std::shared_ptr<IXMLTechnique_typeList> techniques = technique->Get_Extra()->Get_Item(e)->Get_Technique();
    for (int t = 0; t < techniques->Count(); ++t)
      out.push_back("displacement " + Flag(XMLCast<IXMLProfile_common_type_technique_extra_technique>(techniques->Get_Item(t))
                                             ->Get_Displacement()
                                             ->HasChildNodes()));
  }

  std::shared_ptr<IXMLGeometry_type> geometry = root.Get_Library_geometries()->Get_Item(0)->Get_Geometry()->Get_Item(0);
  std::shared_ptr<IXMLMesh_type> mesh = geometry->Get_Mesh();
  out.push_back("geometry " + geometry->Get_Id() + " " + geometry->Get_Name());
  for (int i = 0; i < mesh->Get_Source()->Count(); ++i)
    ReadSource(*mesh->Get_Source()->Get_Item(i), out);
  out.push_back("vertices" + Inputs(*mesh->Get_Vertices()->Get_Input()));
  for (int i = 0; i < mesh->Get_Triangles()->Count(); ++i)
  {
    // A triangles element has a single p holding the indexes of all its corners, with one index
    // per offset: two offsets and three corners give the six numbers "0 0 1 1 2 2".
    std::shared_ptr<IXMLTriangles_type> t = mesh->Get_Triangles()->Get_Item(i);
    out.push_back("triangles " + std::to_string(t->Get_Count()) + " " + t->Get_Material() + Inputs(*t->Get_Input()) +
                  " p " + t->Get_P()->Text());
  }
  for (int i = 0; i < mesh->Get_Polylist()->Count(); ++i)
  {
    // The vcount string gives the corners of each polygon, so "3 3" splits the six indexes "0 1 3
    // 1 2 3" into two triangles.
    std::shared_ptr<IXMLPolylist_type> t = mesh->Get_Polylist()->Get_Item(i);
    out.push_back("polylist " + std::to_string(t->Get_Count()) + " " + t->Get_Material() + Inputs(*t->Get_Input()) +
                  " vcount " + t->Get_Vcount() + " p " + t->Get_P()->Text());
  }
  for (int i = 0; i < mesh->Get_Polygons()->Count(); ++i)
  {
    // Here p is a list with one entry per polygon, so Texts brackets each of them.
    std::shared_ptr<IXMLPolygons_type> t = mesh->Get_Polygons()->Get_Item(i);
    out.push_back("polygons " + t->Get_Material() + Inputs(*t->Get_Input()) + " p" + Texts(*t->Get_P()));
  }

  std::shared_ptr<IXMLLight_typeList> lights = root.Get_Library_lights()->Get_Item(0)->Get_Light();
  for (int i = 0; i < lights->Count(); ++i)
  {
    std::shared_ptr<IXMLLight_type> light = lights->Get_Item(i);
    std::shared_ptr<IXMLLight_type_technique_common> kinds = light->Get_Technique_common();
    // Directional, point and spot are all probed on each light, which leaves empty elements for
    // the kinds it lacks. A light of none of these kinds, such as sky, ends at directional=0.
    std::string line = "light " + light->Get_Id() + " directional=" + Flag(kinds->Get_Directional()->HasChildNodes());
    std::shared_ptr<IXMLLight_type_technique_common_point> point = kinds->Get_Point();
    // Attenuations are read only from a point that has content. Asking an empty probe for them
    // could fill it with children, and WithoutProbes would no longer recognise it as an empty tag.
    if (point->HasChildNodes())
      line += " point " + point->Get_Constant_attenuation()->Text() + " " + point->Get_Linear_attenuation()->Text() +
              " " + point->Get_Quadratic_attenuation()->Text();
    std::shared_ptr<IXMLLight_type_technique_common_spot> spot = kinds->Get_Spot();
    if (spot->HasChildNodes())
      line += " spot " + spot->Get_Constant_attenuation()->Text() + " " + spot->Get_Linear_attenuation()->Text() + " " +
              spot->Get_Quadratic_attenuation()->Text();
    for (int e = 0; e < light->Get_Extra()->Count(); ++e)
      for (int t = 0; t < light->Get_Extra()->Get_Item(e)->Get_Technique()->Count(); ++t)
      {
        // Vendor values in an extra have no typed getter here, so each child is printed by local
        // name and text, as in "intensity=2".
        std::shared_ptr<TXMLNodeList> values = light->Get_Extra()->Get_Item(e)->Get_Technique()->Get_Item(t)->ChildNodes();
        for (int v = 0; v < values->Count(); ++v)
          line += " " + values->Nodes(v)->LocalName() + "=" + values->Nodes(v)->Text();
      }
    out.push_back(line);
  }

  std::shared_ptr<IXMLCamera_type> camera = root.Get_Library_cameras()->Get_Item(0)->Get_Camera()->Get_Item(0);
  std::shared_ptr<IXMLCamera_type_optics_technique_common> projection = camera->Get_Optics()->Get_Technique_common();
  std::string line = "camera " + camera->Get_Id() + " orthographic=" + Flag(projection->Get_Orthographic()->HasChildNodes());
  // Unlike orthographic, perspective is not among the stripped tags, so the fixture camera has to
  // be a perspective one. Its values are taken as text and compared as written, with no number
  // formatting in between.
  std::shared_ptr<IXMLCamera_type_optics_technique_common_perspective> perspective = projection->Get_Perspective();
  if (perspective->HasChildNodes())
    line += " perspective " + perspective->Get_Xfov()->Text() + " " + perspective->Get_Aspect_ratio()->Text() + " " +
            perspective->Get_Znear()->Text() + " " + perspective->Get_Zfar()->Text();
  out.push_back(line);

  std::shared_ptr<IXMLController_type> controller = root.Get_Library_controllers()->Get_Item(0)->Get_Controller()->Get_Item(0);
  std::shared_ptr<IXMLSkin_type> skin = controller->Get_Skin();
  // Get_Source is the skin's reference to its mesh, "#body-mesh"; the source elements inside the
  // skin come from Get_SourceList below.
  out.push_back("controller " + controller->Get_Id() + " " + controller->Get_Name() + " skin " + skin->Get_Source() + " " +
                skin->Get_Bind_shape_matrix());
  for (int i = 0; i < skin->Get_SourceList()->Count(); ++i)
    ReadSource(*skin->Get_SourceList()->Get_Item(i), out);
  out.push_back("joints" + Inputs(*skin->Get_Joints()->Get_Input()));
  std::shared_ptr<IXMLSkin_type_vertex_weights> weights = skin->Get_Vertex_weights();
  // Only semantic and source are recorded for the weight inputs; their offsets do not appear in
  // the expected line.
  std::string weightInputs;
  for (int i = 0; i < weights->Get_Input()->Count(); ++i)
    weightInputs += " " + weights->Get_Input()->Get_Item(i)->Get_Semantic() + ":" + weights->Get_Input()->Get_Item(i)->Get_Source();
  out.push_back("weights" + weightInputs + " vcount " + weights->Get_Vcount() + " v " + weights->Get_V());

  std::shared_ptr<IXMLNode_typeList> nodes = root.Get_Library_nodes()->Get_Item(0)->Get_Node();
  // The prefix is passed as the indent, so it starts the lines of instances too. They add their
  // own space, which is why "library  geometry" has two.
  for (int i = 0; i < nodes->Count(); ++i)
    ReadNode(*nodes->Get_Item(i), "library ", out);
  std::shared_ptr<IXMLNode_typeList> scene = root.Get_Library_visual_scenes()->Get_Item(0)->Get_Visual_scene()->Get_Item(0)->Get_Node();
  for (int i = 0; i < scene->Count(); ++i)
    ReadNode(*scene->Get_Item(i), "", out);

  std::shared_ptr<IXMLAnimation_typeList> animations = root.Get_Library_animations()->Get_Item(0)->Get_Animation();
  for (int i = 0; i < animations->Count(); ++i)
    ReadAnimation(*animations->Get_Item(i), out);
  return out;
}

// The document's text with the empty elements that probing appends removed.
std::string WithoutProbes(std::string xml, const std::string& prefix)
{
  // These are the tags ReadAsImport probes that a fixture may lack. An element with any attribute
  // or content does not match the search text and stays.
  for (const char* tag : {"directional", "point", "spot", "orthographic", "lambert", "blinn"})
  {
    const std::string empty = "<" + prefix + tag + "/>";
    // Searches again from the start after each removal and ends when none is left, since every
    // pass shortens the text. With prefix "c:" and tag spot it removes "c:spot" written as an
    // empty element.
    for (size_t at; (at = xml.find(empty)) != std::string::npos;)
      xml.erase(at, empty.size());
  }
  return xml;
}

// One entry per line of ReadAsImport, in its order. NP in the effect line is a placeholder that
// the test fills in for each variant. The body-skin-binds entry is two literals with no comma
// between them, which C++ joins into one string; a comma there would split the entry and break the
// comparison.
const TLines kExpected = {
  "asset hand written Z_UP",
  "image skin-image skin textures/skin.png",
  "material skin-material effect 1",
  "effect skin-effect newparams=NP technique common 1 lambert=0 phong=1 blinn=0",
  "phong ambient=1 diffuse=1 specular=1",
  "displacement 1",
  "geometry body-mesh body",
  "source body-positions float[12] 0 0 0 1 0 0 0 1 0 0 0 1 stride=3 children=31 params X Y Z",
  "source body-uvs float[8] 0 0 1 0 0 1 1 1 stride=2 children=21 params S T",
  "vertices POSITION:#body-positions",
  "triangles 1 skin VERTEX:#body-vertices@0/0 TEXCOORD:#body-uvs@1/0 p 0 0 1 1 2 2",
  "polylist 2 skin VERTEX:#body-vertices@0/0 vcount 3 3 p 0 1 3 1 2 3",
  "polygons skin VERTEX:#body-vertices@0/0 p [0 2 3]",
  "light sky directional=0",
  "light sun directional=1",
  "light bulb directional=0 point 1 0 0.01 intensity=2",
  "light lamp directional=0 spot 1 0.1 0",
  "camera eye orthographic=0 perspective 45 1.5 0.1 100",
  "controller body-skin body skin skin #body-mesh 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
  "source body-skin-joints name[2] hip knee stride=1 children=11 params JOINT",
  "source body-skin-binds float[32] 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 1 stride=16 "
  "children=11 params TRANSFORM",
  "source body-skin-weights float[2] 1 0.5 stride=1 children=11 params WEIGHT",
  "joints JOINT:#body-skin-joints INV_BIND_MATRIX:#body-skin-binds",
  "weights JOINT:#body-skin-joints WEIGHT:#body-skin-weights vcount 1 1 1 2 v 0 0 0 0 1 0 0 1 1 1",
  "library node prop prop prop NODE matrix rotate scale translate",
  "library  geometry #body-mesh materials skin=#skin-material",
  "node figure figure figure NODE matrix rotate [0 0 1 90] scale [2 2 2] translate [0 0 1] [0 1 0]",
  " controller #body-skin skeleton #hip materials skin=#skin-material",
  "  node hip hip hip JOINT matrix [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] rotate scale translate",
  "    node knee knee knee JOINT matrix rotate scale translate [0 0 -1]",
  "node camera-node camera camera NODE matrix rotate scale translate [0 -10 2]",
  " camera #eye",
  "node light-node lights lights NODE matrix rotate scale translate",
  " light #sky",
  " light #sun",
  " light #bulb",
  " light #lamp",
  "node prop-node props props NODE matrix rotate scale translate",
  " geometry #body-mesh materials skin=#skin-material",
  " instance_node #prop",
  "animation walk",
  "animation walk-hip",
  "source walk-hip-input float[2] 0 1.5 stride=1 children=11 params TIME",
  "source walk-hip-output float[2] 0 90 stride=1 children=11 params ANGLE",
  "source walk-hip-interpolation name[2] LINEAR LINEAR stride=1 children=11 params INTERPOLATION",
  "sampler walk-hip-sampler INPUT:#walk-hip-input OUTPUT:#walk-hip-output INTERPOLATION:#walk-hip-interpolation",
  "channel #walk-hip-sampler -> hip/rz.ANGLE",
};

// Checks two things for each variant: the reads give the same lines, and the only trace they leave
// in the document is the empty elements appended by probing.
TEST(DAESchemaFixtures, ImportReadsTheSameFromEveryVariant)
{
  for (const char* name : kDaeFigures)
  {
    SCOPED_TRACE(name);
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
    // The text must be taken before ReadAsImport runs, because the reads change the document.
    const std::string before = root->OwnerDocument()->XML();
    const std::string prefix = root->Prefix().empty() ? "" : root->Prefix() + ":";
    // The fixture may not contain an empty probe tag of its own. If it did, the stripping below
    // would remove that one as well and could not give back the original text.
    ASSERT_EQ(WithoutProbes(before, prefix), before);

    // A copy, because the effect line differs between variants: "newparams=NP" becomes
    // "newparams=2" for one file and "newparams=1" for the others.
    TLines expected = kExpected;
    // A 1.4.1 profile declares its surface and its sampler.
    expected[3].replace(expected[3].find("NP"), 2, std::string(name) == "figure-1.4.1.dae" ? "2" : "1");
    EXPECT_EQ(ReadAsImport(*root), expected);
    // The text has to differ now, which shows that probing did append something. With the empty
    // tags stripped it must equal the original again, so any other change made by a read fails the
    // test.
    const std::string after = root->OwnerDocument()->XML();
    EXPECT_NE(after, before);
    EXPECT_EQ(WithoutProbes(after, prefix), before);
  }
}

} // namespace
