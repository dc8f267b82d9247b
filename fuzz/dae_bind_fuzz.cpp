// The XML document layer and the COLLADA bindings: a document loaded from
// memory, then read through the typed API the way the import reads it
// (libraries, sources, primitives, nodes, skins, animations; absent
// alternatives probed through their getters), then every node walked
// through ChildNodes and AttributeNodes. The first walk, before the typed
// reads, also checks each element's class against its parent's table and
// tells why the plain ones are plain.
#include "fuzz/FuzzTarget.h"

#include "lib/formats/dae/schema/Karvona.DAE.Interfaces.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Animation.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Asset.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bind.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Camera.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Channel.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Controller.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Data.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Effect.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Extra.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Fx.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Geometry.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Gles.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Glsl.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Image.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Light.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Line.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.List.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Lookat.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Material.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Matrix.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Mesh.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Morph.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Node.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.PTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Param.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Polygon.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Profile.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rotate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Sample.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Scale.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Skew.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Skin.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Targetable.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Technique.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Tri.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Visual.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLBindingInfo.h"
#include "platform/xml/XMLErrors.h"
#include "platform/xml/XMLValue.h"
#include "platform/rtl/MemoryStream.h"

#include <algorithm>
#include <map>
#include <vector>

namespace
{

// Typed counts as the import reads them: only when the attribute is there.
template <class T>
int64_t CountOf(T& element)
{
  // Gives -1 for a missing attribute, which keeps it apart from a written count of 0. A count that
  // is present but does not convert raises an exception that the target expects.
  return element.HasAttribute("count") ? static_cast<int64_t>(element.Get_Count()) : -1;
}

// Goes through the children by name and reads the matching typed array for each, then the accessor
// with its params. Meshes, skins and animations all read their sources here.
void ReadSource(IXMLSource_type& source)
{
  (void)source.Get_Id();
  std::shared_ptr<TXMLNodeList> children = source.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    // The local name leaves out the prefix, so a prefixed array element is recognised as well. The
    // getter is asked of the source, not of child i, so a repeated name reads through the same
    // getter again.
    const std::string name = children->Nodes(i)->LocalName();
    if (name == "float_array")
      (void)(CountOf(*source.Get_Float_array()) + static_cast<int64_t>(source.Get_Float_array()->Text().size()));
    else if (name == "Name_array")
      (void)(CountOf(*source.Get_Name_array()) + static_cast<int64_t>(source.Get_Name_array()->Text().size()));
    else if (name == "IDREF_array")
      (void)source.Get_IDREF_array()->Text();
  }
  // The chain has no null checks: it relies on getters that create an absent child, so a source
  // without technique_common still yields an accessor, with no params.
  std::shared_ptr<IXMLAccessor_type> accessor = source.Get_Technique_common()->Get_Accessor();
  if (accessor->HasAttribute("stride"))
    (void)accessor->Get_Stride();
  // The accessor is itself the list of its params, so Count here is the number of param elements
  // and not the count attribute.
  for (int p = 0; p < accessor->Count(); ++p)
    (void)accessor->Get_Param(p)->Get_Name();
}

// Works for any list whose items have a semantic and a source. Vertices, primitives, joints and
// vertex weights have different owners for their inputs but share this access.
template <class List>
void ReadInputs(List& inputs)
{
  for (int i = 0; i < inputs.Count(); ++i)
    (void)(inputs.Get_Item(i)->Get_Semantic() + inputs.Get_Item(i)->Get_Source());
}

// Shared by controller and geometry instances. An instance without a material binding goes through
// the same getters and ends with an empty list.
void ReadMaterialBinding(IXMLBind_material_type& binding)
{
  std::shared_ptr<IXMLBind_material_type_technique_common> common = binding.Get_Technique_common();
  for (int i = 0; i < common->Count(); ++i)
    (void)(common->Get_Instance_material(i)->Get_Symbol() + common->Get_Instance_material(i)->Get_Target());
}

// Reads each item's raw text without converting it to numbers. An item without a single text node
// can raise EXMLDocError, which ends the read of the whole input as an expected failure.
template <class List>
void ReadTexts(List& list)
{
  for (int i = 0; i < list.Count(); ++i)
    (void)list.Get_Item(i)->Text();
}

// Nesting is bounded by the layer's depth limit, so the recursion is too.
void ReadNode(IXMLNode_type& node)
{
  (void)(node.Get_Id() + node.Get_Name() + node.Get_Sid() + node.Get_Type());
  // Transforms are read grouped by kind, not in document order; this exercises the typed lists and
  // does not compose a matrix.
  ReadTexts(*node.Get_Matrix());
  ReadTexts(*node.Get_Rotate());
  ReadTexts(*node.Get_Scale());
  ReadTexts(*node.Get_Translate());
  for (int i = 0; i < node.Get_Instance_camera()->Count(); ++i)
    (void)node.Get_Instance_camera()->Get_Item(i)->Get_Url();
  for (int i = 0; i < node.Get_Instance_controller()->Count(); ++i)
  {
    std::shared_ptr<IXMLInstance_controller_type> c = node.Get_Instance_controller()->Get_Item(i);
    // Skeleton items are read as plain values, whereas the camera, light and node instances are
    // elements asked for their URL.
    for (int s = 0; s < c->Get_Skeleton()->Count(); ++s)
      (void)c->Get_Skeleton()->Get_Item(s);
    ReadMaterialBinding(*c->Get_Bind_material());
  }
  for (int i = 0; i < node.Get_Instance_geometry()->Count(); ++i)
    ReadMaterialBinding(*node.Get_Instance_geometry()->Get_Item(i)->Get_Bind_material());
  for (int i = 0; i < node.Get_Instance_light()->Count(); ++i)
    (void)node.Get_Instance_light()->Get_Item(i)->Get_Url();
  // Only the URL is read and not followed, so nodes that refer to each other in a circle cannot
  // cause endless recursion.
  for (int i = 0; i < node.Get_Instance_node()->Count(); ++i)
    (void)node.Get_Instance_node()->Get_Item(i)->Get_Url();
  for (int i = 0; i < node.Get_Node()->Count(); ++i)
    ReadNode(*node.Get_Node()->Get_Item(i));
}

// Reads sources, samplers and channels, then recurses into nested animations. As with nodes, the
// layer's depth limit bounds the recursion.
void ReadAnimation(IXMLAnimation_type& animation)
{
  for (int i = 0; i < animation.Get_Source()->Count(); ++i)
    ReadSource(*animation.Get_Source()->Get_Item(i));
  for (int i = 0; i < animation.Get_Sampler()->Count(); ++i)
  {
    std::shared_ptr<IXMLSampler_type> sampler = animation.Get_Sampler()->Get_Item(i);
    // The sampler is itself the list of its inputs, so there is no separate input list to hand to
    // ReadInputs.
    for (int k = 0; k < sampler->Count(); ++k)
      (void)(sampler->Get_Input(k)->Get_Semantic() + sampler->Get_Input(k)->Get_Source());
  }
  for (int i = 0; i < animation.Get_Channel()->Count(); ++i)
    (void)(animation.Get_Channel()->Get_Item(i)->Get_Source() + animation.Get_Channel()->Get_Item(i)->Get_Target());
  for (int i = 0; i < animation.Get_Animation()->Count(); ++i)
    ReadAnimation(*animation.Get_Animation()->Get_Item(i));
}

// Probes the shading models of the common profile in a fixed order: Lambert and Blinn first, Phong
// only when both are empty.
void ReadEffect(IXMLEffect_type& effect)
{
  std::shared_ptr<IXMLProfile_common_type> common = effect.Get_Profile_COMMON();
  (void)common->Get_Newparam()->Count();
  std::shared_ptr<IXMLProfile_common_type_technique> technique = common->Get_Technique();
  // A getter gives an element even where the document has none, so its presence proves nothing.
  // Having child nodes is what tells a written alternative from one created by the probe.
  if (technique->Get_Lambert()->HasChildNodes() || technique->Get_Blinn()->HasChildNodes())
    return;
  // The && chain below stops at the first empty member: without content in ambient, neither
  // diffuse nor specular is asked for. Which elements the probe creates therefore depends on the
  // input.
  std::shared_ptr<IXMLProfile_common_type_technique_phong> phong = technique->Get_Phong();
  (void)(phong->Get_Ambient()->HasChildNodes() && phong->Get_Diffuse()->HasChildNodes() &&
         phong->Get_Specular()->HasChildNodes());
}

// Reads the sources, the vertices' inputs and then the three kinds of primitives. All primitive
// lists are visited, so a mesh that mixes kinds is read completely.
void ReadMesh(IXMLMesh_type& mesh)
{
  for (int i = 0; i < mesh.Get_Source()->Count(); ++i)
    ReadSource(*mesh.Get_Source()->Get_Item(i));
  ReadInputs(*mesh.Get_Vertices()->Get_Input());
  for (int i = 0; i < mesh.Get_Triangles()->Count(); ++i)
  {
    std::shared_ptr<IXMLTriangles_type> t = mesh.Get_Triangles()->Get_Item(i);
    (void)(CountOf(*t) + static_cast<int64_t>(t->Get_Material().size() + t->Get_P()->Text().size()));
    ReadInputs(*t->Get_Input());
  }
  // Differs from triangles by the vcount, which is read as one text; the sizes are added only to
  // use both results.
  for (int i = 0; i < mesh.Get_Polylist()->Count(); ++i)
  {
    std::shared_ptr<IXMLPolylist_type> t = mesh.Get_Polylist()->Get_Item(i);
    (void)(CountOf(*t) + static_cast<int64_t>(t->Get_Vcount().size() + t->Get_P()->Text().size()));
    ReadInputs(*t->Get_Input());
  }
  for (int i = 0; i < mesh.Get_Polygons()->Count(); ++i)
  {
    std::shared_ptr<IXMLPolygons_type> t = mesh.Get_Polygons()->Get_Item(i);
    ReadInputs(*t->Get_Input());
    // Polygons hold a list of p elements, so each text is read in turn, where triangles and
    // polylists have a single p.
    ReadTexts(*t->Get_P());
  }
}

// A directional light with content ends the read. Otherwise point and spot are both tested, each
// read only if it has child nodes, so an ambient light passes through with empty probes.
void ReadLight(IXMLLight_type& light)
{
  std::shared_ptr<IXMLLight_type_technique_common> kinds = light.Get_Technique_common();
  if (kinds->Get_Directional()->HasChildNodes())
    return;
  std::shared_ptr<IXMLLight_type_technique_common_point> point = kinds->Get_Point();
  if (point->HasChildNodes())
    (void)(point->Get_Constant_attenuation()->Text() + point->Get_Linear_attenuation()->Text() +
           point->Get_Quadratic_attenuation()->Text());
  std::shared_ptr<IXMLLight_type_technique_common_spot> spot = kinds->Get_Spot();
  if (spot->HasChildNodes())
    (void)(spot->Get_Constant_attenuation()->Text() + spot->Get_Falloff_angle()->Text());
}

void ReadCamera(IXMLCamera_type& camera)
{
  // Optics and its common technique are taken without a test, as absent ones come back as empty
  // elements. Only the perspective projection is read further.
  std::shared_ptr<IXMLCamera_type_optics_technique_common> projection = camera.Get_Optics()->Get_Technique_common();
  std::shared_ptr<IXMLCamera_type_optics_technique_common_perspective> perspective = projection->Get_Perspective();
  if (perspective->HasChildNodes())
    (void)(perspective->Get_Xfov()->Text() + perspective->Get_Znear()->Text() + perspective->Get_Zfar()->Text());
}

// Reads the skin without asking whether the controller has one. One without a skin goes through
// the same getters and finds empty lists and texts.
void ReadController(IXMLController_type& controller)
{
  std::shared_ptr<IXMLSkin_type> skin = controller.Get_Skin();
  (void)(skin->Get_Source() + skin->Get_Bind_shape_matrix());
  // Get_SourceList gives the source elements inside the skin, while Get_Source above is a text
  // value of the skin itself. The two must not be exchanged.
  for (int i = 0; i < skin->Get_SourceList()->Count(); ++i)
    ReadSource(*skin->Get_SourceList()->Get_Item(i));
  ReadInputs(*skin->Get_Joints()->Get_Input());
  std::shared_ptr<IXMLSkin_type_vertex_weights> weights = skin->Get_Vertex_weights();
  (void)CountOf(*weights);
  ReadInputs(*weights->Get_Input());
  (void)(weights->Get_Vcount() + weights->Get_V());
}

// Visits the libraries one kind after another. Each kind has an outer loop over l because a
// document may hold several libraries of the same kind.
void ReadAsImport(IXMLCOLLADA& root)
{
  std::shared_ptr<IXMLAsset_type> asset = root.Get_Asset();
  (void)asset->Get_Up_axis();
  for (int i = 0; i < asset->Get_Contributor()->Count(); ++i)
    (void)asset->Get_Contributor()->Get_Item(i)->Get_Authoring_tool();
  for (int l = 0; l < root.Get_Library_images()->Count(); ++l)
  {
    std::shared_ptr<IXMLImage_typeList> images = root.Get_Library_images()->Get_Item(l)->Get_Image();
    for (int i = 0; i < images->Count(); ++i)
    {
      // The image's file is either the text of init_from or inside a ref child. The condition
      // below asks for child nodes before it takes Nodes(0), so an empty init_from is read as
      // text.
      std::shared_ptr<IXMLImage_type_init_from> from = images->Get_Item(i)->Get_Init_from();
      (void)(from->HasChildNodes() && from->ChildNodes()->Nodes(0)->NodeType() == TNodeType::ntElement ? from->Get_Ref()
                                                                                                       : from->Text());
    }
  }
  for (int l = 0; l < root.Get_Library_materials()->Count(); ++l)
  {
    std::shared_ptr<IXMLMaterial_typeList> materials = root.Get_Library_materials()->Get_Item(l)->Get_Material();
    // Tests only that a url is present; the effect it names is not looked up.
    for (int i = 0; i < materials->Count(); ++i)
      (void)materials->Get_Item(i)->Get_Instance_effect()->HasAttribute("url");
  }
  for (int l = 0; l < root.Get_Library_effects()->Count(); ++l)
  {
    std::shared_ptr<IXMLEffect_typeList> effects = root.Get_Library_effects()->Get_Item(l)->Get_Effect();
    for (int i = 0; i < effects->Count(); ++i)
      ReadEffect(*effects->Get_Item(i));
  }
  for (int l = 0; l < root.Get_Library_geometries()->Count(); ++l)
  {
    std::shared_ptr<IXMLGeometry_typeList> geometries = root.Get_Library_geometries()->Get_Item(l)->Get_Geometry();
    // A geometry without a mesh still goes through ReadMesh, with an empty mesh from the getter.
    for (int i = 0; i < geometries->Count(); ++i)
      ReadMesh(*geometries->Get_Item(i)->Get_Mesh());
  }
  for (int l = 0; l < root.Get_Library_lights()->Count(); ++l)
  {
    std::shared_ptr<IXMLLight_typeList> lights = root.Get_Library_lights()->Get_Item(l)->Get_Light();
    for (int i = 0; i < lights->Count(); ++i)
      ReadLight(*lights->Get_Item(i));
  }
  for (int l = 0; l < root.Get_Library_cameras()->Count(); ++l)
  {
    std::shared_ptr<IXMLCamera_typeList> cameras = root.Get_Library_cameras()->Get_Item(l)->Get_Camera();
    for (int i = 0; i < cameras->Count(); ++i)
      ReadCamera(*cameras->Get_Item(i));
  }
  for (int l = 0; l < root.Get_Library_controllers()->Count(); ++l)
  {
    std::shared_ptr<IXMLController_typeList> controllers = root.Get_Library_controllers()->Get_Item(l)->Get_Controller();
    for (int i = 0; i < controllers->Count(); ++i)
      ReadController(*controllers->Get_Item(i));
  }
  // Library nodes and the nodes of visual scenes are of the same type, so both go through
  // ReadNode.
  for (int l = 0; l < root.Get_Library_nodes()->Count(); ++l)
  {
    std::shared_ptr<IXMLNode_typeList> nodes = root.Get_Library_nodes()->Get_Item(l)->Get_Node();
    for (int i = 0; i < nodes->Count(); ++i)
      ReadNode(*nodes->Get_Item(i));
  }
  for (int l = 0; l < root.Get_Library_visual_scenes()->Count(); ++l)
  {
    std::shared_ptr<IXMLVisual_scene_typeList> scenes = root.Get_Library_visual_scenes()->Get_Item(l)->Get_Visual_scene();
    for (int s = 0; s < scenes->Count(); ++s)
      for (int i = 0; i < scenes->Get_Item(s)->Get_Node()->Count(); ++i)
        ReadNode(*scenes->Get_Item(s)->Get_Node()->Get_Item(i));
  }
  for (int l = 0; l < root.Get_Library_animations()->Count(); ++l)
  {
    std::shared_ptr<IXMLAnimation_typeList> animations = root.Get_Library_animations()->Get_Item(l)->Get_Animation();
    for (int i = 0; i < animations->Count(); ++i)
      ReadAnimation(*animations->Get_Item(i));
  }
}

// What one walk counts. Read reports the facts of its first walk and drops those of the second.
struct TWalkFacts
{
  // The root is included, so a document of just one element gives 1 element and depth 1.
  int64_t Elements = 0;
  int64_t Attributes = 0;
  size_t Depth = 0;
  // Elements in the subtrees of "math" elements, and how many are bound.
  int64_t MathML = 0;
  // A part of MathML, reported as a pair: "mathml=3/5" means that 3 of 5 elements have a binding
  // class.
  int64_t MathMLBound = 0;
  // Plain elements by why they are plain.
  std::map<std::string, int64_t> Plain;
};

// Finds a class description by name, or null when the schema's table has no such class. Null is a
// normal answer: it marks a plain element and also ends the walks up the base classes.
const TXMLBindingClassInfo* BindingInfo(std::string_view className)
{
  // Filled once, on the first call. The transparent comparison lets a string_view be looked up
  // without making a string, and emplace keeps the first entry should a name occur twice.
  static const std::map<std::string, const TXMLBindingClassInfo*, std::less<>> byName = [] {
    std::map<std::string, const TXMLBindingClassInfo*, std::less<>> map;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
      map.emplace(info->Name, info);
    return map;
  }();
  const auto it = byName.find(className);
  return it == byName.end() ? nullptr : it->second;
}

// The class counts as derived from itself, since the test comes before the step to the base. A
// null info gives false.
bool DerivesFrom(const TXMLBindingClassInfo* info, std::string_view base)
{
  // Bases are linked by name, so each step is another lookup. The loop ends at the first base that
  // the schema's table does not hold.
  for (; info; info = BindingInfo(info->Base))
    if (base == info->Name)
      return true;
  return false;
}

// Searches the class and its bases, so a text member declared in a base is found for a derived
// parent too.
bool IsTextMember(const TXMLBindingClassInfo* info, std::string_view tag)
{
  for (; info; info = BindingInfo(info->Base))
    for (const TXMLPropertyInfo& p : info->Properties)
      if ((p.Kind == TXMLMemberKind::TextElement || p.Kind == TXMLMemberKind::TextList) && tag == p.XMLName)
        return true;
  return false;
}

// The namespace prefixes in scope at an element: its own declarations (the
// first of a prefix wins), then its ancestors', nearest first.
using TPrefixes = std::map<std::string, std::string, std::less<>>;

// An element's own namespace, by the prefix of its name in scope; "" when
// its prefix (or, unprefixed, the default) is bound to none.
std::string OwnNamespace(std::string_view name, const TPrefixes& scope)
{
  // "c:mesh" has the prefix "c"; "mesh" has none and takes the empty prefix, under which the walk
  // stores the default namespace.
  const size_t colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  // The prefixes xml and xmlns are bound by the XML namespaces standard itself, so they are
  // answered before the scope and no declaration can change them.
  if (prefix == "xml")
    return "http://www.w3.org/XML/1998/namespace";
  if (prefix == "xmlns")
    return "http://www.w3.org/2000/xmlns/";
  const auto it = scope.find(prefix);
  // A prefix missing from the scope and one declared as "" give the same result: no namespace of
  // its own.
  return it == scope.end() ? std::string() : it->second;
}

// The class that the parent's table gives a child of that local name, by
// the rules, not by the layer's namespaces: the first entry of the tag
// whose namespace (the parent's own when the entry names none) is empty or
// the child's effective one (its own, else its nearest namespaced
// ancestor's), letter case aside. So a parent in no namespace of its own
// takes the tag in any namespace. Null when none matches; tagRegistered
// tells whether an entry of another namespace has it.
const TXMLNodeClass* RegisteredClass(const TXMLBindingClassInfo* parent, const std::string& parentOwnNamespace,
                                     std::string_view tag, const std::string& childNamespace, bool& tagRegistered)
{
  // Set before the first return, so that the caller never sees a value left over from another
  // element.
  tagRegistered = false;
  if (!parent)
    return nullptr;
  // The order of the entries matters: the first one that fits wins, and a tag match in the wrong
  // namespace only moves on to the next entry.
  for (const TXMLRegistrationInfo& r : parent->Registrations)
  {
    if (tag != r.Tag)
      continue;
    // Set before the namespace is compared, so that a null result can still tell a known tag in a
    // foreign namespace from an unknown tag.
    tagRegistered = true;
    const std::string_view ns = r.NamespaceURI ? std::string_view(r.NamespaceURI) : parentOwnNamespace;
    if (ns.empty() || SameText(ns, childNamespace))
      return r.Class;
  }
  return nullptr;
}

// Why a child that its parent does not register is plain.
const char* PlainReason(const TXMLBindingClassInfo* parentInfo, std::string_view tag, bool registeredElsewhere)
{
  // Comes first because it is the most specific reason. It also implies that the parent has a
  // table, since the flag is set only while reading one.
  if (registeredElsewhere)
    return "namespace";
  // The parent is plain itself, so it has no table to register children. This must precede the
  // tests below, which ask about the parent's class.
  if (!parentInfo)
    return "inside-plain";
  if (IsTextMember(parentInfo, tag))
    return "text";
  if (DerivesFrom(parentInfo, "TXMLTechnique_type"))
    return "technique";
  return "unregistered";
}

// Every node below root, iteratively, reading names, attribute texts and
// the texts of text nodes. Every element child is checked against its
// parent's table: a registered tag in the parent's namespace must have the
// registered class (else a finding); other elements are plain, counted by
// reason. The namespaces follow the declarations the walk reads, and each
// element must report its effective one.
TWalkFacts WalkChildNodes(const std::shared_ptr<TXMLNode>& root)
{
  // What a node's check needs of its parent.
  struct TParent
  {
    // Used only in the message of a finding.
    std::string Name;
    // Null when the parent is plain; its children are then expected to be plain too.
    const TXMLBindingClassInfo* Info;
    // The parent's own namespace and its effective one.
    std::string Own;
    // Differs from Own when the parent has no namespace itself: Own is then empty, and this one
    // comes from the nearest ancestor that has one.
    std::string Effective;
    // The prefixes in scope at the parent, shared down to where another
    // declaration is made.
    std::shared_ptr<const TPrefixes> Scope;
  };
  // A node still to be visited, with everything it takes from its ancestors, so that the walk
  // needs no recursion and no way back up the tree.
  struct TOpen
  {
    std::shared_ptr<TXMLNode> Node;
    size_t Depth;
    bool InMath;
    // Null for the root.
    std::shared_ptr<const TParent> Parent;
  };
  TWalkFacts facts;
  std::vector<TOpen> open{{root, 1, root->LocalName() == "math", nullptr}};
  while (!open.empty())
  {
    // Taken from the end, which makes the walk depth first. The item is moved out before pop_back
    // destroys its slot, and it keeps the node alive while the reference below is used.
    TOpen item = std::move(open.back());
    open.pop_back();
    TXMLNode& node = *item.Node;
    const std::string name = node.NodeName();
    if (node.NodeType() == TNodeType::ntText || node.NodeType() == TNodeType::ntCData)
    {
      (void)node.Text();
      continue;
    }
    // Comments, processing instructions and other kinds are neither counted nor checked; only
    // their name has been read.
    if (node.NodeType() != TNodeType::ntElement)
      continue;
    facts.Elements += 1;
    facts.Depth = std::max(facts.Depth, item.Depth);
    // The class the layer gave this node. It serves the MathML count here and, through self, the
    // check of the children.
    const TXMLBindingClassInfo* info = BindingInfo(node.NodeClass().Name);
    if (item.InMath)
    {
      facts.MathML += 1;
      facts.MathMLBound += info ? 1 : 0;
    }
    // Shared, because the children wait on the stack after this step has ended. Scope, Own and
    // Effective are filled in below, before any child is pushed.
    auto self = std::make_shared<TParent>(TParent{name, info, {}, {}, nullptr});
    TPrefixes declared;
    std::shared_ptr<TXMLNodeList> attributes = node.AttributeNodes();
    for (int i = 0; i < attributes->Count(); ++i, ++facts.Attributes)
    {
      const std::string attribute = attributes->Nodes(i)->NodeName();
      const std::string value = attributes->Nodes(i)->Text();
      // The default namespace is stored under the empty prefix. In the other form "xmlns:" takes 6
      // characters, so "xmlns:c" declares "c", and a name with nothing after the colon is ignored.
      // In both, emplace keeps the first declaration.
      if (attribute == "xmlns")
        declared.emplace("", value);
      else if (attribute.size() > 6 && attribute.starts_with("xmlns:"))
        declared.emplace(attribute.substr(6), value);
    }
    // Without declarations of its own an element sees exactly its parent's scope, so the map is
    // shared instead of copied. The root always gets a map, so Scope is never null for its
    // children.
    if (item.Parent && declared.empty())
      self->Scope = item.Parent->Scope;
    else
    {
      // insert leaves existing keys alone, so the element's declarations win over inherited ones.
      // With {"": A} declared here and {"": B, "x": C} above, the result is {"": A, "x": C}.
      if (item.Parent)
        declared.insert(item.Parent->Scope->begin(), item.Parent->Scope->end());
      self->Scope = std::make_shared<const TPrefixes>(std::move(declared));
    }
    self->Own = OwnNamespace(name, *self->Scope);
    // An element without a namespace of its own takes the parent's effective one, which may itself
    // be inherited. The root has nothing to inherit and keeps the empty one.
    self->Effective = !self->Own.empty() || !item.Parent ? self->Own : item.Parent->Effective;
    // Compared exactly, letter case included, unlike the search in the registration table.
    if (node.NamespaceURI() != self->Effective)
      FuzzFinding(name + " is in \"" + node.NamespaceURI() + "\", not \"" + self->Effective + "\"");
    // The root has no parent whose table could name its class, so only its namespace is checked.
    if (const TParent* parent = item.Parent.get())
    {
      const std::string tag = node.LocalName();
      bool tagRegistered = false;
      const TXMLNodeClass* registered = RegisteredClass(parent->Info, parent->Own, tag, self->Effective, tagRegistered);
      // No matching entry means that the layer must have used the plain node class; a bound class
      // would be a finding as well.
      const TXMLNodeClass& expected = registered ? *registered : TXMLNode::ClassInfo;
      // Classes are compared by the address of their description, not by name, so both sides must
      // refer to the same object.
      if (&node.NodeClass() != &expected)
        FuzzFinding(parent->Name + "/" + name + " is " + node.NodeClass().Name + ", not " + expected.Name);
      if (&expected == &TXMLNode::ClassInfo)
        facts.Plain[PlainReason(parent->Info, tag, tagRegistered)] += 1;
    }
    std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
    // Pushed in reverse so that the first child is popped first, which visits the nodes in
    // document order.
    for (int i = children->Count() - 1; i >= 0; --i)
    {
      std::shared_ptr<TXMLNode> child = children->Nodes(i);
      // Once set, InMath stays set for the whole subtree. The "math" element is included, since
      // its own name is tested here before it is pushed.
      open.push_back({child, item.Depth + 1, item.InMath || child->LocalName() == "math", self});
    }
  }
  return facts;
}

// Joins the counts in the alphabetical order of the map, so equal inputs give equal reports:
// {text: 3, unregistered: 1} becomes "text:3,unregistered:1".
std::string PlainFacts(const std::map<std::string, int64_t>& plain)
{
  std::string text;
  for (const auto& [reason, count] : plain)
    text += (text.empty() ? "" : ",") + reason + ":" + std::to_string(count);
  return text.empty() ? "none" : text;
}

// Loads the document, walks it, reads it through the typed API and walks it again. An exception
// from any step leaves the function at once, so a value that does not convert also skips the
// second walk.
std::string Read(const uint8_t* data, size_t size)
{
  TBytesStream stream(TBytes(data, data + size));
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaStream(stream);
  const std::string version = root->Get_Version();
  // The walk before the typed reads sees the document as written; the
  // typed reads then create what they probe.
  const TWalkFacts facts = WalkChildNodes(root->OwnerDocument()->DocumentElement());
  // Changes the tree, as absent elements are created when asked for. The walk after it therefore
  // holds the created elements to the same class and namespace rules as the loaded ones.
  ReadAsImport(*root);
  (void)WalkChildNodes(root->OwnerDocument()->DocumentElement());
  // Tells the COLLADA 1.5 namespace from any other, letter case aside. "no" covers 1.4 documents
  // as well as those with an unknown namespace or none.
  const bool in15 = SameText(root->NamespaceURI(), "http://www.collada.org/2008/03/COLLADASchema");
  return "version=" + version + " ns1.5=" + (in15 ? "yes" : "no") + " elements=" + std::to_string(facts.Elements) +
         " attributes=" + std::to_string(facts.Attributes) + " depth=" + std::to_string(facts.Depth) +
         " mathml=" + std::to_string(facts.MathMLBound) + "/" + std::to_string(facts.MathML) +
         " plain=" + PlainFacts(facts.Plain);
}

}  // namespace

// Not well-formed, too deep or badly encoded text (EDOMParseError), a root
// that is not COLLADA (EIntfCastError), a typed value that does not convert
// (EVariantError), text asked of an element without a single text node
// (EXMLDocError).
const TFuzzTarget kFuzzTarget{
  .Extensions = ".dae",
  .MaxLength = 256 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EDOMParseError, EIntfCastError, EVariantError, EXMLDocError>,
};
