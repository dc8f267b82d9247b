// The model's source file, asset package and embedded KMF data, and what it
// stores back into a definition.
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/loader/Karvona.Utils.Dialogs.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/scene/Karvona.Model.Animation.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"

#include <algorithm>

namespace
{
// The whole of source, from position 0; source's position is kept, also on
// failure.
TBytes WholeOf(TStream& source)
{
  const int64_t position = source.Position();
  // A negative size counts as empty; cast straight to size_t it would ask for a huge buffer.
  TBytes bytes(static_cast<size_t>(std::max<int64_t>(source.Size(), 0)));
  try
  {
    source.SetPosition(0);
    if (!bytes.empty())
      source.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  catch (...)
  {
    source.SetPosition(position);
    throw;
  }
  source.SetPosition(position);
  return bytes;
}

// The whole of source into target (emptied first), rewound. Read before
// target changes: the two may be one stream.
void CopyWhole(TStream& source, TStream& target)
{
  const TBytes bytes = WholeOf(source);
  target.SetSize(0);
  if (!bytes.empty())
    target.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  target.SetPosition(0);
}
} // namespace

// The definition's own package wins, even over one already cached in FPackage. Otherwise the
// cached one is used, and only then is the manager asked by name. A null result is not remembered,
// so the next call looks again.
TKarvonaAssetsPackage* TKarvonaModel::GetPackage()
{
  if (auto* def = dynamic_cast<TModelDef*>(Def()); def && def->Package())
    FPackage = def->Package();
  if (FPackage || !FAssetsManager || FPackageName.empty())
    return FPackage.Get();
  FPackage = FAssetsManager->GetPackage(FPackageName);
  return FPackage.Get();
}

void TKarvonaModel::SetAssetsManager(TKarvonaAssetsManager* value)
{
  // Letting go of a live manager also forgets the package name, so a manager set later finds
  // nothing by name until the name is set again.
  if (FAssetsManager && !value)
  {
    WatchAssetsManager(nullptr);
    FPackageName.clear();
    FPackage.Reset();
    Clear();
    return;
  }
  // A cached package belongs to the old manager; left in place, it would stop GetPackage from
  // asking the new one.
  if (value != FAssetsManager)
    FPackage.Reset();
  WatchAssetsManager(value);
  GetPackage();
  if (FAssetsManager && FPackage && !FSource.empty())
    SetSource(FSource);
  else if (!FPackage)
    Clear();
}

void TKarvonaModel::SetPackageName(const std::string& value)
{
  if (!FPackageName.empty() && value.empty())
  {
    FPackage.Reset();
    FPackageName.clear();
    Clear();
    return;
  }
  // The name is kept even when no package answers to it yet: a manager set later resolves it and
  // loads FSource.
  FPackage.Reset();
  FPackageName = value;
  GetPackage();
  if (FAssetsManager && FPackage && !FSource.empty())
    SetSource(FSource);
  else if (!FPackage)
    Clear();
}

void TKarvonaModel::SetSource(const std::string& text)
{
  // A copy: the text may be this model's own, or go with what a handler
  // frees.
  const std::string value = text;
  // False means that clearing freed this model, so no member may be touched after it.
  if (!Clear())
    return;
  // Setting the same text again keeps the embedded data, so the model is rebuilt from memory below
  // and the file is not read.
  if (value != FSource)
  {
    // Embedded data of another file.
    FBinaryData.reset();
    FTextureCache.reset();
  }
  FSource = value;
  if (FPackageName.empty())
  {
    if (FBinaryData && FBinaryData->Size() > 0)
    {
      LoadFromBinaryData();
      return;
    }
    // While the component is being read in, only the text is kept; SetBinaryData loads the model
    // once its data arrives.
    if (IsLoading() || FSource.empty())
      return;
    TKarvonaLoadOptions options(FSource, TAnimationCachingFlags{}, nullptr, nullptr, nullptr);
    options.FileInfo.StrictFilename = true;
    if (IsDesigning())
      options = TLoadOptionsForm::Execute(options);
    // The load runs a game's code (the mesh material factory), which may
    // free this model: nothing is embedded or cleared then.
    const TGuarded<TKarvonaModel> self(this);
    try
    {
      TProgressForm::Open("Loading model ...", [&](TProgressForm&) { LoadFromFile(options); });
    }
    catch (const Exception& e)
    {
      Log.d("Failed to load model data: " + e.Message());
      // Tested after the log call, since the log's sink may free the model as well.
      if (self)
        Clear();
      return;
    }
    if (!self)
      return;
    try
    {
      // A failure here leaves the loaded model in place, unlike a failed load, which clears it.
      EmbedDefinition();
    }
    catch (const Exception& e)
    {
      Log.d("Failed to store model data in binary storage: " + e.Message());
    }
    return;
  }
  if (!FAssetsManager || FSource.empty() || !GetPackage())
    return;
  TKarvonaLoadOptions options(FSource, TAnimationCachingFlags{}, FPackage.Get(), nullptr);
  options.FileInfo.StrictFilename = true;
  options.FileInfo.Ext = ".kmf";
  options.Asset = TKarvonaLoader::FindExistingAssetInPackage(options);
  // The dialog is only a fallback for a source the package does not hold.
  if (!options.Asset && IsDesigning())
    options = TLoadOptionsForm::Execute(options);
  // Unlike the load without a package, this one embeds nothing and lets the loader's exceptions
  // reach the caller.
  LoadFromFile(options);
}

// Fills the texture cache and the KMF bytes as a pair, which LoadFromBinaryData hands to the
// loader together. Without a TModelDef both keep their former content.
void TKarvonaModel::EmbedDefinition()
{
  auto* def = dynamic_cast<TModelDef*>(Def());
  if (!def)
    return;
  if (!FTextureCache)
    FTextureCache = std::make_unique<TKarvonaBitmapCache>(this);
  FTextureCache->Clear();
  def->RequestBitmapCache(FTextureCache.get());
  TKarvonaKMFExporter exporter;
  if (!FBinaryData)
    FBinaryData = std::make_unique<TBytesStream>();
  FBinaryData->Clear();
  exporter.SetFormat(TKarvonaKMFFormat::BSONFormat);
  exporter.SetBeautified(false);
  exporter.SetZipped(true);
  exporter.SaveToStream(*def, *FBinaryData);
  FBinaryData->SetPosition(0);
}

void TKarvonaModel::UpdateBinaryData()
{
  EmbedDefinition();
}

// Set the source text before the data: SetSource drops embedded data when the text changes. A null
// or empty stream empties the data but leaves the model now shown.
void TKarvonaModel::SetBinaryData(TStream* stream)
{
  // Read first: the stream may be this model's own data.
  const TBytes bytes = stream ? WholeOf(*stream) : TBytes();
  if (!FBinaryData)
    FBinaryData = std::make_unique<TBytesStream>();
  FBinaryData->Clear();
  if (bytes.empty())
    return;
  FBinaryData->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  FBinaryData->SetPosition(0);
  if (!FSource.empty())
    LoadFromBinaryData();
}

void TKarvonaModel::LoadFromBinaryData()
{
  // Clears before looking at the data, so a call without any leaves the model empty.
  if (!Clear())
    return;
  if (!FBinaryData || FBinaryData->Size() == 0)
    return;
  FBinaryData->SetPosition(0);
  // The embedded bytes are KMF whatever the source was: with FSource "robot.fbx" they are still
  // read as .kmf.
  TKarvonaLoadOptions options(FSource, ".kmf", nullptr, nullptr);
  options.BitmapCache = FTextureCache.get();
  LoadFromStream(*FBinaryData, options);
}

// Without embedded data the target is left untouched, not emptied.
void TKarvonaModel::WriteEmbeddedData(TStream& binaryData) const
{
  if (FBinaryData)
    CopyWhole(*FBinaryData, binaryData);
}

// A null textureCache keeps the present one. Unlike SetBinaryData, this loads even when FSource is
// empty.
void TKarvonaModel::ReadEmbeddedData(TStream& binaryData, std::unique_ptr<TKarvonaBitmapCache> textureCache)
{
  if (textureCache)
    FTextureCache = std::move(textureCache);
  if (!FBinaryData)
    FBinaryData = std::make_unique<TBytesStream>();
  CopyWhole(binaryData, *FBinaryData);
  LoadFromBinaryData();
}

void TKarvonaModel::StoreToDefinition(TCustomDef* def)
{
  // Runs before the type check, so a definition of another class has been through the base's store
  // by the time the exception is raised.
  TKarvonaMesh::StoreToDefinition(def);
  auto* modelDef = dynamic_cast<TModelDef*>(def);
  if (!modelDef)
    throw EInvalidCast("Invalid class typecast");
  if (FTextureCache)
    modelDef->ApplyBitmapCache(FTextureCache.get());
  TProperties& properties = modelDef->Properties();
  properties.AddOrSetValue("Wireframe", TValue(FWireframe));
  // Only these two material kinds are stored; for another kind both keys stay as they were.
  // Colours go in as TAlphaColorF, the type LoadPropertiesFromDefinition asks for: the default
  // yellow 0xFFFFFF00 becomes red 1, green 1, blue 0, alpha 1. That load reads both keys only when
  // Wireframe is true.
  if (auto* color = dynamic_cast<TColorMaterialSource*>(FWireframeMat.Get()))
  {
    properties.AddOrSetValue("WireframeMaterial", TValue(std::string("Color")));
    properties.AddOrSetValue("WireframeColor", TValue::From(TAlphaColorF::Create(color->Color())));
  }
  else if (auto* material = dynamic_cast<TKarvonaDefaultMaterialSource*>(FWireframeMat.Get()))
  {
    properties.AddOrSetValue("WireframeMaterial", TValue(std::string("Default")));
    properties.AddOrSetValue("WireframeColor", TValue::From(TAlphaColorF::Create(material->GetDiffuse())));
  }
  properties.AddOrSetValue("ShowJoints", TValue(ShowJoints()));
  properties.AddOrSetValue("JointsColor", TValue::From(TAlphaColorF::Create(JointsColor())));
  if (FAnimationManager)
  {
    properties.AddOrSetValue("AnimationManager", TValue(FAnimationManager->Name()));
    IKarvonaModelAnimationServices* services = ModelAnimationServices();
    // Stored as an empty Id when no animation services are installed or no animation is current.
    properties.AddOrSetValue("CurrentAnimation",
                             TValue(services ? services->CurrentAnimationId(*FAnimationManager) : std::string()));
  }
  // The load puts these two straight into their fields, not through the setters, so reading them
  // back starts no second load.
  properties.AddOrSetValue("PackageName", TValue(FPackageName));
  properties.AddOrSetValue("Source", TValue(FSource));
}
