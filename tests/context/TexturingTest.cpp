/*
 * Checks the texture support that needs no GL: parsing wrap names, the pixel format tables, and
 * how a texture bitmap keeps its format, its platform store and its separate byte buffer in step.
 * Most bitmap tests rest on one rule: the buffer appears when a setup bracket closes or
 * ValidateBuffer runs, and then just for combinations that need it. Tests that need a texture
 * object first make a fake context class the default through a scope object, because textures are
 * created by way of that class. Failures are compared by their exact message text.
 */
#include "lib/context/Karvona.Context.Texturing.h"

#include "platform/fmx/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "tests/context/FakeContextClass.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

TEST(StrToTextureWrap, NamesIgnoreCaseAndBlanks)
{
  struct Case
  {
    const char* text;
    TKarvonaTextureWrap wrap;
  };
  // The name has to match once case and surrounding blanks are gone. "repeat" is known, but
  // "repeated" is not, despite the enumerator's name, and falls back to ClampToEdge just as the
  // empty string does.
  for (const Case& c : {Case{"clamp", TKarvonaTextureWrap::Clamp}, {" CLAMP_TO_BORDER\t", TKarvonaTextureWrap::ClampToBorder},
                        {"Mirrored_Repeat", TKarvonaTextureWrap::MirroredRepeat}, {"repeat", TKarvonaTextureWrap::Repeated},
                        {"repeated", TKarvonaTextureWrap::ClampToEdge}, {"", TKarvonaTextureWrap::ClampToEdge}})
    EXPECT_EQ(StrToTextureWrap(c.text), c.wrap) << c.text;
}

// Conversion goes by meaning and not by spelling, so Alpha becomes A. A format the platform lacks
// raises an error that names it, instead of yielding a substitute.
TEST(TPixelFormatExHelper, OnlyThePlatformsFormatsConvertToTPixelFormat)
{
  EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx::RGBA32F), TPixelFormat::RGBA32F);
  EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx::Alpha), TPixelFormat::A);
  EXPECT_EQ(MessageOf([] { TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx::R8); }),
            "failed to convert to TPixelFormat: R8 is only valid in TPixelFormatEx");
}

// The first argument is the texture's internal format, the second the pixel format proposed for
// it. RGBA8 accepts BGRA as given, while SRGB8_ALPHA8 and RGBA32F turn the same BGRA into RGBA.
// RGB8UI goes further and needs the integer variant, so BGR becomes RGBInteger.
TEST(TPixelFormatExHelper, CompatibleFormatSwapsOnlyWhereTheChannelOrderDiffers)
{
  using F = TPixelFormatEx;
  TLogCapture log;
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA8, F::BGRA), F::BGRA);
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGB8, F::BGR), F::BGR);
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::SRGB8_ALPHA8, F::BGRA), F::RGBA);
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA32F, F::BGRA), F::RGBA);
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGB8UI, F::BGR), F::RGBInteger);
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::RGBA8, F::RGBA), F::RGBA);
  // The cases so far must log nothing; otherwise the comparison with a single line below could not
  // hold.
  EXPECT_TRUE(log.Lines().empty());
  // R and BGRA differ in their channels, not merely in order, so there is nothing to swap: the
  // mismatch is logged and the given format comes back unchanged.
  EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(F::R8, F::BGRA), F::BGRA);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n"
                                                  "BGRA (given) <> R (expected) (expected basis formats is different)"});
}

TEST(TPixelFormatExHelper, IrregularRowsOfTheTable)
{
  using F = TPixelFormatEx;
  using H = TPixelFormatExHelper;
  // Sizes are bytes per pixel: 32 depth bits plus 8 stencil bits make 5, and four 32-bit floats
  // make 16 for RGBA32F below.
  EXPECT_EQ(PixelFormatExSizes[static_cast<int>(F::Depth32Stencil8)], 5);
  EXPECT_EQ(PixelFormatExSizes[static_cast<int>(F::StencilIndex)], 4);
  EXPECT_EQ(PixelFormatExSizes[static_cast<int>(F::Depth)], 1);
  EXPECT_EQ(PixelFormatExSizes[static_cast<int>(F::RGBA32F)], 16);
  // The pair differs in the UI suffix alone, so bit layout does not decide whether a format counts
  // as integer.
  EXPECT_TRUE(H::IsIntegerTexture(F::RGB10_A2UI));
  EXPECT_FALSE(H::IsIntegerTexture(F::RGB10_A2));
  EXPECT_TRUE(H::IsIntegerTexture(F::RedInteger));
  EXPECT_FALSE(H::IsIntegerTexture(F::StencilIndex));
  EXPECT_EQ(H::GetCorrespondingDataType(F::RGBA32I), TKarvonaTextureDataType::dtInt);
  EXPECT_EQ(H::GetCorrespondingDataType(F::RGBA32UI), TKarvonaTextureDataType::dtUnsignedInt);
  // RGBA8 pairs with the swapped order BGRA, whereas SRGB8 keeps plain RGB, in line with the swaps
  // tested above.
  EXPECT_EQ(H::GetCorrespondingFormat(F::RGBA8), F::BGRA);
  EXPECT_EQ(H::GetCorrespondingFormat(F::SRGB8), F::RGB);
  EXPECT_EQ(H::ToString(F::Depth32Stencil8), "Depth32Stencil8");
  // An ordinal outside the name table gives "?" and must not read past its end; the data type
  // helper is held to the same with 12.
  EXPECT_EQ(H::ToString(static_cast<F>(80)), "?");
  EXPECT_TRUE(H::IsBaseFormat(F::BGRA));
  EXPECT_FALSE(H::IsBaseFormat(F::RGBA8));
  EXPECT_EQ(TKarvonaTextureDataTypeHelper::ToString(TKarvonaTextureDataType::dtHalfFloat), "HalfFloat");
  EXPECT_EQ(TKarvonaTextureDataTypeHelper::ToString(static_cast<TKarvonaTextureDataType>(12)), "?");
  EXPECT_EQ(TKarvonaTextureDataTypeHelper::ComponentSize(TKarvonaTextureDataType::dtDouble), 8);
}

namespace
{
// A bitmap configured in one setup bracket.
void Configure(TKarvonaTextureBitmap& bitmap, int size, TPixelFormatEx format, TKarvonaTextureDataType type,
           TKarvonaTextureKind kind = TKarvonaTextureKind::Texture2D)
{
  // The bracket holds back the buffer until size, format, type and kind are in place. Without it,
  // the decision could be made on a mix of old and new settings.
  bitmap.BeginSetup();
  bitmap.SetSize(size, size);
  bitmap.SetFormat(format);
  bitmap.SetDataType(type);
  // Kind is a plain member, so assigning it triggers nothing; it has to be set before EndSetup to
  // count in the buffer decision.
  bitmap.Kind = kind;
  bitmap.EndSetup();
}
} // namespace

// Walks one bitmap through several configurations, so leftovers of the previous one would show.
// Default BGRA bytes need no buffer, RGBA floats do, and R floats or a 3D kind again leave it
// null.
TEST(TKarvonaTextureBitmap, TheBufferHoldsOnlyWhatThePlatformBitmapCannot)
{
  using D = TKarvonaTextureDataType;
  TKarvonaTextureBitmap bitmap;
  Configure(bitmap, 256, TPixelFormatEx::BGRA, D::dtUnsignedByte);
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  Configure(bitmap, 64, TPixelFormatEx::RGBA, D::dtFloat);
  // 64 * 64 pixels at 16 bytes, four floats of 4 bytes, make 65536.
  EXPECT_EQ(bitmap.BufferSize(), 65536);
  // Back to the defaults: the float buffer goes.
  Configure(bitmap, 64, TPixelFormatEx::BGRA, D::dtUnsignedByte);
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  Configure(bitmap, 64, TPixelFormatEx::R, D::dtFloat);
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  Configure(bitmap, 64, TPixelFormatEx::RGBA, D::dtFloat, TKarvonaTextureKind::Texture3D);
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  EXPECT_EQ(bitmap.BufferSize(), 0);

  // RGBA8 is an internal format, not a base one, so SetFormat raises and keeps the RGBA set
  // before.
  EXPECT_EQ(MessageOf([&] { bitmap.SetFormat(TPixelFormatEx::RGBA8); }), "invalid texture format");
  EXPECT_EQ(bitmap.Format(), TPixelFormatEx::RGBA);
}

TEST(TKarvonaTextureBitmap, OnlyTheOutermostEndSetupSizesTheBuffer)
{
  TKarvonaTextureBitmap bitmap(64, 64);
  bitmap.BeginSetup();
  bitmap.BeginSetup();
  bitmap.SetFormat(TPixelFormatEx::RGBA);
  bitmap.SetDataType(TKarvonaTextureDataType::dtFloat);
  bitmap.EndSetup();
  // The inner EndSetup already ends the updating state although the buffer still waits for the
  // outer one. IsUpdating therefore does not tell whether the bracket is fully closed.
  EXPECT_FALSE(bitmap.IsUpdating());
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  bitmap.EndSetup();
  EXPECT_EQ(bitmap.BufferSize(), 65536);
  bitmap.EndSetup();  // unmatched: nothing happens
  EXPECT_EQ(bitmap.BufferSize(), 65536);
}

// With the flag set on the target, Assign leaves format, components and data type at the target's
// defaults, but still copies wrap mode, mipmap levels and size. The source differs from the
// defaults in those three settings, so a copy would be noticed.
TEST(TKarvonaTextureBitmap, ProtectedFormatSettingsSurviveAssign)
{
  TKarvonaTextureBitmap source(4, 4);
  source.SetFormat(TPixelFormatEx::RGBA);
  source.SetComponents(TPixelFormatEx::RGBA32F);
  source.SetDataType(TKarvonaTextureDataType::dtFloat);
  source.WrapS = TKarvonaTextureWrap::Repeated;
  source.MipMapLevels = 3;
  TKarvonaTextureBitmap target;
  target.ProtectFormatSettings = true;
  target.Assign(source);
  EXPECT_EQ(target.Format(), TPixelFormatEx::BGRA);
  EXPECT_EQ(target.Components(), TPixelFormatEx::RGBA8);
  EXPECT_EQ(target.DataType(), TKarvonaTextureDataType::dtUnsignedByte);
  EXPECT_EQ(target.WrapS, TKarvonaTextureWrap::Repeated);
  EXPECT_EQ(target.MipMapLevels, 3);
  EXPECT_EQ(target.Width(), 4);
}

TEST(TKarvonaTexture, SharesTheBitmapsBufferBeyondItsReallocation)
{
  TFakeKarvonaContextClass fake;
  TDefaultContextClassScope scope(fake);
  TKarvonaTextureBitmap bitmap;
  Configure(bitmap, 8, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtFloat);
  // A recognisable fill, so that the last check can tell the original bytes from a fresh buffer of
  // the same size.
  bitmap.Buffer()->assign(bitmap.Buffer()->size(), 7);
  TKarvonaTexture texture;
  texture.Assign(bitmap);
  // Compares pointers, not contents: Assign shares the buffer and makes no copy.
  EXPECT_EQ(texture.Buffer, bitmap.Buffer());
  EXPECT_EQ(texture.DataType, TKarvonaTextureDataType::dtFloat);
  EXPECT_EQ(texture.WrapS, TKarvonaTextureWrap::ClampToEdge);
  // Going back to the default format makes the bitmap let go of its buffer. The texture's shared
  // pointer keeps the 8 * 8 * 16 = 1024 bytes alive.
  Configure(bitmap, 8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte);
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  ASSERT_NE(texture.Buffer, nullptr);
  EXPECT_EQ(texture.Buffer->size(), 8u * 8u * 16u);
  EXPECT_EQ(texture.Buffer->back(), 7);
}

TEST(TKarvonaTextureBitmap, SetFormatRetagsThePlatformBitmapWithTheSameOrdinal)
{
  TKarvonaTextureBitmap bitmap(4, 4);
  // A visible colour first, so the zero pixel read after SetFormat proves that the store was
  // replaced and not merely relabelled.
  bitmap.Clear(0xFF112233);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::BGRA);
  bitmap.SetFormat(TPixelFormatEx::RGBA);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::RGBA);
  EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), 2);
  // A new, empty store of the same size.
  EXPECT_EQ(bitmap.Width(), 4);
  TBitmapData data;
  // An assertion, because the pixel read below would use unfilled data if mapping failed.
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(1, 1), 0u);
  bitmap.Unmap(data);
  // Engine-only formats pass their ordinal on.
  bitmap.SetFormat(TPixelFormatEx::R);
  EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), static_cast<int>(TPixelFormatEx::R));
  // A refused format leaves format and store alone.
  EXPECT_EQ(MessageOf([&] { bitmap.SetFormat(TPixelFormatEx::RGBA32F); }), "invalid texture format");
  EXPECT_EQ(bitmap.Format(), TPixelFormatEx::R);
  EXPECT_EQ(static_cast<int>(bitmap.PixelFormat()), static_cast<int>(TPixelFormatEx::R));
}

TEST(TKarvonaTextureBitmap, StatesAndSizes)
{
  using S = TKarvonaTextureBitmapState;
  TKarvonaTextureBitmap bitmap;
  EXPECT_EQ(bitmap.State(), TKarvonaTextureBitmapStates{});
  bitmap.BeginSetup();
  EXPECT_EQ(bitmap.State(), TKarvonaTextureBitmapStates{S::bsUpdating});
  bitmap.EndSetup();

  bitmap.Kind = TKarvonaTextureKind::Texture3D;
  bitmap.Set3DSize(8, 4, 3);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.Height(), 4);
  EXPECT_EQ(bitmap.Depth, 3);

  // ValidateBuffer sizes the buffer without a setup bracket.
  bitmap.Kind = TKarvonaTextureKind::Texture2D;
  bitmap.SetFormat(TPixelFormatEx::RGBA);
  bitmap.SetDataType(TKarvonaTextureDataType::dtFloat);
  // Setters outside a bracket change the settings without allocating, hence the explicit
  // ValidateBuffer. The result is 8 * 4 * 16 = 512 bytes: the depth of 3 set earlier is no factor
  // for a 2D kind.
  EXPECT_EQ(bitmap.Buffer(), nullptr);
  bitmap.ValidateBuffer();
  EXPECT_EQ(bitmap.BufferSize(), 8 * 4 * 16);
}

TEST(TKarvonaTextureBitmap, CompressionMembersLeaveThePixelsAlone)
{
  TKarvonaTextureBitmap bitmap;
  Configure(bitmap, 4, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtFloat);
  // 4 * 4 * 16 bytes, so the loop below writes the values 0 to 255 once each and a moved or lost
  // byte would show.
  ASSERT_EQ(bitmap.BufferSize(), 256);
  for (int64_t i = 0; i < bitmap.BufferSize(); ++i)
    (*bitmap.Buffer())[size_t(i)] = uint8_t(i);
  // A copy of the values, plus the raw address on the next line: one catches changed bytes, the
  // other a buffer replaced by an equal one.
  const std::vector<uint8_t> pixels(bitmap.Buffer()->begin(), bitmap.Buffer()->end());
  const auto* buffer = bitmap.Buffer().get();

  bitmap.SetIsCompressed(true);
  bitmap.Recompress();
  bitmap.ClearAfterCompression();
  bitmap.Decompress();

  // Even after SetIsCompressed(true) the bitmap reports itself uncompressed and has no compressed
  // data, so callers cannot use the setter to switch compression on.
  EXPECT_FALSE(bitmap.IsCompressed());
  EXPECT_EQ(bitmap.CompressedData(), nullptr);
  ASSERT_EQ(bitmap.Buffer().get(), buffer);
  EXPECT_EQ(std::vector<uint8_t>(bitmap.Buffer()->begin(), bitmap.Buffer()->end()), pixels);
  EXPECT_EQ(bitmap.Format(), TPixelFormatEx::RGBA);
  EXPECT_EQ(bitmap.DataType(), TKarvonaTextureDataType::dtFloat);
}

TEST(TKarvonaTextureBitmap, TheEngineTextureTakesTheAttachedFace)
{
  TKarvonaTextureBitmap bitmap(4, 4);
  // Without a context class no texture can be made.
  EXPECT_THROW(bitmap.KarvonaTexture(), EInvalidCast);

  // Any engine context class makes engine textures, not only the OpenGL one.
  TFakeKarvonaContextClass fake;
  TDefaultContextClassScope scope(fake);
  bitmap.Kind = TKarvonaTextureKind::CubeMap;
  // Set before the engine texture is first obtained, so the check below shows that the face
  // reaches the texture object from the bitmap.
  bitmap.SetAttachedCubeMapFace(TKarvonaCubeMapFace::NegativeY);
  EXPECT_EQ(bitmap.AttachedCubeMapFace(), TKarvonaCubeMapFace::NegativeY);
  EXPECT_EQ(bitmap.KarvonaTexture().AttachedCubeMapFace, TKarvonaCubeMapFace::NegativeY);
  // Both accessors lead to one object; KarvonaTexture merely gives it the engine's type.
  EXPECT_EQ(&bitmap.KarvonaTexture(), bitmap.Texture());
}

TEST(TKarvonaTextureBitmap, ReleasingResourcesWaitsForTheCanvasScene)
{
  TFakeKarvonaContextClass fake;
  TDefaultContextClassScope scope(fake);
  TKarvonaTextureBitmap bitmap(4, 4);
  TTexture* texture = bitmap.Texture();
  ASSERT_NE(texture, nullptr);
  bitmap.Canvas()->BeginScene();
  // Called with the canvas scene open, so the texture pointer must survive: drawing under way may
  // still use it.
  bitmap.DestroyResources();
  EXPECT_EQ(bitmap.Texture(), texture);
  bitmap.Canvas()->EndScene();
  // Outside the scene the release goes through; a borrowed texture shows it,
  // since releasing forgets it.
  TTexture borrowed;
  // A texture the test owns makes the check reliable: its address stays occupied, so a newly
  // created texture cannot turn up there and pass for the old one.
  bitmap.BorrowTexture(&borrowed);
  EXPECT_EQ(bitmap.Texture(), &borrowed);
  bitmap.DestroyResources();
  EXPECT_NE(bitmap.Texture(), &borrowed);
}
