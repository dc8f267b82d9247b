// The light, camera, image and material steps of the import.
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Camera.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Effect.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Extra.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Image.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Light.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Material.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Targetable.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Technique.h"
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/rtl/Paths.h"
#include "platform/xml/XMLDoc.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/UrlCoding.h"

#include <algorithm>
#include <cctype>

namespace
{

// Numbers of the document are "en-US" whatever the process settings say.
const TFormatSettings kEnUS{};
// The package group (and model-asset sub-group) of texture assets.
constexpr int kTextureGroup = 1;

// Writes target only when the text is a number, so an empty or unreadable element leaves the
// default of the definition in place instead of raising.
void TryReadFloat(TXMLNode& element, float& target)
{
  double value = 0;
  if (TryStrToFloat(element.Text(), value, kEnUS))
    target = static_cast<float>(value);
}

// The colour of the light kind's <color>: three numbers, alpha 1.
TAlphaColorF ReadCommonColor(TXMLNode& color)
{
  const std::vector<float> rgb = ParseFloatArray(color.Text(), 4);
  // Components the text lacks stay 0: "0.5 0.2" gives 0.5, 0.2, 0 with alpha 1. A fourth number is
  // ignored.
  TAlphaColorF result{0, 0, 0, 1};
  if (rgb.size() >= 1)
    result.R = rgb[0];
  if (rgb.size() >= 2)
    result.G = rgb[1];
  if (rgb.size() >= 3)
    result.B = rgb[2];
  return result;
}

}  // namespace

void TDAEModel::ReadLights(IXMLLibrary_lights_type& library)
{
  const auto lights = library.Get_Light();
  for (int i = 0; i < lights->Count(); ++i)
    AddLight(ReadLight(*lights->Get_Item(i)));
}

// Picks the light kind, reads its attenuation where it has one, then settles the colour in two
// layers. The kind's element is remembered in kind so that the colour is looked up in one place
// for all three.
std::unique_ptr<TLightDef> TDAEModel::ReadLight(IXMLLight_type& light)
{
  auto def = std::make_unique<TLightDef>(nullptr);
  def->SetId(light.Get_Id());
  const auto common = light.Get_Technique_common();
  std::shared_ptr<TXMLNode> kind;
  // Asking for an element creates it when it is absent, so presence is judged by child nodes and
  // not by null. The order is directional, spot, then point as the fallback for whatever is left.
  if (common->Get_Directional()->HasChildNodes())
  {
    def->LightType = TLightType::Directional;
    kind = common->Get_Directional();
  }
  else if (const auto spot = common->Get_Spot(); spot->HasChildNodes())
  {
    def->LightType = TLightType::Spot;
    TryReadFloat(*spot->Get_Constant_attenuation(), def->ConstantAttenuation);
    TryReadFloat(*spot->Get_Linear_attenuation(), def->LinearAttenuation);
    TryReadFloat(*spot->Get_Quadratic_attenuation(), def->QuadraticAttenuation);
    kind = spot;
  }
  else
  {
    const auto point = common->Get_Point();
    def->LightType = TLightType::Point;
    TryReadFloat(*point->Get_Constant_attenuation(), def->ConstantAttenuation);
    TryReadFloat(*point->Get_Linear_attenuation(), def->LinearAttenuation);
    TryReadFloat(*point->Get_Quadratic_attenuation(), def->QuadraticAttenuation);
    kind = point;
  }
  // The kind's own colour first (every exporter writes it); an authoring
  // tool's extra technique may override single components.
  TAlphaColorF color{0, 0, 0, 1};
  // Without a <color> the light stays black with alpha 1, unless the extra technique below sets
  // components.
  if (auto colorNode = kind->ChildNodes()->FindNode("color"))
    color = ReadCommonColor(*colorNode);
  const auto extras = light.Get_Extra();
  // Only the first technique of the first <extra> is looked at. With <color> 1 1 1 and a <red> of
  // 0.2 there, the result is 0.2, 1, 1.
  if (extras->Count() > 0 && extras->Get_Item(0)->Get_Technique()->Count() > 0)
  {
    const auto technique = extras->Get_Item(0)->Get_Technique()->Get_Item(0);
    const auto children = technique->ChildNodes();
    for (int i = 0; i < children->Count(); ++i)
    {
      const auto child = children->Nodes(i);
      const std::string name = LowerCase(child->NodeName());
      if (name != "red" && name != "green" && name != "blue" && name != "spotsize" && name != "spotblend" &&
          name != "energy")
        continue;
      // StrToFloat raises on text that is no number, which is why the names are filtered first:
      // other children may hold anything.
      const float value = static_cast<float>(StrToFloat(child->Text(), kEnUS));
      if (name == "red")
        color.R = value;
      else if (name == "green")
        color.G = value;
      else if (name == "blue")
        color.B = value;
      else if (name == "spotsize")
        def->SpotExponent = value;
      else if (name == "spotblend")
        def->SpotCutOff = value;
      else
        def->Intensity = value;
    }
  }
  def->Diffuse = color;
  return def;
}

void TDAEModel::ReadCameras(IXMLLibrary_cameras_type& library)
{
  const auto cameras = library.Get_Camera();
  for (int i = 0; i < cameras->Count(); ++i)
    AddCamera(ReadCamera(*cameras->Get_Item(i)));
}

// Perspective is tried before orthographic, again by child nodes. A camera with neither raises,
// which also ends the loop in ReadCameras. Numbers that cannot be read keep the definition's
// defaults.
std::unique_ptr<TCameraDef> TDAEModel::ReadCamera(IXMLCamera_type& camera)
{
  auto def = std::make_unique<TCameraDef>(nullptr);
  def->SetId(camera.Get_Id());
  const auto optics = camera.Get_Optics()->Get_Technique_common();
  if (const auto perspective = optics->Get_Perspective(); perspective->HasChildNodes())
  {
    def->Type = TCameraType::PerspectiveCamera;
    TryReadFloat(*perspective->Get_Xfov(), def->FOV);
    TryReadFloat(*perspective->Get_Aspect_ratio(), def->AspectRatio);
    TryReadFloat(*perspective->Get_Znear(), def->NearPlane);
    TryReadFloat(*perspective->Get_Zfar(), def->FarPlane);
  }
  else if (const auto ortho = optics->Get_Orthographic(); ortho->HasChildNodes())
  {
    def->Type = TCameraType::OrthographicCamera;
    // For an orthographic camera FOV carries the horizontal magnification, not an angle, so its
    // readers must look at Type first.
    TryReadFloat(*ortho->Get_Xmag(), def->FOV);
    TryReadFloat(*ortho->Get_Aspect_ratio(), def->AspectRatio);
    TryReadFloat(*ortho->Get_Znear(), def->NearPlane);
    TryReadFloat(*ortho->Get_Zfar(), def->FarPlane);
  }
  else
    throw Exception("unsupported camera type");
  return def;
}

namespace
{

// The url of <instance_effect>. Read through the element's attributes until
// the effect-instance bindings are generated.
std::string InstanceEffectUrl(IXMLMaterial_type& material)
{
  const auto instance = material.Get_Instance_effect();
  const auto url = instance->AttributeNodes()->FindNode("url");
  return url ? url->Text() : std::string();
}

}  // namespace

// Starting colours for three of the maps. ApplyEffect copies map colours unconditionally, so these
// reach the material when nothing has replaced them in the effect.
TKVEffect::TKVEffect()
{
  Map(TKVPhongMapMode::Ambient).Color = {0.5f, 0.5f, 0.5f, 1};
  Map(TKVPhongMapMode::Diffuse).Color = {1, 1, 1, 1};
  Map(TKVPhongMapMode::Specular).Color = {0.25f, 0.25f, 0.25f, 1};
}

void TDAEModel::ReadMaterials(IXMLLibrary_materials_type& library)
{
  const auto materials = library.Get_Material();
  for (int i = 0; i < materials->Count(); ++i)
    ReadMaterial(*materials->Get_Item(i));
}

TMaterialDef* TDAEModel::ReadMaterial(IXMLMaterial_type& material)
{
  // Registers itself in the model under the material's id.
  const std::shared_ptr<TMaterialDef> def = TMaterialDef::Create(this, material.Get_Id());
  ApplyEffect(*def, *FindEffect(InstanceEffectUrl(material)));
  // The local shared_ptr ends here, so the plain pointer returned counts on the model's
  // registration to keep the definition alive.
  return def.get();
}

// Copies an effect into a material: the kind, four colours with their optional textures, then the
// displacement map. The images must have been read before, as AddMaterialTexture needs the asset
// of each texture.
void TDAEModel::ApplyEffect(TMaterialDef& material, const TKVEffect& effect)
{
  // Set first because a displacement texture replaces it further down.
  material.Kind = effect.FKind;
  struct TChannel
  {
    TKVPhongMapMode Map;
    TAlphaColorF TMaterialDef::*Color;
    TColorChannelDef Channel;
  };
  // Ties each effect map to the material's colour member and texture channel, so another channel
  // of this sort takes just one more row.
  static constexpr TChannel kChannels[] = {
      {TKVPhongMapMode::Diffuse, &TMaterialDef::Diffuse, TColorChannelDef::Diffuse},
      {TKVPhongMapMode::Ambient, &TMaterialDef::Ambient, TColorChannelDef::Ambient},
      {TKVPhongMapMode::Emission, &TMaterialDef::Emissive, TColorChannelDef::Emissive},
      {TKVPhongMapMode::Specular, &TMaterialDef::Specular, TColorChannelDef::Specular},
  };
  for (const TChannel& channel : kChannels)
  {
    const TDAEEffectMap& map = effect.Map(channel.Map);
    material.*channel.Color = map.Color;
    if (map.Texture)
      AddMaterialTexture(material, channel.Channel, *map.Texture);
  }
  // The displacement texture goes into the Normal channel and decides the kind: with a specular
  // texture beside it the material becomes mkBumpMap, without one mkNormalMap. The colour of this
  // map is not used.
  if (const TDAETexture* displacement = effect.Map(TKVPhongMapMode::Displacement).Texture)
  {
    material.Kind = effect.Map(TKVPhongMapMode::Specular).Texture ? TMaterialDefKind::mkBumpMap
                                                                   : TMaterialDefKind::mkNormalMap;
    AddMaterialTexture(material, TColorChannelDef::Normal, *displacement);
  }
}

void TDAEModel::AddMaterialTexture(TMaterialDef& material, TColorChannelDef channel, const TDAETexture& texture)
{
  // The cast gives null for an asset of another type and also for a missing one, so a material
  // that uses an image embedded in <hex> raises here.
  auto* asset = dynamic_cast<TKarvonaTextureAsset*>(texture.Asset());
  if (!asset)
    throw Exception("asset not assigned - failed to add texture def to material");
  // The image record owns an asset it imported and the package owns the
  // others, so no texture definition takes ownership: an image used by
  // several materials is freed once.
  material.AddTexture(channel, asset, false)->Flipping = {};
}

void TDAEModel::ReadImageAsset(TDAETexture& texture)
{
  // Pixels embedded in <hex> name no file: the record stays without asset.
  if (texture.FPath.empty())
    return;
  // Two ways of ownership: with a package the asset is looked up there and only pointed at,
  // without one the record imports the file and owns the result. Either way Asset() has something
  // to offer to AddMaterialTexture.
  if (TKarvonaAssetsPackage* package = Package())
  {
    // Found or imported into the model asset's texture sub-group (the
    // package's texture group without one); the package keeps the asset and
    // the record only points at it.
    auto* found =
      dynamic_cast<TKarvonaTextureAsset*>(package->GetOwnerAssetFromFile(Asset(), kTextureGroup, texture.FPath));
    if (found == nullptr)
      throw Exception(Format("texture \"%s\" not found", {texture.FPath}));
    texture.SetPackageAsset(found);
    return;
  }
  // The image is decoded when first drawn; importing only records the file.
  auto asset = std::shared_ptr<TKarvonaTextureAsset>(new TKarvonaTextureAsset(nullptr));
  asset->ImportFromFile(texture.FPath, {});
  texture.SetOwnedAsset(std::move(asset));
}

// The record does not own this asset, so the package has to outlive it. Do not pass an asset that
// only this record owns: the reset would free it before the pointer is stored.
void TDAETexture::SetPackageAsset(TKarvonaAsset* asset)
{
  FOwnedAsset.reset();
  FAsset = asset;
}

void TDAETexture::SetOwnedAsset(std::shared_ptr<TKarvonaAsset> asset)
{
  // Taken before the move, which leaves asset empty; the other way round FAsset would be null.
  FAsset = asset.get();
  FOwnedAsset = std::move(asset);
}

std::string TDAEModel::ImageFilePath(const std::string& initFrom) const
{
  std::string path = URIDecode(initFrom);
  if (path.starts_with("file://"))
    return path.substr(7);
  return ResolveReferencedPath(ExtractFilePath(Filename()), path);
}

// The list holds its records by pointer, so the address of a record stays the same while more
// images are added.
void TDAEModel::ReadImages(IXMLLibrary_images_type& library)
{
  const auto images = library.Get_Image();
  for (int i = 0; i < images->Count(); ++i)
    FImageList.push_back(ReadImage(*images->Get_Item(i)));
}

std::unique_ptr<TDAETexture> TDAEModel::ReadImage(IXMLImage_type& image)
{
  auto texture = std::make_unique<TDAETexture>();
  texture->FId = image.Get_Id();
  texture->FName = image.Get_Name();
  // A 1.5 <init_from> holds the file in <ref> (or the pixels themselves in
  // <hex>, naming no file); a 1.4 one holds the file as its text.
  const auto initFrom = image.Get_Init_from();
  // Asked through FindNode because Get_Ref would create a missing <ref>, and a 1.4 document would
  // then look like a 1.5 one. With <hex> alone FPath stays empty.
  if (initFrom->ChildNodes()->FindNode("ref"))
    texture->FPath = ImageFilePath(initFrom->Get_Ref());
  else if (!initFrom->ChildNodes()->FindNode("hex"))
    texture->FPath = ImageFilePath(initFrom->Text());
  // Has to follow the choice of FPath, which decides whether an asset is fetched at all.
  ReadImageAsset(*texture);
  return texture;
}
