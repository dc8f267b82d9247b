/*
 * Implements the entries of the two pools. A bitmap entry keeps its settings twice, in FSettings
 * and in its own bitmap: a typical setter stores the value in FSettings, hands it to the bitmap
 * inside a setup, and ends with DoUpdate, which raises the pool's OnUpdate. FSetups counts the
 * setups in progress and mutes the bitmap's own change event, so one edit is not told of halfway.
 * Because the handler may free the entry, telling the pool comes last, or runs under a watch that
 * says whether the entry still exists. Texture entries hold the same settings with a reference to
 * a texture and tell no one.
 */
#include "lib/materials/Karvona.Material.Types.Pools.h"

#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.ItemWatch.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"

// --- texture pool ---------------------------------------------------------

void TKarvonaTexturePoolEntry::SetDisplayName(const std::string& value)
{
  // Stored before the base call, so that code run from there already reads the new name through
  // DisplayName.
  FName = value;
  TCollectionItem::SetDisplayName(value);
}

void TKarvonaTexturePoolEntry::SetPixelFormat(TKarvonaTextureKind kind, TPixelFormatEx comps, TPixelFormatEx format,
                                              TKarvonaTextureDataType dataType)
{
  FSettings.TextureKind = kind;
  FSettings.InternalFormat = comps;
  FSettings.Format = format;
  FSettings.DataType = dataType;
}

// Between texture entries the texture is shared, not duplicated: both end up referring to the same
// one. Any other destination, a bitmap entry included, is left to the base class.
void TKarvonaTexturePoolEntry::AssignTo(TPersistent* dest) const
{
  auto* entry = dynamic_cast<TKarvonaTexturePoolEntry*>(dest);
  if (entry == nullptr)
  {
    TCollectionItem::AssignTo(dest);
    return;
  }
  entry->FName = FName;
  entry->FSettings = FSettings;
  entry->FTexture = FTexture;
}

// Scans from the front, so the lowest index wins when two entries share a texture. Null is
// compared like any other value and finds the first entry without a texture.
int TKarvonaTexturePool::IndexOfTexture(const TTexture* texture) const
{
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Texture() == texture)
      return i;
  return -1;
}

// --- bitmap pool entry ----------------------------------------------------

namespace
{
// The struct's own defaults leave both formats at None and the data type at dtByte; a bitmap entry
// starts from usable ones instead. The rest stays as declared: tiling 1 by 1, clamped wraps,
// linear filters.
TKarvonaPoolEntrySettings BitmapEntryDefaults()
{
  TKarvonaPoolEntrySettings settings;
  settings.InternalFormat = TPixelFormatEx::RGBA8;
  settings.Format = TPixelFormatEx::BGRA;
  settings.DataType = TKarvonaTextureDataType::dtUnsignedByte;
  return settings;
}

// Array2D does not count here; the one setter that wants R for arrays adds that kind itself.
bool IsVolumeKind(TKarvonaTextureKind kind)
{
  return kind == TKarvonaTextureKind::Texture3D || kind == TKarvonaTextureKind::ImageTexture3D;
}

// S and T always; R only when the caller's rule gives the kind a third
// coordinate.
void ApplyWrapping(TKarvonaTextureBitmap& bitmap, const std::array<TKarvonaTextureWrap, 3>& wrapping, bool withR)
{
  bitmap.WrapS = wrapping[0];
  bitmap.WrapT = wrapping[1];
  // Without R the bitmap keeps the WrapR it had, although the entry's settings hold the third
  // value.
  if (withR)
    bitmap.WrapR = wrapping[2];
}
} // namespace

// The change handler is attached last, after the bitmap has its formats, so building the entry
// tells the pool nothing.
TKarvonaBitmapPoolEntry::TKarvonaBitmapPoolEntry(TCollection* collection)
  : TCollectionItem(collection), FSettings(BitmapEntryDefaults()), FBitmap(std::make_unique<TKarvonaTextureBitmap>())
{
  FBitmap->SetOwner(this);
  ReconfigureBitmap();
  // A change inside a setup is told of once, by the setter that made it.
  FBitmap->OnChange = [this](TBitmap&) {
    // At zero the change came from outside the setters, such as a direct edit through Bitmap(),
    // and no setter will follow up with DoUpdate.
    if (FSetups == 0)
      DoUpdate();
  };
}

TKarvonaBitmapPoolEntry* TKarvonaBitmapPool::Add()
{
  auto* entry = static_cast<TKarvonaBitmapPoolEntry*>(TCollection::Add());
  // After a false result the pointer is dangling, so it is dropped rather than returned.
  return entry->Update() ? entry : nullptr;
}

TKarvonaBitmapPoolEntry::~TKarvonaBitmapPoolEntry()
{
  // The handler captures this, and the bitmap is destroyed only after this body ends; a change
  // raised by then would call into an entry already being torn down.
  if (FBitmap)
    FBitmap->OnChange = nullptr;
}

// A setter that raises inside a setup still ends it.
template <class F>
void TKarvonaBitmapPoolEntry::InSetup(F&& change)
{
  // A counter rather than a flag, so that setups can nest. It goes up before BeginSetup and down
  // after EndSetup, which keeps changes raised by either call muted too.
  ++FSetups;
  FBitmap->BeginSetup();
  try
  {
    change(*FBitmap);
  }
  catch (...)
  {
    FBitmap->EndSetup();
    --FSetups;
    throw;
  }
  FBitmap->EndSetup();
  --FSetups;
}

// Reads the formats from FSettings, so callers store the new value there first.
void TKarvonaBitmapPoolEntry::ReconfigureBitmap()
{
  InSetup([this](TKarvonaTextureBitmap& bitmap) {
    bitmap.Kind = FSettings.TextureKind;
    bitmap.SetComponents(FSettings.InternalFormat);
    bitmap.SetFormat(FSettings.Format);
    bitmap.SetDataType(FSettings.DataType);
  });
}

template <class F>
bool TKarvonaBitmapPoolEntry::Outlives(F&& call)
{
  const auto* pool = dynamic_cast<const TKarvonaBitmapPool*>(Collection());
  if (pool == nullptr)
  {
    call();
    return true; // no pool, no handler
  }
  // The watch lives on the stack and is set up before the call, so it can be asked afterwards even
  // when the entry's own fields are gone.
  const TCollectionItemWatch self(*pool, *this);
  call();
  return self.Alive();
}

bool TKarvonaBitmapPoolEntry::Update()
{
  return Outlives([this] { DoUpdate(); });
}

// Silent without a pool or while the pool is quiet. Nothing here touches the entry once the event
// has run, and callers must keep to that unless they go through Outlives.
void TKarvonaBitmapPoolEntry::DoUpdate()
{
  if (auto* pool = dynamic_cast<TKarvonaBitmapPool*>(Collection()); pool != nullptr && !pool->Quiet())
    if (!FireEvent({pool}, pool->OnUpdate, this))
      return;
}

void TKarvonaBitmapPoolEntry::SetDisplayName(const std::string& value)
{
  FName = value;
  TCollectionItem::SetDisplayName(value);
  DoUpdate();
}

void TKarvonaBitmapPoolEntry::SetTiling(const TPointF& value)
{
  FSettings.Tiling = value;
  DoUpdate();
}

// Index 0 is X and any other index is Y, so SetIndexedTiling(5, 2) sets Y to 2, matching
// GetIndexedTiling.
void TKarvonaBitmapPoolEntry::SetIndexedTiling(int index, float value)
{
  (index == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y) = value;
  DoUpdate();
}

void TKarvonaBitmapPoolEntry::SetBitmap(const TBitmap* value)
{
  // Told of once the bitmap is whole again, not from inside its Assign: the
  // handler may free the entry and its bitmap. The bitmap's own change
  // event, which its Assign still fires, may free them too (with the
  // pool's owner): the setter then ends there.
  const TGuarded<TKarvonaBitmapPoolEntry> self(this);
  // InSetup would not do here: it uses FBitmap and FSetups after the change, when the entry may no
  // longer exist.
  ++FSetups;
  try
  {
    // Null clears the pixels by assigning an empty bitmap; the entry keeps its bitmap object.
    if (value)
      FBitmap->Assign(*value);
    else
      FBitmap->Assign(TBitmap());
  }
  catch (...)
  {
    // The counter is a field of the entry, so it is lowered only if the entry survived the failed
    // Assign.
    if (self)
      --FSetups;
    throw;
  }
  if (!self)
    return;
  --FSetups;
  DoUpdate();
}

// Stores one format setting, reconfigures the bitmap and tells the pool.
template <class T>
void TKarvonaBitmapPoolEntry::SetFormatSetting(T& setting, T value)
{
  // The reference points into FSettings, which ReconfigureBitmap reads next; storing later would
  // configure the bitmap with the old value.
  setting = value;
  ReconfigureBitmap();
  DoUpdate();
}

void TKarvonaBitmapPoolEntry::SetTextureKind(TKarvonaTextureKind value)
{
  SetFormatSetting(FSettings.TextureKind, value);
}

void TKarvonaBitmapPoolEntry::SetFormat(TPixelFormatEx value) { SetFormatSetting(FSettings.Format, value); }

void TKarvonaBitmapPoolEntry::SetInternalFormat(TPixelFormatEx value)
{
  // Adapted before the internal format is stored, so that the single reconfiguration below hands
  // the bitmap a matching pair and the pool is told once.
  FSettings.Format = TPixelFormatExHelper::CompatibleFormat(value, FSettings.Format);
  SetFormatSetting(FSettings.InternalFormat, value);
}

void TKarvonaBitmapPoolEntry::SetDataType(TKarvonaTextureDataType value)
{
  SetFormatSetting(FSettings.DataType, value);
}

// Stores one sampler setting, hands it to the bitmap and tells the pool.
template <class T>
void TKarvonaBitmapPoolEntry::SetSamplerSetting(T& setting, T TKarvonaTextureBitmap::*bitmapSetting, T value)
{
  // Only this one field of the bitmap is written, through the member pointer; the formats are not
  // set again.
  setting = value;
  InSetup([&](TKarvonaTextureBitmap& bitmap) { bitmap.*bitmapSetting = value; });
  DoUpdate();
}

void TKarvonaBitmapPoolEntry::SetWrapS(TKarvonaTextureWrap value)
{
  SetSamplerSetting(FSettings.Wrapping[0], &TKarvonaTextureBitmap::WrapS, value);
}

void TKarvonaBitmapPoolEntry::SetWrapT(TKarvonaTextureWrap value)
{
  SetSamplerSetting(FSettings.Wrapping[1], &TKarvonaTextureBitmap::WrapT, value);
}

// Reaches the bitmap's WrapR whatever the texture kind, unlike the setters that take several wraps
// at once.
void TKarvonaBitmapPoolEntry::SetWrapR(TKarvonaTextureWrap value)
{
  SetSamplerSetting(FSettings.Wrapping[2], &TKarvonaTextureBitmap::WrapR, value);
}

void TKarvonaBitmapPoolEntry::SetMinFilter(TTextureFilter value)
{
  SetSamplerSetting(FSettings.MinMagFilter[0], &TKarvonaTextureBitmap::MinFilter, value);
}

void TKarvonaBitmapPoolEntry::SetMagFilter(TTextureFilter value)
{
  SetSamplerSetting(FSettings.MinMagFilter[1], &TKarvonaTextureBitmap::MagFilter, value);
}

void TKarvonaBitmapPoolEntry::SetBorderColor(TAlphaColor value)
{
  SetSamplerSetting(FSettings.BorderColor, &TKarvonaTextureBitmap::BorderColor, TAlphaColorF::Create(value));
}

void TKarvonaBitmapPoolEntry::GetPixelFormat(TPixelFormatEx& comps, TPixelFormatEx& format,
                                             TKarvonaTextureDataType& dataType) const
{
  comps = FSettings.InternalFormat;
  format = FSettings.Format;
  dataType = FSettings.DataType;
}

// False for an empty bitmap even when the formats agree: a new entry asked for its own defaults,
// RGBA8, BGRA and dtUnsignedByte, still goes through the full setup.
bool TKarvonaBitmapPoolEntry::SameFormats(TPixelFormatEx comps, TPixelFormatEx format,
                                          TKarvonaTextureDataType dataType) const
{
  return FBitmap && !FBitmap->IsEmpty() && comps == FSettings.InternalFormat && format == FSettings.Format &&
         dataType == FSettings.DataType;
}

void TKarvonaBitmapPoolEntry::SetPixelFormat(TKarvonaTextureKind kind, TPixelFormatEx comps, TPixelFormatEx format,
                                             TKarvonaTextureDataType dataType, bool protectFormatSettings)
{
  if (SameFormats(comps, format, dataType))
    return;
  SetPixelFormatNoUpdate(kind, comps, format, dataType, protectFormatSettings);
  // Not left to ReconfigureBitmap, because that does not pass on the format protection.
  InSetup([&](TKarvonaTextureBitmap& bitmap) {
    bitmap.Kind = kind;
    bitmap.ProtectFormatSettings = protectFormatSettings;
    bitmap.SetComponents(comps);
    bitmap.SetFormat(format);
    bitmap.SetDataType(dataType);
  });
  DoUpdate();
}

void TKarvonaBitmapPoolEntry::SetPixelFormatNoUpdate(TKarvonaTextureKind kind, TPixelFormatEx comps,
                                                     TPixelFormatEx format, TKarvonaTextureDataType dataType,
                                                     bool protectFormatSettings)
{
  if (SameFormats(comps, format, dataType))
    return;
  FSettings.TextureKind = kind;
  FSettings.InternalFormat = comps;
  FSettings.Format = format;
  FSettings.DataType = dataType;
  FProtectFormatSettings = protectFormatSettings;
}

void TKarvonaBitmapPoolEntry::SetTextureWrapping(TKarvonaTextureWrap wrap)
{
  // All three values are kept whatever the kind; for a Texture2D the third stays in the settings
  // only. The pool is not told, here or in the other setters below that take several sampler
  // values.
  FSettings.Wrapping = {wrap, wrap, wrap};
  const bool withR = IsVolumeKind(FSettings.TextureKind) || FSettings.TextureKind == TKarvonaTextureKind::Array2D;
  InSetup([&](TKarvonaTextureBitmap& bitmap) { ApplyWrapping(bitmap, FSettings.Wrapping, withR); });
}

void TKarvonaBitmapPoolEntry::SetTextureWrapping(TKarvonaTextureWrap s, TKarvonaTextureWrap t, TKarvonaTextureWrap r)
{
  FSettings.Wrapping = {s, t, r};
  const bool withR = IsVolumeKind(FSettings.TextureKind);
  InSetup([&](TKarvonaTextureBitmap& bitmap) { ApplyWrapping(bitmap, FSettings.Wrapping, withR); });
}

void TKarvonaBitmapPoolEntry::SetTextureMinMagFilter(TTextureFilter minFilter, TTextureFilter magFilter)
{
  FSettings.MinMagFilter = {minFilter, magFilter};
  InSetup([&](TKarvonaTextureBitmap& bitmap) {
    bitmap.MinFilter = minFilter;
    bitmap.MagFilter = magFilter;
  });
}

// The style goes to the bitmap alone, as the settings have no field for it. A caller that wants it
// unchanged passes the bitmap's current one.
void TKarvonaBitmapPoolEntry::SetExtendedProperties(TKarvonaTextureWrap s, TKarvonaTextureWrap t,
                                                    TKarvonaTextureWrap r, TTextureFilter minFilter,
                                                    TTextureFilter magFilter, TAlphaColor border,
                                                    TTextureStyles styles)
{
  FSettings.Wrapping = {s, t, r};
  FSettings.MinMagFilter = {minFilter, magFilter};
  FSettings.BorderColor = TAlphaColorF::Create(border);
  const bool withR = IsVolumeKind(FSettings.TextureKind);
  InSetup([&](TKarvonaTextureBitmap& bitmap) {
    ApplyWrapping(bitmap, FSettings.Wrapping, withR);
    bitmap.MinFilter = minFilter;
    bitmap.MagFilter = magFilter;
    bitmap.BorderColor = FSettings.BorderColor;
    bitmap.Style = styles;
  });
}

void TKarvonaBitmapPoolEntry::LoadFromDefinition(TCustomDef* def)
{
  auto* texture = dynamic_cast<TTextureDef*>(def);
  // A null definition ends here as well, before any setting has changed.
  if (texture == nullptr)
    throw EInvalidCast("Invalid class typecast");
  const TSamplerDef& sampler = texture->Sampler();
  // Written straight to the settings rather than through the setters, so the pool does not hear of
  // a half-loaded entry.
  FSettings.Tiling = texture->Tiling;
  FSettings.IsDynamic = texture->IsDynamic;
  FSettings.IgnoreInArray = texture->IgnoreInArray;
  FSettings.ShaderKind = texture->Destination;
  SetExtendedProperties(sampler.WrapS, sampler.WrapT, sampler.WrapR, sampler.MinFilter, sampler.MagFilter,
                        sampler.BorderColor.ToAlphaColor(), FBitmap->Style);
  // A copy, so the definition's asset and this entry never share pixels. An
  // entry stored without pixels reads back without them.
  TKarvonaTextureAsset* asset = texture->AssetRef();
  if (asset && asset->Bitmap() && !asset->Bitmap()->IsEmpty())
  {
    std::shared_ptr<TBitmap> pixels = texture->GetAssetBitmapInstance(true);
    // SetBitmap tells the pool itself, by which time the other settings are in place. If a handler
    // frees the entry there, the load must end without the final DoUpdate.
    if (pixels && !Outlives([&] { SetBitmap(pixels.get()); }))
      return;
  }
  DoUpdate();
}

// Neither the name nor the pixels are written here.
void TKarvonaBitmapPoolEntry::StoreToDefinition(TCustomDef* def) const
{
  auto* texture = dynamic_cast<TTextureDef*>(def);
  if (texture == nullptr)
    throw EInvalidCast("Invalid class typecast");
  texture->Tiling = FSettings.Tiling;
  texture->IsDynamic = FSettings.IsDynamic;
  texture->IgnoreInArray = FSettings.IgnoreInArray;
  texture->Destination = FSettings.ShaderKind;
  TSamplerDef& sampler = texture->Sampler();
  sampler.TextureKind = FSettings.TextureKind;
  sampler.InternalFormat = FSettings.InternalFormat;
  sampler.Format = FSettings.Format;
  sampler.DataType = FSettings.DataType;
  sampler.WrapS = FSettings.Wrapping[0];
  sampler.WrapT = FSettings.Wrapping[1];
  sampler.WrapR = FSettings.Wrapping[2];
  sampler.MinFilter = FSettings.MinMagFilter[0];
  sampler.MagFilter = FSettings.MinMagFilter[1];
  // Goes through the virtual getter, so the stored colour has passed through TAlphaColor and
  // honours an override.
  sampler.BorderColor = TAlphaColorF::Create(GetBorderColor());
}

void TKarvonaBitmapPoolEntry::AssignTo(TPersistent* dest) const
{
  // A texture entry receives the settings and a reference to this bitmap's texture, never the
  // pixels. The fields are set directly.
  if (auto* entry = dynamic_cast<TKarvonaTexturePoolEntry*>(dest))
  {
    entry->FName = FName;
    entry->FSettings = FSettings;
    entry->FTexture = FBitmap->Texture();
    return;
  }
  if (auto* entry = dynamic_cast<TKarvonaBitmapPoolEntry*>(dest))
  {
    entry->FName = FName;
    entry->FSettings = FSettings;
    entry->FProtectFormatSettings = FProtectFormatSettings;
    // Copied last, since the destination's bitmap may report the change to its pool, whose handler
    // then finds the new name and settings in place.
    entry->FBitmap->Assign(*FBitmap);
    return;
  }
  TCollectionItem::AssignTo(dest);
}
