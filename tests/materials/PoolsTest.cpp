/*
 * These tests change settings on bitmap pool entries and check that the values arrive in the
 * bitmap each entry exposes. Tests built on the fixture also count the pool's OnUpdate calls,
 * because some setters notify and others stay silent. They empty the recorded list after preparing
 * an entry, so the counts cover just the calls under test. The later tests carry entries over to
 * texture pool entries, other bitmap entries and texture definitions, and check that incompatible
 * classes are refused with an exception.
 */
#include "lib/materials/Karvona.Material.Types.Pools.h"

#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct BitmapPool : ::testing::Test
{
  TKarvonaBitmapPool pool{nullptr};
  std::vector<TObject*> updates;

  // The handler has to be in place before the first Add, since adding an entry already raises an
  // update. The recorded senders are compared by address or counted, not dereferenced.
  void SetUp() override
  {
    pool.OnUpdate = [this](TObject* sender) { updates.push_back(sender); };
  }
};

TEST(BitmapPoolEntry, DefaultsReachTheBitmap)
{
  TKarvonaBitmapPool pool(nullptr);
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  EXPECT_EQ(entry->GetInternalFormat(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(entry->GetFormat(), TPixelFormatEx::BGRA);
  EXPECT_EQ(entry->GetDataType(), TKarvonaTextureDataType::dtUnsignedByte);
  EXPECT_EQ(entry->TilingX(), 1.0f);
  EXPECT_EQ(entry->TilingY(), 1.0f);
  for (auto wrap : {entry->GetWrapS(), entry->GetWrapT(), entry->GetWrapR()})
    EXPECT_EQ(wrap, TKarvonaTextureWrap::Clamp);
  EXPECT_EQ(entry->GetMinFilter(), TTextureFilter::Linear);
  EXPECT_EQ(entry->GetMagFilter(), TTextureFilter::Linear);
  // The same defaults are read again from the bitmap itself, so a default kept in the entry but
  // not passed on would fail here.
  const TKarvonaTextureBitmap& bitmap = *entry->Bitmap();
  EXPECT_EQ(bitmap.Kind, TKarvonaTextureKind::Texture2D);
  EXPECT_EQ(bitmap.Components(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(bitmap.Format(), TPixelFormatEx::BGRA);
  EXPECT_EQ(bitmap.DataType(), TKarvonaTextureDataType::dtUnsignedByte);
  EXPECT_FALSE(bitmap.IsUpdating());
}

TEST_F(BitmapPool, NewEntryAndSettersReportToThePool)
{
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  ASSERT_EQ(updates.size(), 1u);
  // The sender is the new entry, not the pool, so a handler can tell which entry changed.
  EXPECT_EQ(updates[0], entry);
  updates.clear();

  entry->SetWrapS(TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(updates.size(), 1u);
  EXPECT_EQ(entry->Bitmap()->WrapS, TKarvonaTextureWrap::Repeated);

  updates.clear();
  // Unlike SetWrapS above, these two combined setters write to the bitmap without raising
  // OnUpdate. Code that relies on the notification won't hear of such a change.
  entry->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
  entry->SetTextureWrapping(TKarvonaTextureWrap::MirroredRepeat);
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(entry->Bitmap()->MinFilter, TTextureFilter::Nearest);
}

// Distinct values per coordinate and filter, so a setter that reached a
// neighbour's setting shows.
TEST_F(BitmapPool, EachSamplerSetterReachesOnlyItsOwnSetting)
{
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  entry->SetTextureKind(TKarvonaTextureKind::Texture3D);
  // Drops the updates from Add and from the kind change, so the five counted below belong to the
  // five single setters.
  updates.clear();
  // Taking the reference once relies on the setters changing this bitmap in place rather than
  // replacing it.
  const TKarvonaTextureBitmap& bitmap = *entry->Bitmap();

  entry->SetWrapS(TKarvonaTextureWrap::Repeated);
  entry->SetWrapT(TKarvonaTextureWrap::MirroredRepeat);
  entry->SetWrapR(TKarvonaTextureWrap::ClampToBorder);
  entry->SetMinFilter(TTextureFilter::Nearest);
  entry->SetBorderColor(0xFF102030u);
  EXPECT_EQ(updates.size(), 5u);
  EXPECT_EQ(bitmap.WrapS, TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(bitmap.WrapT, TKarvonaTextureWrap::MirroredRepeat);
  EXPECT_EQ(bitmap.WrapR, TKarvonaTextureWrap::ClampToBorder);
  EXPECT_EQ(bitmap.MinFilter, TTextureFilter::Nearest);
  // No call touched the mag filter, so it must still be Linear although the min filter became
  // Nearest.
  EXPECT_EQ(bitmap.MagFilter, TTextureFilter::Linear);
  EXPECT_EQ(bitmap.BorderColor.ToAlphaColor(), 0xFF102030u);
  EXPECT_EQ(entry->GetMagFilter(), TTextureFilter::Linear);
  EXPECT_EQ(entry->GetBorderColor(), 0xFF102030u);

  // Each coordinate gets a value other than its current one: S goes from Repeated to ClampToEdge,
  // T from MirroredRepeat to Repeated, R from ClampToBorder to MirroredRepeat.
  entry->SetTextureWrapping(TKarvonaTextureWrap::ClampToEdge, TKarvonaTextureWrap::Repeated,
                            TKarvonaTextureWrap::MirroredRepeat);
  EXPECT_EQ(bitmap.WrapS, TKarvonaTextureWrap::ClampToEdge);
  EXPECT_EQ(bitmap.WrapT, TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(bitmap.WrapR, TKarvonaTextureWrap::MirroredRepeat);
  EXPECT_FALSE(bitmap.IsUpdating());
}

// For a 2D array the three-value form records R in the entry but leaves the bitmap's R alone, so
// the two can differ. The one-value form writes R to the bitmap as well.
TEST(BitmapPoolEntry, WrappingFormsTreatRDifferentlyForArrays)
{
  TKarvonaBitmapPool pool(nullptr);
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  entry->SetTextureKind(TKarvonaTextureKind::Array2D);
  const TKarvonaTextureWrap before = entry->Bitmap()->WrapR;

  entry->SetTextureWrapping(TKarvonaTextureWrap::Repeated, TKarvonaTextureWrap::Repeated,
                            TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(entry->Bitmap()->WrapR, before);
  EXPECT_EQ(entry->GetWrapR(), TKarvonaTextureWrap::Repeated);

  // The entry already holds Repeated for R, so this form must not skip the bitmap merely because
  // the entry's value is unchanged.
  entry->SetTextureWrapping(TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(entry->Bitmap()->WrapR, TKarvonaTextureWrap::Repeated);
}

TEST_F(BitmapPool, SetPixelFormatWithEqualFormatsOnFilledBitmapChangesNothing)
{
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  TBitmap pixels(2, 2);
  entry->SetBitmap(&pixels);
  updates.clear();

  // All three format values equal the current ones and the bitmap has pixels, so the whole call is
  // dropped, including the new kind and the protect flag.
  entry->SetPixelFormat(TKarvonaTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                        TKarvonaTextureDataType::dtUnsignedByte, true);
  EXPECT_EQ(entry->GetTextureKind(), TKarvonaTextureKind::Texture2D);
  EXPECT_FALSE(entry->ProtectFormatSettings());
  EXPECT_TRUE(updates.empty());

  // Only the format differs now, BGRA to RGBA. That is enough for kind and protection to be
  // applied too, with a single update.
  entry->SetPixelFormat(TKarvonaTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                        TKarvonaTextureDataType::dtUnsignedByte, true);
  EXPECT_EQ(entry->GetTextureKind(), TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(entry->Bitmap()->Kind, TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(entry->Bitmap()->Format(), TPixelFormatEx::RGBA);
  EXPECT_TRUE(entry->Bitmap()->ProtectFormatSettings);
  EXPECT_EQ(updates.size(), 1u);
}

TEST(BitmapPoolEntry, EmptyBitmapIsReconfiguredEvenWithEqualFormats)
{
  TKarvonaBitmapPool pool(nullptr);
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  // These are the default formats, as in the skipped call of the previous test. With no pixels
  // loaded, the kind still changes.
  entry->SetPixelFormat(TKarvonaTextureKind::CubeMap, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                        TKarvonaTextureDataType::dtUnsignedByte, false);
  EXPECT_EQ(entry->Bitmap()->Kind, TKarvonaTextureKind::CubeMap);
}

TEST(BitmapPoolEntry, AssignsToTexturePoolEntryAndAnotherBitmapEntry)
{
  TKarvonaBitmapPool pool(nullptr);
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  entry->SetName("NormalMapTexture");
  entry->SetTiling({2, 3});
  entry->SetWrapT(TKarvonaTextureWrap::Repeated);

  TKarvonaTexturePool textures(nullptr);
  TKarvonaTexturePoolEntry* target = textures.Add();
  target->Assign(entry);
  EXPECT_EQ(target->DisplayName(), "NormalMapTexture");
  EXPECT_EQ(target->Tiling().Y, 3.0f);
  // Wrapping is indexed by coordinate, and index 1 is T, the one set above.
  EXPECT_EQ(target->Settings().Wrapping[1], TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(textures.IndexOfTexture(target->Texture()), 0);
  TTexture other;
  EXPECT_EQ(textures.IndexOfTexture(&other), -1);

  TBitmap pixels(3, 1);
  entry->SetBitmap(&pixels);
  TKarvonaBitmapPoolEntry* copy = pool.Add();
  copy->Assign(entry);
  EXPECT_EQ(copy->Name(), "NormalMapTexture");
  EXPECT_EQ(copy->Bitmap()->Width(), 3);
  // An equal width with a different address shows that the contents were copied and the two
  // entries don't share one bitmap object.
  EXPECT_NE(copy->Bitmap(), entry->Bitmap());

  TKarvonaBitmapPool unrelated(nullptr);
  // A pool is no valid source for an entry, so Assign raises the conversion error instead of
  // ignoring it.
  EXPECT_THROW(target->Assign(&unrelated), EConvertError);
}

TEST(BitmapPoolEntry, DefinitionRoundTripKeepsSettingsAndRejectsOtherClasses)
{
  TKarvonaBitmapPool pool(nullptr);
  TKarvonaBitmapPoolEntry* entry = pool.Add();
  entry->SetTiling({4, 5});
  entry->SetIsDynamic(true);
  entry->SetShaderKind(TContextShaderKind::VertexShader);
  // Neighbouring arguments of the same type differ, so a swapped pair would show up after the
  // round trip.
  entry->SetExtendedProperties(TKarvonaTextureWrap::Repeated, TKarvonaTextureWrap::MirroredRepeat,
                               TKarvonaTextureWrap::ClampToBorder, TTextureFilter::Nearest, TTextureFilter::Linear,
                               0xFF102030, {});
  TTextureDef def;
  entry->StoreToDefinition(&def);
  EXPECT_EQ(def.Tiling.X, 4.0f);
  EXPECT_TRUE(def.IsDynamic);
  EXPECT_EQ(def.Destination, TContextShaderKind::VertexShader);
  EXPECT_EQ(def.Sampler().WrapT, TKarvonaTextureWrap::MirroredRepeat);
  EXPECT_EQ(def.Sampler().BorderColor.ToAlphaColor(), 0xFF102030u);

  // A fresh entry starts with the defaults, so the values checked below can only have come from
  // the definition.
  TKarvonaBitmapPoolEntry* back = pool.Add();
  back->LoadFromDefinition(&def);
  EXPECT_EQ(back->TilingY(), 5.0f);
  EXPECT_TRUE(back->IsDynamic());
  EXPECT_EQ(back->GetWrapS(), TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(back->GetMinFilter(), TTextureFilter::Nearest);
  EXPECT_EQ(back->GetBorderColor(), 0xFF102030u);

  TSamplerDef notATexture;
  // A definition of the wrong class fails as an invalid cast, not with the EConvertError that
  // Assign uses.
  EXPECT_THROW(entry->StoreToDefinition(&notATexture), EInvalidCast);
}
} // namespace
