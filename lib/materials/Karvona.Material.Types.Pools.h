// Texture and bitmap pools: the additional textures of a default material.
// A material source owns a bitmap pool (pixels plus the settings of their GPU
// textures); the material keeps a texture pool of references to those
// textures, refilled from the bitmap pool whenever an entry changes.
#pragma once

#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <memory>
#include <string>

class TCustomDef;

// The settings shared by both kinds of entries.
struct TKarvonaPoolEntrySettings
{
  TPointF Tiling{1, 1};
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  TKarvonaTextureKind TextureKind = TKarvonaTextureKind::Texture2D;
  TPixelFormatEx InternalFormat = TPixelFormatEx::None;
  TPixelFormatEx Format = TPixelFormatEx::None;
  TKarvonaTextureDataType DataType = TKarvonaTextureDataType::dtByte;
  std::array<TKarvonaTextureWrap, 3> Wrapping{TKarvonaTextureWrap::Clamp, TKarvonaTextureWrap::Clamp,
                                              TKarvonaTextureWrap::Clamp};
  std::array<TTextureFilter, 2> MinMagFilter{TTextureFilter::Linear, TTextureFilter::Linear};
  TAlphaColorF BorderColor{0, 0, 0, 0};
};

class TKarvonaTexturePoolEntry : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaTexturePoolEntry, TCollectionItem, "Karvona.Material.Types")

public:
  explicit TKarvonaTexturePoolEntry(TCollection* collection) : TCollectionItem(collection) {}

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override;

  const TPointF& Tiling() const { return FSettings.Tiling; }
  void SetTiling(const TPointF& value) { FSettings.Tiling = value; }
  // The GPU texture; not owned: reads nil once its bitmap entry (or the
  // bitmap's texture) goes.
  TTexture* Texture() const { return FTexture.Get(); }
  void SetTexture(TTexture* value) { FTexture = value; }
  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool value) { FSettings.IsDynamic = value; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool value) { FSettings.IgnoreInArray = value; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind value) { FSettings.ShaderKind = value; }
  TKarvonaTextureKind TextureKind() const { return FSettings.TextureKind; }
  const TKarvonaPoolEntrySettings& Settings() const { return FSettings; }

  virtual TAlphaColor GetBorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
  virtual void SetBorderColor(TAlphaColor value) { FSettings.BorderColor = TAlphaColorF::Create(value); }
  virtual void SetPixelFormat(TKarvonaTextureKind kind, TPixelFormatEx comps, TPixelFormatEx format,
                              TKarvonaTextureDataType dataType);

  void AssignTo(TPersistent* dest) const override;

private:
  friend class TKarvonaBitmapPoolEntry;
  std::string FName;
  TKarvonaPoolEntrySettings FSettings;
  TGuarded<TTexture> FTexture;
};

class TKarvonaTexturePool : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaTexturePool, TOwnedCollection, "Karvona.Material.Types")

public:
  explicit TKarvonaTexturePool(TPersistent* owner)
    : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaTexturePoolEntry>())
  {
  }

  TKarvonaTexturePoolEntry* Items(int index) const
  {
    return static_cast<TKarvonaTexturePoolEntry*>(TCollection::Items(index));
  }
  TKarvonaTexturePoolEntry* Add() { return static_cast<TKarvonaTexturePoolEntry*>(TCollection::Add()); }
  // Entries that do not ignore the array bind to "PoolTexture[n]".
  bool DeclareAsArray = false;
  // The first entry holding texture (by identity), else -1.
  int IndexOfTexture(const TTexture* texture) const;
};

class TKarvonaBitmapPoolEntry : public TCollectionItem
{
  KARVONA_CLASS(TKarvonaBitmapPoolEntry, TCollectionItem, "Karvona.Material.Types")

public:
  // The defaults and a bitmap configured from them. The pool's Add tells
  // its OnUpdate of the entry once the entry is whole.
  explicit TKarvonaBitmapPoolEntry(TCollection* collection);
  ~TKarvonaBitmapPoolEntry() override;

  std::string DisplayName() const override { return FName; }
  void SetDisplayName(const std::string& value) override;
  std::string Name() const { return FName; }
  void SetName(const std::string& value) { SetDisplayName(value); }

  const TPointF& Tiling() const { return FSettings.Tiling; }
  virtual void SetTiling(const TPointF& value);
  float TilingX() const { return FSettings.Tiling.X; }
  float TilingY() const { return FSettings.Tiling.Y; }
  void SetTilingX(float value) { SetIndexedTiling(0, value); }
  void SetTilingY(float value) { SetIndexedTiling(1, value); }
  virtual float GetIndexedTiling(int index) const { return index == 0 ? FSettings.Tiling.X : FSettings.Tiling.Y; }
  virtual void SetIndexedTiling(int index, float value);

  bool IsDynamic() const { return FSettings.IsDynamic; }
  void SetIsDynamic(bool value) { FSettings.IsDynamic = value; }
  bool IgnoreInArray() const { return FSettings.IgnoreInArray; }
  void SetIgnoreInArray(bool value) { FSettings.IgnoreInArray = value; }
  TContextShaderKind ShaderKind() const { return FSettings.ShaderKind; }
  void SetShaderKind(TContextShaderKind value) { FSettings.ShaderKind = value; }
  bool ProtectFormatSettings() const { return FProtectFormatSettings; }
  void SetProtectFormatSettings(bool value) { FProtectFormatSettings = value; }

  // The entry keeps its own bitmap; setting copies value's pixels into it.
  TKarvonaTextureBitmap* Bitmap() const { return FBitmap.get(); }
  virtual void SetBitmap(const TBitmap* value);

  virtual TKarvonaTextureKind GetTextureKind() const { return FSettings.TextureKind; }
  virtual void SetTextureKind(TKarvonaTextureKind value);
  virtual TPixelFormatEx GetFormat() const { return FSettings.Format; }
  virtual void SetFormat(TPixelFormatEx value);
  virtual TPixelFormatEx GetInternalFormat() const { return FSettings.InternalFormat; }
  // Adapts the format to the new internal format (CompatibleFormat).
  virtual void SetInternalFormat(TPixelFormatEx value);
  virtual TKarvonaTextureDataType GetDataType() const { return FSettings.DataType; }
  virtual void SetDataType(TKarvonaTextureDataType value);
  virtual TKarvonaTextureWrap GetWrapS() const { return FSettings.Wrapping[0]; }
  virtual void SetWrapS(TKarvonaTextureWrap value);
  virtual TKarvonaTextureWrap GetWrapT() const { return FSettings.Wrapping[1]; }
  virtual void SetWrapT(TKarvonaTextureWrap value);
  virtual TKarvonaTextureWrap GetWrapR() const { return FSettings.Wrapping[2]; }
  virtual void SetWrapR(TKarvonaTextureWrap value);
  virtual TTextureFilter GetMinFilter() const { return FSettings.MinMagFilter[0]; }
  virtual void SetMinFilter(TTextureFilter value);
  virtual TTextureFilter GetMagFilter() const { return FSettings.MinMagFilter[1]; }
  virtual void SetMagFilter(TTextureFilter value);
  virtual TAlphaColor GetBorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }
  virtual void SetBorderColor(TAlphaColor value);

  // Calls the pool's OnUpdate with this entry. A handler may delete the
  // entry or free its pool: each change ends there.
  virtual void DoUpdate();
  // Takes the texture's settings, tiling, flags, stage and a copy of its
  // asset's pixels, so that a stored entry reads back as it was.
  virtual void LoadFromDefinition(TCustomDef* def);
  // Writes tiling, flags, stage and sampler settings; EInvalidCast unless
  // def is a TTextureDef.
  virtual void StoreToDefinition(TCustomDef* def) const;

  virtual void GetPixelFormat(TPixelFormatEx& comps, TPixelFormatEx& format, TKarvonaTextureDataType& dataType) const;
  // Nothing when the bitmap holds pixels in the same formats (kind and
  // protection are not compared); else stores and reconfigures the bitmap.
  virtual void SetPixelFormat(TKarvonaTextureKind kind, TPixelFormatEx comps, TPixelFormatEx format,
                              TKarvonaTextureDataType dataType, bool protectFormatSettings);
  // The same test and stores, without the bitmap and without DoUpdate.
  virtual void SetPixelFormatNoUpdate(TKarvonaTextureKind kind, TPixelFormatEx comps, TPixelFormatEx format,
                                      TKarvonaTextureDataType dataType, bool protectFormatSettings);

  // All three wraps; the bitmap's R only for volume and array kinds.
  void SetTextureWrapping(TKarvonaTextureWrap wrap);
  // The bitmap's R only for volume kinds (not Array2D).
  void SetTextureWrapping(TKarvonaTextureWrap s, TKarvonaTextureWrap t, TKarvonaTextureWrap r);
  void SetTextureMinMagFilter(TTextureFilter minFilter, TTextureFilter magFilter);
  void SetExtendedProperties(TKarvonaTextureWrap s, TKarvonaTextureWrap t, TKarvonaTextureWrap r,
                             TTextureFilter minFilter, TTextureFilter magFilter, TAlphaColor border,
                             TTextureStyles styles);

  const TKarvonaPoolEntrySettings& Settings() const { return FSettings; }
  void AssignTo(TPersistent* dest) const override;

private:
  friend class TKarvonaBitmapPool;
  // Runs call, which may tell the pool; false when a handler deleted the
  // entry or freed its pool meanwhile.
  template <class F>
  [[nodiscard]] bool Outlives(F&& call);
  [[nodiscard]] bool Update();
  bool SameFormats(TPixelFormatEx comps, TPixelFormatEx format, TKarvonaTextureDataType dataType) const;
  void ReconfigureBitmap();
  // Changes the bitmap in one setup; what changes in it is told of by the
  // caller, once the entry is consistent again.
  template <class F>
  void InSetup(F&& change);
  template <class T>
  void SetFormatSetting(T& setting, T value);
  template <class T>
  void SetSamplerSetting(T& setting, T TKarvonaTextureBitmap::*bitmapSetting, T value);

  std::string FName;
  TKarvonaPoolEntrySettings FSettings;
  std::unique_ptr<TKarvonaTextureBitmap> FBitmap;
  bool FProtectFormatSettings = false;
  int FSetups = 0;
};

class TKarvonaBitmapPool : public TOwnedCollection
{
  KARVONA_CLASS(TKarvonaBitmapPool, TOwnedCollection, "Karvona.Material.Types")

public:
  explicit TKarvonaBitmapPool(TPersistent* owner)
    : TOwnedCollection(owner, TCollectionItemClass::Of<TKarvonaBitmapPoolEntry>())
  {
  }

  ~TKarvonaBitmapPool() override { FLifetime.End(); }

  // Entries watch it across OnUpdate.
  const TLifetime& Lifetime() const { return FLifetime; }
  TKarvonaBitmapPoolEntry* Items(int index) const
  {
    return static_cast<TKarvonaBitmapPoolEntry*>(TCollection::Items(index));
  }
  // A new entry, told of to OnUpdate; null when that handler deleted it or
  // freed the pool.
  TKarvonaBitmapPoolEntry* Add();

  bool DeclareAsArray = false;
  // Called with the entry that changed (or was added).
  TNotifyEvent OnUpdate;

  // While one is held, the entries' changes are told to no one: the owning
  // source's own work, which syncs its material once at its end.
  class TQuiet
  {
  public:
    explicit TQuiet(TKarvonaBitmapPool& pool) : FPool(pool) { ++FPool.FQuiet; }
    ~TQuiet() { --FPool.FQuiet; }
    TQuiet(const TQuiet&) = delete;
    TQuiet& operator=(const TQuiet&) = delete;

  private:
    TKarvonaBitmapPool& FPool;
  };
  bool Quiet() const { return FQuiet > 0; }

private:
  TLifetime FLifetime;
  int FQuiet = 0;
};
