// The effect step: the common profile of each <effect> becomes a TKVEffect
// record, with textures found through the COLLADA 1.4 chain of a sampler
// parameter, a surface parameter and an image.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/Karvona.DAE.Model.Items.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Effect.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Extra.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Profile.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Technique.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLDoc.h"

namespace
{

// A parameter's sid and the text its surface or sampler names.
struct TDAESurface
{
  std::string FID;
  std::string FSource;
};
using TDAESurfaces = std::vector<TDAESurface>;

// --- Values of the effect-parameter elements ------------------------------
// Read through plain node access, one function per value, until those
// elements have bindings of their own.

// The text of an attribute; empty when absent (nothing is created).
std::string AttributeText(TXMLNode& node, std::string_view name)
{
  const auto attribute = node.AttributeNodes()->FindNode(name);
  return attribute ? attribute->Text() : std::string();
}

// The text of the last child element of that name, letter case ignored;
// empty with none.
std::string LastChildText(TXMLNode& node, std::string_view name)
{
  std::string text;
  const auto children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
    if (const auto child = children->Nodes(i); SameText(child->LocalName(), name))
      text = child->Text();
  return text;
}

// The first child element of that name, or null.
std::shared_ptr<TXMLNode> FirstChild(TXMLNode& node, std::string_view name)
{
  const auto children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
    if (auto child = children->Nodes(i); child->NodeType() == TNodeType::ntElement && child->LocalName() == name)
      return child;
  return nullptr;
}

// <newparam sid>.
std::string NewparamSid(IXMLFx_common_newparam_type& param) { return AttributeText(param, "sid"); }
// <surface><init_from>.
std::string SurfaceInitFrom(TXMLNode& surface) { return LastChildText(surface, "init_from"); }
// <sampler2D><source>; a 1.5 sampler, which holds <instance_image>, has none.
std::string Sampler2DSource(TXMLNode& sampler) { return LastChildText(sampler, "source"); }
// <texture texture> of a colour-or-texture value.
std::string TextureAttribute(IXMLFx_common_color_or_texture_type& value)
{
  const auto texture = FirstChild(value, "texture");
  return texture ? AttributeText(*texture, "texture") : std::string();
}
// <color> of a colour-or-texture value.
std::string ColorText(IXMLFx_common_color_or_texture_type& value)
{
  const auto color = FirstChild(value, "color");
  return color ? color->Text() : std::string();
}

std::string FindSurfaceSource(const std::string& name, const TDAESurfaces& entries)
{
  for (const TDAESurface& entry : entries)
    if (SameText(entry.FID, name))
      return entry.FSource;
  return {};
}

TMaterialDefKind KindOfTechniqueSid(const std::string& sid)
{
  if (SameText(sid, "standard"))
    return TMaterialDefKind::mkPhong;
  if (SameText(sid, "common"))
    return TMaterialDefKind::mkDefault;
  if (SameText(sid, "lambert"))
    return TMaterialDefKind::mkLambert;
  if (SameText(sid, "blinn"))
    return TMaterialDefKind::mkBlinnPhong;
  return TMaterialDefKind::mkPhong; // "phong" and any other
}

}  // namespace

void TDAEModel::ReadEffects(IXMLLibrary_effects_type& library)
{
  FEffects.clear();
  for (const auto& effect : ItemsOf(*library.Get_Effect()))
    FEffects.push_back(ReadEffect(*effect));
}

std::unique_ptr<TKVEffect> TDAEModel::ReadEffect(IXMLEffect_type& effect)
{
  auto record = std::make_unique<TKVEffect>(); // with the effect defaults
  record->FId = "#" + effect.Get_Id();
  const auto profile = effect.Get_Profile_COMMON();

  TDAESurfaces surfaces;
  TDAESurfaces samplers;
  const auto params = profile->Get_Newparam();
  for (int i = 0; i < params->Count(); ++i)
  {
    const auto param = params->Get_Item(i);
    const auto children = param->ChildNodes();
    for (int j = 0; j < children->Count(); ++j)
    {
      const auto child = children->Nodes(j);
      if (SameText(child->LocalName(), "surface"))
        surfaces.push_back({NewparamSid(*param), SurfaceInitFrom(*child)});
      else if (SameText(child->LocalName(), "sampler2D"))
        samplers.push_back({NewparamSid(*param), Sampler2DSource(*child)});
    }
  }
  for (TDAESurface& sampler : samplers)
    sampler.FSource = FindSurfaceSource(sampler.FSource, surfaces);

  // The first texture found for a map stays; each colour read replaces the
  // one before.
  const auto readValue = [&](TKVPhongMapMode mode, IXMLFx_common_color_or_texture_type& value) {
    TDAEEffectMap& map = record->Map(mode);
    if (!map.Texture)
      map.Texture = FindTexture(FindSurfaceSource(TextureAttribute(value), samplers));
    const std::vector<float> rgba = ParseFloatArray(ColorText(value), 4);
    if (rgba.size() >= 3)
      map.Color = {rgba[0], rgba[1], rgba[2], rgba.size() >= 4 ? rgba[3] : 1.0f};
  };

  const auto technique = profile->Get_Technique();
  const TMaterialDefKind sidKind = KindOfTechniqueSid(technique->Get_Sid());
  record->FKind = sidKind;
  if (!technique->HasChildNodes())
    return record;
  // With the sid "common", the last shading element that has content
  // decides the kind.
  const bool kindFromElements = sidKind == TMaterialDefKind::mkDefault;
  if (const auto lambert = technique->Get_Lambert())
  {
    if (kindFromElements && lambert->HasChildNodes())
      record->FKind = TMaterialDefKind::mkLambert;
    readValue(TKVPhongMapMode::Ambient, *lambert->Get_Ambient());
    readValue(TKVPhongMapMode::Diffuse, *lambert->Get_Diffuse());
  }
  if (const auto blinn = technique->Get_Blinn())
  {
    if (kindFromElements && blinn->HasChildNodes())
      record->FKind = TMaterialDefKind::mkBlinnPhong;
    readValue(TKVPhongMapMode::Ambient, *blinn->Get_Ambient());
    readValue(TKVPhongMapMode::Diffuse, *blinn->Get_Diffuse());
    readValue(TKVPhongMapMode::Specular, *blinn->Get_Specular());
  }
  if (const auto phong = technique->Get_Phong())
  {
    if (kindFromElements && phong->HasChildNodes())
      record->FKind = TMaterialDefKind::mkPhong;
    readValue(TKVPhongMapMode::Ambient, *phong->Get_Ambient());
    readValue(TKVPhongMapMode::Diffuse, *phong->Get_Diffuse());
    readValue(TKVPhongMapMode::Specular, *phong->Get_Specular());
  }
  const auto extras = technique->Get_Extra();
  for (int i = 0; i < extras->Count(); ++i)
  {
    const auto techniques = extras->Get_Item(i)->Get_Technique();
    for (int j = 0; j < techniques->Count(); ++j)
    {
      auto* extra = dynamic_cast<TXMLProfile_common_type_technique_extra_technique*>(techniques->Get_Item(j).get());
      if (!extra)
        TXMLNode::RaiseCastError();
      readValue(TKVPhongMapMode::Displacement, *extra->Get_Displacement());
    }
  }
  return record;
}

TDAETexture* TDAEModel::FindTexture(const std::string& name) const
{
  if (name.empty())
    return nullptr;
  for (const auto& texture : FImageList)
    if (SameText(texture->FId, name) || SameText(texture->FId + "-sampler", name) || SameText(texture->FName, name) ||
        SameText(texture->FName + "-sampler", name))
      return texture.get();
  return nullptr;
}
