// The sky box node: its set-up, faces, parameters and JSON configuration.
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/scene/Karvona.SkyBox.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/MadeUnderANamedLock.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace
{
// Exercises a sky box node from its constructor's settings to saving and loading them. Each test
// starts with a new node in Sky. The face tests hand bitmaps or files to the node and read sizes
// and pixels back from its own faces. The configuration tests send settings through JSON in a
// stream or file and compare the resulting records, mostly bit for bit. Refused input is checked
// by its message and by what the node still holds afterwards.
const char* const SizeError =
  "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";

class SkyBox : public SceneTest
{
protected:
  void TearDown() override
  {
    FRoot.reset();
    TShaderManager::UnregisterShaders();
  }

  // The pixel is read between Map and Unmap, while the data is valid. A failed Map is recorded
  // without ending the test, since a function that returns a value cannot use ASSERT.
  static TAlphaColor Pixel(TBitmap& bitmap, int x, int y)
  {
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
    const TAlphaColor color = data.GetPixel(x, y);
    bitmap.Unmap(data);
    return color;
  }

  // Reads the whole stream from its start and leaves the position at the end, so a caller that
  // reads again must rewind first.
  static std::string Text(TStream& stream)
  {
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }

  // Declared before Sky, so it already exists when the sky box is built.
  TFakeMeshBuffers FBuffers;
  TKarvonaSkyBox* Sky = Make<TKarvonaSkyBox>("Sky");
};

TEST_F(SkyBox, ANewSkyBoxIsAProceduralOneSidedCubeOf500)
{
  EXPECT_EQ(Sky->Width(), 500);
  EXPECT_EQ(Sky->Height(), 500);
  EXPECT_EQ(Sky->Depth(), 500);
  EXPECT_EQ(Sky->Size().Z, 500);
  const TPoint3D scale = Sky->Scale().Point();
  EXPECT_EQ(scale.X, 1);
  EXPECT_EQ(scale.Y, -1);
  EXPECT_EQ(scale.Z, 1);
  // The flip is in the matrix the sky is drawn with.
  EXPECT_EQ(Sky->LocalMatrix().m22, -1);
  EXPECT_FALSE(Sky->HitTest());
  EXPECT_TRUE(Sky->Opaque());
  EXPECT_FALSE(Sky->TwoSide());
  EXPECT_FALSE(Sky->FrustumCullingCheck());
  EXPECT_EQ(Sky->Mode(), TKarvonaSkyBoxMode::ProceduralSkyBox);
  EXPECT_TRUE(Sky->StarsEnabled());
  EXPECT_TRUE(Sky->CloudsEnabled());
  EXPECT_EQ(Sky->GetMaterialSource(), &Sky->MaterialSourceOfSky());
  EXPECT_EQ(Sky->MaterialSourceOfSky().Parent(), Sky);
  EXPECT_FALSE(Sky->MaterialSourceOfSky().Stored());
  // Six faces with four corners each: no vertex is shared between faces.
  EXPECT_EQ(static_cast<TMeshDef*>(Sky->Def())->GetVertexSource()->Length(), 24);
  EXPECT_TRUE(Sky->GetTexture(TKarvonaCubeMapFace::PositiveX).IsEmpty());
  EXPECT_EQ(Sky->Diffuse(), 0xFFFFFFFFu);
}

// A constructor calls out only to join its owner (Handlers, rule 6): made
// without one, a sky box calls no handler, which the sanitizer build's lock
// check shows by stopping at any call out under a named lock.
TEST_F(SkyBox, ItsConstructorCallsNoHandler)
{
#if !KARVONA_CALLOUT_LOCK_CHECK
  // Skipping returns from the test, so the rest runs only in a build with the lock check.
  GTEST_SKIP() << "the sanitizer build checks";
#endif
  auto* sky = MadeUnderANamedLock([] { return new TKarvonaSkyBox(nullptr); });
  EXPECT_EQ(sky->Scale().Point(), TPoint3D(1, -1, 1));
  // Made without an owner, so the test has to free it.
  sky->Free();
}

// The sky's material source freed on its own: the sky box reads no freed
// memory; its material settings say what went, the rest still works.
TEST_F(SkyBox, AFreedMaterialSourceIsReportedNotRead)
{
  Sky->MaterialSourceOfSky().Free();
  // This getter answers null, while the calls below that need the source raise an error.
  EXPECT_EQ(Sky->GetMaterialSource(), nullptr);
  const std::string gone = "TKarvonaSkyBox: the sky's material source was freed";
  EXPECT_EQ(MessageOf([&] { (void)Sky->MaterialSourceOfSky(); }), gone);
  EXPECT_EQ(MessageOf([&] { Sky->SetAllowFog(true); }), gone);
  EXPECT_EQ(MessageOf([&] { Sky->SetMode(TKarvonaSkyBoxMode::Blank); }), gone);
  EXPECT_EQ(MessageOf([&] { (void)Sky->GetConfiguration(); }), gone);
  // The size belongs to the node and not to its material, so it can still be set.
  Sky->SetWidth(100);
  EXPECT_EQ(Sky->Width(), 100);
}

TEST_F(SkyBox, SetTextureTakesOnlySquarePowerOfTwoBitmaps)
{
  // 1 counts as a power of two (2^0), so a single pixel is accepted.
  for (int side : {1, 256, 1024})
  {
    TBitmap bitmap(side, side);
    bitmap.Clear(0xFF102030);
    Sky->SetTexture(TKarvonaCubeMapFace::NegativeZ, bitmap);
    EXPECT_EQ(Sky->FrontSide().Width(), side);
  }
  // Each pair breaks the rule in another way: 300 is no power of two, 256 x 128 is not square, and
  // 0 x 0 is empty.
  for (auto [w, h] : {std::pair{300, 300}, std::pair{256, 128}, std::pair{0, 0}})
  {
    TBitmap bitmap(w, h);
    EXPECT_EQ(MessageOf([&] { Sky->SetFrontSide(bitmap); }), SizeError) << w << " x " << h;
    // Still the 1024 of the last accepted bitmap: a refused one leaves the face as it was.
    EXPECT_EQ(Sky->FrontSide().Width(), 1024);
  }
  TBitmap top(2, 2);
  top.Clear(0xFF00FF00);
  Sky->SetTopSide(top);
  EXPECT_EQ(Pixel(Sky->GetTexture(TKarvonaCubeMapFace::PositiveY), 1, 1), 0xFF00FF00u);
}

TEST_F(SkyBox, LoadCubeMapFacesFromPathReadsNegzFirstAndPosxLast)
{
  const std::string dir = testing::TempDir() + "skybox_faces/";
  std::filesystem::create_directories(dir);
  const char* words[6] = {"negz", "posz", "posy", "negy", "negx", "posx"};
  // Pairs with words by index, in the order the files are read.
  const TKarvonaCubeMapFace faces[6] = {TKarvonaCubeMapFace::NegativeZ, TKarvonaCubeMapFace::PositiveZ,
                                        TKarvonaCubeMapFace::PositiveY, TKarvonaCubeMapFace::NegativeY,
                                        TKarvonaCubeMapFace::NegativeX, TKarvonaCubeMapFace::PositiveX};
  for (int i = 0; i < 6; ++i)
  {
    TBitmap bitmap(4, 4);
    // The blue byte numbers the file, 10 for negz up to 60 for posx, so a face loaded from the
    // wrong file shows the wrong number.
    bitmap.Clear(0xFF000000u | static_cast<uint32_t>(10 * (i + 1)));
    bitmap.SaveToFile(dir + "sky_" + words[i] + ".png");
  }
  Sky->LoadCubeMapFacesFromPath(dir + "sky_", ".png");
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Pixel(Sky->GetTexture(faces[i]), 0, 0) & 0xFF, static_cast<uint32_t>(10 * (i + 1))) << words[i];

  // Without the last file the first five are read, then the error passes.
  std::filesystem::remove(dir + "sky_posx.png");
  // An 8 x 8 marker among 4 x 4 files: a face that still measures 8 after the failed load was not
  // written.
  TBitmap other(8, 8);
  other.Clear(0xFF0000FF);
  Sky->SetRightSide(other);
  EXPECT_THROW(Sky->LoadCubeMapFacesFromPath(dir + "sky_", ".png"), Exception);
  EXPECT_EQ(Sky->RightSide().Width(), 8);
  // Without the first nothing is read.
  std::filesystem::remove(dir + "sky_negz.png");
  // Now the marker sits on the face that is read first. The back keeps its 4 from the earlier
  // load, so it cannot show whether it was read again.
  Sky->SetFrontSide(other);
  EXPECT_THROW(Sky->LoadCubeMapFacesFromPath(dir + "sky_", ".png"), Exception);
  EXPECT_EQ(Sky->FrontSide().Width(), 8);
  EXPECT_EQ(Sky->BackSide().Width(), 4);
  std::filesystem::remove_all(dir);
}

// A game's change handler on a face frees the sky box while its faces
// load: the load reads no more of it, and the other sky boxes stay.
TEST_F(SkyBox, AFaceHandlerThatFreesTheSkyEndsTheLoadOfTheFaces)
{
  const std::string dir = testing::TempDir() + "skybox_freed_faces/";
  std::filesystem::create_directories(dir);
  for (const char* word : {"negz", "posz", "posy", "negy", "negx", "posx"})
  {
    TBitmap bitmap(4, 4);
    bitmap.Clear(0xFF0000FFu);
    bitmap.SaveToFile(dir + "sky_" + word + ".png");
  }
  // The first and the fourth face in load order, so the sky box goes once at the start and once
  // midway.
  for (TKarvonaCubeMapFace freedAt : {TKarvonaCubeMapFace::NegativeZ, TKarvonaCubeMapFace::NegativeY})
  {
    auto* sky = Make<TKarvonaSkyBox>("Freed");
    // Turns false when the sky box is freed, so the check below need not touch the freed object.
    const TGuarded<TKarvonaSkyBox> live(sky);
    sky->GetTexture(freedAt).OnChange = [sky](TBitmap&) { sky->Free(); };
    sky->LoadCubeMapFacesFromPath(dir + "sky_", ".png");
    EXPECT_FALSE(live);
  }
  EXPECT_TRUE(Sky->FrontSide().IsEmpty());
}

TEST_F(SkyBox, ComponentPropertiesWriteThroughTheClampingSetters)
{
  const TVector3D before = Sky->MieKCoefficient();
  // Only Y is clamped, from 2 to 1; the other three components must come back unchanged.
  Sky->SetMieKCoefficientY(2);
  EXPECT_EQ(Sky->MieKCoefficientY(), 1);
  EXPECT_EQ(Sky->MieKCoefficientX(), before.X);
  EXPECT_EQ(Sky->MieKCoefficientZ(), before.Z);
  EXPECT_EQ(Sky->MieKCoefficientW(), before.W);
  Sky->SetPrimariesB(-1);
  EXPECT_EQ(Sky->PrimariesB(), 1e-9f);
  EXPECT_FLOAT_EQ(Sky->PrimariesA(), 4.5e-7f);
  Sky->SetCrescentOfsY(0.25f);
  EXPECT_EQ(Sky->CrescentOfsX(), -0.5f);
  EXPECT_EQ(Sky->CrescentOfsY(), 0.25f);
  Sky->SetCloudIterations(20);
  EXPECT_EQ(Sky->CloudIterations(), 16);
  Sky->SetStarColor(0x80FF4000);
  EXPECT_EQ(Sky->StarColor(), 0x80FF4000u);
  // The green byte 0x40 is 64, stored as 64 / 255, about 0.251.
  EXPECT_FLOAT_EQ(Sky->GetConfiguration().StarColor.G, 64 / 255.0f);
  Sky->SetMode(TKarvonaSkyBoxMode::Blank);
  EXPECT_EQ(Sky->Mode(), TKarvonaSkyBoxMode::Blank);
  EXPECT_EQ(static_cast<TMeshDef*>(Sky->Def())->GetVertexSource()->Length(), 24);
}

TEST_F(SkyBox, StreamRoundTripRestoresEveryConfiguredFieldBitForBit)
{
  Sky->SetLuminance(1.2345678f);
  Sky->SetCrescentMoon(0.3f);
  // Leaves -0.3 in the record, a value SetCrescentMoon would clamp to 0. A load that went through
  // that setter would lose it.
  Sky->SetCrescent(false);
  Sky->SetPrimaries({1.1e-7f, 2.2e-7f, 3.3e-7f});
  Sky->SetNumMolecules(1.5e30f);
  Sky->SetCloudIterations(9);
  Sky->SetEmissive(0x11223344);
  Sky->SetAzimuth(-0.7f);
  const TSkyBoxShaderData saved = Sky->GetConfiguration();

  TMemoryStream stream;
  Sky->SaveToStream(stream);
  const std::string text = Text(stream);
  EXPECT_TRUE(text.starts_with("{\"Diffuse\":[")) << text;
  EXPECT_TRUE(text.ends_with(",\"CloudAmplitude\":4}")) << text;

  auto* other = Make<TKarvonaSkyBox>("Other");
  stream.SetPosition(0);
  other->LoadFromStream(stream);
  const TSkyBoxShaderData loaded = other->GetConfiguration();
  // The configured fields; per-draw fields are not part of it.
  TSkyBoxShaderData expected = TSkyBoxShaderData::Create(0);
  // Built from the defaults plus the saved JSON, so fields the JSON does not carry hold their
  // defaults in the expected record.
  expected.FromJSON(*saved.ToJSON());
  EXPECT_TRUE(SameBits(loaded, expected));
  EXPECT_EQ(loaded.CrescentMoon, -0.3f);
  EXPECT_EQ(loaded.NumMolecules, 1.5e30f);
  EXPECT_EQ(loaded.Luminance, 1.2345678f);
  EXPECT_EQ(loaded.CloudIterations, 9);
}

TEST_F(SkyBox, LoadFromStreamReadsFromThePositionAndRefusesWhatIsNotAnObject)
{
  TMemoryStream stream;
  const std::string prefix = "HEADER";
  stream.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
  const std::string body = R"({"Luminance":2.5,"Diffuse":[0.5]})";
  stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  // Position 6, just behind "HEADER"; a load that rewound the stream would meet text that is not
  // JSON.
  stream.SetPosition(static_cast<int64_t>(prefix.size()));
  Sky->LoadFromStream(stream);
  EXPECT_EQ(Sky->Luminance(), 2.5f);
  EXPECT_EQ(Sky->GetConfiguration().Diffuse.R, 0.5f);
  EXPECT_EQ(Sky->GetConfiguration().Diffuse.G, 1);

  const TSkyBoxShaderData before = Sky->GetConfiguration();
  // Malformed text, two valid JSON values that are not objects, and an empty stream.
  for (const std::string bad : {"not json", "[1,2]", "\"text\"", ""})
  {
    TMemoryStream input;
    input.WriteBuffer(bad.data(), static_cast<int64_t>(bad.size()));
    input.SetPosition(0);
    EXPECT_EQ(MessageOf([&] { Sky->LoadFromStream(input); }), "invalid sky box configuration - JSON object expected")
      << bad;
    // Luminance is 2.5 here, not its default, so a refused load that reset the record would be
    // noticed too.
    const TSkyBoxShaderData after = Sky->GetConfiguration();
    EXPECT_TRUE(SameBits(after, before)) << bad;
  }

  // The JSON object form: {} gives the defaults.
  TJSONObject empty;
  // Loading replaces and does not merge: the 2.5 from above must return to the default.
  Sky->FromJSON(empty);
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  const TSkyBoxShaderData now = Sky->GetConfiguration();
  // Compares the bytes from Diffuse up to FogMode and leaves out what follows. A configured field
  // moved behind FogMode would escape this check.
  EXPECT_EQ(std::memcmp(&now.Diffuse, &defaults.Diffuse, offsetof(TSkyBoxShaderData, FogMode) -
                                                             offsetof(TSkyBoxShaderData, Diffuse)),
            0);
}

TEST_F(SkyBox, SaveToFileAndLoadFromFile)
{
  const std::string path = testing::TempDir() + "skybox_configuration.json";
  Sky->SetTurbidity(12.5f);
  Sky->SaveToFile(path);
  auto* other = Make<TKarvonaSkyBox>("Other");
  other->LoadFromFile(path);
  EXPECT_EQ(other->Turbidity(), 12.5f);
  std::remove(path.c_str());
}
} // namespace
