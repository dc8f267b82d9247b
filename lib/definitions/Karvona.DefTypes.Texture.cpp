/*
 * Saves and restores a material's texture definitions and their samplers as JSON, and ties each
 * texture to the asset that holds its image. Reading an "Asset" object reuses an asset the package
 * or model already has, or else creates and imports one. SetAssetRef then records whether the
 * model took the asset over, and the destructor relies on that to decide whether to free it. The
 * material and its model must be set before such an object is read. GetAssetBitmapInstance later
 * hands out the image, keeping the shared bitmap in step with this definition's wrap modes and
 * flips.
 */
#include "lib/definitions/Karvona.DefTypes.Texture.h"

#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <array>

namespace
{
// Indexed by the ordinal of TKarvonaTextureKind when writing, and the index is cast back when
// reading, so the order must follow the enumeration.
constexpr std::array<const char*, 5> TextureKindNames = {"Texture2D", "Texture3D", "CubeMap", "ImageTexture3D",
                                                         "Array2D"};
constexpr std::array<const char*, 5> WrapNames = {"Clamp", "ClampToEdge", "ClampToBorder", "Repeated",
                                                  "MirroredRepeat"};
constexpr const char* TextureAssetType = "Karvona.AssetsManager.TKarvonaTextureAsset";

const char* FilterName(TTextureFilter filter)
{
  return filter == TTextureFilter::Nearest ? "Nearest" : "Linear";
}

// Any text other than "nearest" is Linear; an empty one keeps the value.
TTextureFilter ReadFilter(const TJSONObject& value, std::string_view key, TTextureFilter current)
{
  const std::string text = TCustomDef::ReadJSONString(value, key, "");
  if (text.empty())
    return current;
  return SameText(text, "nearest") ? TTextureFilter::Nearest : TTextureFilter::Linear;
}

// The sampler's own wrap names; any unknown text is ClampToEdge.
TKarvonaTextureWrap ReadWrap(const TJSONObject& value, std::string_view key, TKarvonaTextureWrap current)
{
  const std::string text = TCustomDef::ReadJSONString(value, key, "");
  if (text.empty())
    return current;
  // The whole name must match, so "clamptoedge" passes over "Clamp" at index 0 and stops at index
  // 1. The index is the enumeration value: "repeated" gives 3.
  for (size_t i = 0; i < WrapNames.size(); ++i)
    if (SameText(text, WrapNames[i]))
      return static_cast<TKarvonaTextureWrap>(i);
  return TKarvonaTextureWrap::ClampToEdge;
}
} // namespace

std::unique_ptr<TJSONObject> TSamplerDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Kind", TextureKindNames[static_cast<size_t>(TextureKind)]);
  json->AddPair("InternalFormat", static_cast<int>(InternalFormat));
  json->AddPair("Format", static_cast<int>(Format));
  json->AddPair("DataType", static_cast<int>(DataType));
  json->AddPair("BorderColor", AlphaColorFToStr(BorderColor, true, ' '));
  json->AddPair("MinFilter", FilterName(MinFilter));
  json->AddPair("MagFilter", FilterName(MagFilter));
  json->AddPair("WrapS", WrapNames[static_cast<size_t>(WrapS)]);
  json->AddPair("WrapT", WrapNames[static_cast<size_t>(WrapT)]);
  json->AddPair("WrapR", WrapNames[static_cast<size_t>(WrapR)]);
  return json;
}

// Fields missing from the JSON are not treated alike. Kind goes back to Texture2D and the three
// ordinals are read with fixed fallbacks, while the border colour, filters and wraps keep the
// values they had.
void TSamplerDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  TextureKind = TKarvonaTextureKind::Texture2D;
  const std::string kind = ReadJSONString(value, "Kind", "Texture2D");
  // Index 0 is already set as the fallback, so the search starts at 1 and an unknown kind stays
  // Texture2D. "cubemap" matches at index 2.
  for (size_t i = 1; i < TextureKindNames.size(); ++i)
    if (SameText(kind, TextureKindNames[i]))
      TextureKind = static_cast<TKarvonaTextureKind>(i);
  InternalFormat = static_cast<TPixelFormatEx>(ReadJSONOrdinal(value, "InternalFormat", 59, PixelFormatExCount));
  Format = static_cast<TPixelFormatEx>(ReadJSONOrdinal(value, "Format", 4, PixelFormatExCount));
  DataType = static_cast<TKarvonaTextureDataType>(
    ReadJSONOrdinal(value, "DataType", 1, KarvonaTextureDataTypeCount));
  if (const std::string border = ReadJSONString(value, "BorderColor", ""); !border.empty())
    BorderColor = StrToAlphaColorF(border);
  MinFilter = ReadFilter(value, "MinFilter", MinFilter);
  MagFilter = ReadFilter(value, "MagFilter", MagFilter);
  WrapS = ReadWrap(value, "WrapS", WrapS);
  WrapT = ReadWrap(value, "WrapT", WrapT);
  WrapR = ReadWrap(value, "WrapR", WrapR);
}

TTextureDef::TTextureDef(TMaterialDef* material, TColorChannelDef channel, TKarvonaTextureAsset* asset,
                         bool isAssetOwner)
  : Channel(channel), IsAssetOwner(false), FMaterial(material), FSampler(std::make_unique<TSamplerDef>())
{
  SetAssetRef(asset);
  IsAssetOwner = isAssetOwner;
}

// Frees the asset only when this definition owns it, it is still alive and no model has registered
// it. Without the last test, the model would be left holding a freed asset.
TTextureDef::~TTextureDef()
{
  if (TKarvonaTextureAsset* asset = FAssetRef; IsAssetOwner && asset != nullptr && !FAssetHeldByModel)
    asset->Free();
}

void TTextureDef::SetAssetRef(TKarvonaTextureAsset* value)
{
  FAssetRef = value;
  // Cleared before the early return, so an asset set without a model counts as not held and an
  // owning definition frees it.
  FAssetHeldByModel = false;
  TModelDef* model = FMaterial ? FMaterial->Model() : nullptr;
  if (value == nullptr || model == nullptr)
    return;
  if (IsAssetOwner)
    value->SetIsStandalone(true);
  // A model already holding an asset of the same file keeps its own; this
  // one then stays ours to free.
  FAssetHeldByModel = model->RegisterTextureAsset(value);
}

std::shared_ptr<TBitmap> TTextureDef::GetAssetBitmapInstance(bool doClone)
{
  TKarvonaTextureAsset* asset = FAssetRef;
  if (asset == nullptr)
    return nullptr;
  // Held here: a flip's change handler may free the asset.
  const std::shared_ptr<TBitmap> bitmap = asset->Bitmap();
  if (!bitmap || bitmap->IsEmpty())
    throw Exception("failed to request bitmap instance of texture asset - texture was not loaded physically yet");
  if (doClone || (asset->Cached() && asset->IsStandalone()))
  {
    // The copy leaves before the wrap and flip steps below, so this definition's wrap modes and
    // Flipping are not applied to it, and FFlipState does not change.
    auto copy = std::shared_ptr<TKarvonaTextureBitmap>(new TKarvonaTextureBitmap());
    copy->Assign(*bitmap);
    return copy;
  }
  // Only a texture bitmap has wrap fields; a bitmap of another class goes on to the flips without
  // them.
  if (auto* texture = dynamic_cast<TKarvonaTextureBitmap*>(bitmap.get()))
  {
    texture->WrapS = WrapS();
    texture->WrapT = WrapT();
    texture->WrapR = WrapR();
  }
  // The flips are the definition's, the bitmap may be shared: flip only
  // what this definition has not flipped yet, or flip back.
  if (Flipping.Contains(TTextureFlipping::Vertical) != FFlipState.Contains(TTextureFlipping::Vertical))
  {
    // Flipping the same axis twice restores the image, so one call serves both directions. With
    // Flipping {Vertical} and an empty FFlipState, the first request flips and records it, and the
    // second finds both equal and does nothing. If Vertical is then taken out of Flipping, the
    // next request flips back and clears the record.
    bitmap->FlipVertical();
    if (Flipping.Contains(TTextureFlipping::Vertical))
      FFlipState.Include(TTextureFlipping::Vertical);
    else
      FFlipState.Exclude(TTextureFlipping::Vertical);
  }
  if (Flipping.Contains(TTextureFlipping::Horizontal) != FFlipState.Contains(TTextureFlipping::Horizontal))
  {
    bitmap->FlipHorizontal();
    if (Flipping.Contains(TTextureFlipping::Horizontal))
      FFlipState.Include(TTextureFlipping::Horizontal);
    else
      FFlipState.Exclude(TTextureFlipping::Horizontal);
  }
  return bitmap;
}

// Null means that the material has no model or the model has no package. ReadAsset rules out the
// first case beforehand, so there null selects the path without a package.
TKarvonaAssetsPackage* TTextureDef::GetAssetsPackage()
{
  if (FMaterial == nullptr)
    throw Exception("failed to get package - material of TTextureDef not assigned");
  return FMaterial->Model() ? FMaterial->Model()->Package() : nullptr;
}

// Adds the extension list and its entries to the base size; the sampler and the asset are not
// added here.
int64_t TTextureDef::GetSize() const
{
  int64_t size = TCustomDef::GetSize();
  if (FExtensions)
  {
    size += static_cast<int64_t>(sizeof(TExtensionDefList));
    for (const auto& extension : *FExtensions)
      size += extension->GetSize();
  }
  return size;
}

// Does not look for an existing entry with the same Id: a duplicate goes to the end, where
// GetExtension does not reach it until the earlier one is removed. The list owns the result, which
// is valid until it is removed or the list is cleared.
TExtensionDef* TTextureDef::AddExtension(const std::string& id)
{
  if (!FExtensions)
    FExtensions = std::make_unique<TExtensionDefList>();
  FExtensions->push_back(std::make_unique<TExtensionDef>());
  FExtensions->back()->SetId(id);
  return FExtensions->back().get();
}

TExtensionDef* TTextureDef::GetExtension(const std::string& id) const
{
  return FExtensions ? FExtensions->FindExtensionById(id) : nullptr;
}

void TTextureDef::RemoveExtension(const std::string& id)
{
  if (!FExtensions)
    return;
  // Ids are compared exactly here, including letter case.
  const auto found = std::find_if(FExtensions->begin(), FExtensions->end(),
                                  [&id](const auto& extension) { return extension->Id() == id; });
  if (found != FExtensions->end())
    FExtensions->erase(found);
}

// The emptied list object stays, so ToJSON then writes an empty "Extensions" array instead of
// leaving the key out.
void TTextureDef::ClearExtensions()
{
  if (FExtensions)
    FExtensions->clear();
}

std::unique_ptr<TJSONObject> TTextureDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Channel", static_cast<int>(Channel));
  json->AddPair("Flipping", TextureFlippingsToStr(Flipping));
  json->AddPair("Tiling", PointFToStr(Tiling, ' '));
  json->AddPair("IsDynamic", TJSONBool::Create(IsDynamic));
  json->AddPair("IgnoreInArray", TJSONBool::Create(IgnoreInArray));
  json->AddPair("Destination", Destination == TContextShaderKind::VertexShader ? "VertexShader" : "PixelShader");
  json->AddPair("Sampler", FSampler->ToJSON());
  if (const TKarvonaTextureAsset* asset = FAssetRef)
    json->AddPair("Asset", asset->ToJSON());
  else
    json->AddPair("Asset", std::make_unique<TJSONNull>());
  if (FExtensions)
  {
    auto extensions = std::make_unique<TJSONArray>();
    for (const auto& extension : *FExtensions)
      extensions->Add(extension->ToJSON());
    json->AddPair("Extensions", std::move(extensions));
  }
  return json;
}

void TTextureDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  Channel = static_cast<TColorChannelDef>(ReadJSONOrdinal(value, "Channel", 0, ColorChannelDefCount));
  Flipping = StrToTextureFlippings(ReadJSONString(value, "Flipping", ""));
  // Wrap modes may also stand directly on the texture, though ToJSON writes them only inside
  // "Sampler". They are read first, so a wrap named in "Sampler" wins, and one missing there keeps
  // the value set here.
  if (const std::string wrap = ReadJSONString(value, "WrapS", ""); !wrap.empty())
    SetWrapS(StrToTextureWrap(wrap));
  if (const std::string wrap = ReadJSONString(value, "WrapT", ""); !wrap.empty())
    SetWrapT(StrToTextureWrap(wrap));
  if (const std::string tiling = ReadJSONString(value, "Tiling", ""); !tiling.empty())
    Tiling = StrToPointF(tiling);
  IsDynamic = ReadJSONBoolean(value, "IsDynamic", false);
  IgnoreInArray = ReadJSONBoolean(value, "IgnoreInArray", false);
  Destination = SameText(ReadJSONString(value, "Destination", "PixelShader"), "vertexshader")
                  ? TContextShaderKind::VertexShader
                  : TContextShaderKind::PixelShader;
  if (const auto* sampler = value.GetValue<TJSONObject>("Sampler"))
    FSampler->FromJSON(model, *sampler);
  if (const auto* asset = value.GetValue<TJSONObject>("Asset"))
    ReadAsset(model, *asset);
  if (const TJSONValue* extensions = value.GetValue("Extensions"))
  {
    if (!FExtensions)
      FExtensions = std::make_unique<TExtensionDefList>();
    for (const TJSONChild& element : extensions->As<TJSONArray>())
    {
      // Read completely before it joins the list, so an exception leaves no half-read entry
      // behind. Entries are added after those already present.
      auto extension = std::make_unique<TExtensionDef>();
      extension->FromJSON(model, element->As<TJSONObject>());
      FExtensions->push_back(std::move(extension));
    }
  }
}

// Works with the model of the material, not the one passed in. The type is checked before anything
// is created, so a foreign asset type raises without touching the package.
void TTextureDef::ReadAsset(TModelDef*, const TJSONObject& value)
{
  const TJSONValue* type = value.GetValue("Type");
  if (type == nullptr)
    throw Exception("failed to load asset - type not set");
  const std::string typeName = type->Value();
  if (typeName != TextureAssetType && typeName != "TKarvonaTextureAsset")
    throw Exception(Format("TextureDef contains a not compatible asset: %s", {typeName}));
  const TGUID id = ReadJSONGUID(value, "Id", TGUID::Empty());

  TModelDef* model = FMaterial ? FMaterial->Model() : nullptr;
  if (model == nullptr)
    throw Exception("failed to load asset - material of TTextureDef has no model");
  const std::string folder = model->AssetFolder();
  if (TKarvonaAssetsPackage* package = GetAssetsPackage())
  {
    TKarvonaAsset* owner = model->Asset();
    // An asset with this Id is used as it stands: the rest of its JSON is not read and nothing is
    // imported again.
    if (auto* found = dynamic_cast<TKarvonaTextureAsset*>(package->GetOwnerAssetFromId(owner, 1, id)))
    {
      SetAssetRef(found);
      return;
    }
    TKarvonaAssetsGroup* group = owner ? owner->GetSubGroup(1) : package->GetGroup(1);
    // Tested before AddEmptyAsset, so that no asset is added to a group meant for another class.
    const bool takesTextures = group != nullptr && group->AssetClass().Info != nullptr &&
                               group->AssetClass().Info->InheritsFrom(TKarvonaTextureAsset::StaticClassInfo());
    if (!takesTextures)
      throw Exception("failed to load asset - the package has no texture group");
    auto* asset = dynamic_cast<TKarvonaTextureAsset*>(group->AddEmptyAsset(id));
    if (asset == nullptr)
      throw Exception("failed to load asset - an AssetAdd handler removed the texture asset, its group or package");
    SetAssetRef(asset);
    asset->FromJSON(value);
    // The stored path is tried first, then its bare file name in the model's folder:
    // "textures/wood.png" becomes "wood.png" there. When neither exists, the import gets that
    // second path and no stream.
    std::string fileName = asset->Filename();
    if (!FileExists(fileName))
      fileName = ResolveReferencedPath(folder, ExtractFileName(fileName));
    if (FileExists(fileName))
      asset->ImportFromFile(fileName, {});
    else
      asset->ImportFromStream(fileName, nullptr, {});
    return;
  }

  // Held by a local owner until release, so it is freed if reading raises or if the model already
  // has a matching asset.
  TObjectPtr<TKarvonaTextureAsset> asset(new TKarvonaTextureAsset(nullptr));
  asset->FromJSON(value);
  if (auto* existing = dynamic_cast<TKarvonaTextureAsset*>(model->TryGetTextureAsset(asset.get())))
  {
    // Set directly, since the model already has this asset; with IsAssetOwner false the destructor
    // leaves it alone.
    IsAssetOwner = false;
    FAssetRef = existing;
    return;
  }
  // Must come before SetAssetRef, which marks the asset standalone only when this flag is already
  // set.
  IsAssetOwner = true;
  // Taken before the release below, which empties the local pointer. Unlike in the package case,
  // the stored name is resolved against the folder as a whole, with no check that the file exists.
  const std::string fileName = asset->Filename().empty() ? "" : ResolveReferencedPath(folder, asset->Filename());
  SetAssetRef(asset.release());
  FAssetRef->ImportFromStream(fileName, nullptr, {});
}
