// A textured COLLADA model loaded into an asset package: its image becomes a
// texture asset of the model asset and the model draws with it.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Scene.Registration.h"
#include "platform/fmx/Bitmap.h"
#include "tests/assets/ZipTestSupport.h"
#include "tests/platform/fmx/FakeContext3D.h"
#include "tests/support/EngineQuadHarness.h"

#include <fstream>

namespace
{
// A quad over the whole target facing +z, one image, and a Lambert effect
// whose diffuse is the image through a sampler and its surface.
const char* const kTexturedQuad = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_images><image id="tex"><init_from>tex.png</init_from></image></library_images>
<library_effects><effect id="fx"><profile_COMMON>
  <newparam sid="surf"><surface type="2D"><init_from>tex</init_from></surface></newparam>
  <newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
  <technique sid="common"><lambert>
    <emission><color>0 0 0 1</color></emission><ambient><color>0 0 0 1</color></ambient>
    <diffuse><texture texture="samp" texcoord="UV"/></diffuse>
  </lambert></technique>
</profile_COMMON></effect></library_effects>
<library_materials><material id="mat"><instance_effect url="#fx"/></material></library_materials>
<library_geometries><geometry id="quad"><mesh>
  <source id="pos"><float_array id="pos-a" count="12">-1 -1 0 1 -1 0 1 1 0 -1 1 0</float_array>
    <technique_common><accessor source="#pos-a" count="4" stride="3"><param name="X" type="float"/>
    <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
  <source id="nrm"><float_array id="nrm-a" count="3">0 0 1</float_array>
    <technique_common><accessor source="#nrm-a" count="1" stride="3"><param name="X" type="float"/>
    <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
  <source id="uv"><float_array id="uv-a" count="8">0 0 1 0 1 1 0 1</float_array>
    <technique_common><accessor source="#uv-a" count="4" stride="2"><param name="S" type="float"/>
    <param name="T" type="float"/></accessor></technique_common></source>
  <vertices id="vtx"><input semantic="POSITION" source="#pos"/></vertices>
  <triangles material="quadMat" count="2">
    <input semantic="VERTEX" source="#vtx" offset="0"/><input semantic="NORMAL" source="#nrm" offset="1"/>
    <input semantic="TEXCOORD" source="#uv" offset="2" set="0"/>
    <p>0 0 0 1 0 1 2 0 2 0 0 0 2 0 2 3 0 3</p>
  </triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="scene"><node id="quadNode">
  <instance_geometry url="#quad"><bind_material><technique_common>
    <instance_material symbol="quadMat" target="#mat"/>
  </technique_common></bind_material></instance_geometry>
</node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";

// A colour no material default gives: straight BGRA 0xAARRGGBB.
constexpr TAlphaColor kTextureColour = 0xFF28A0C8;

class DAETexturedModelGL : public EngineTarget
{
protected:
  // The base target comes up first, then the format and scene classes are registered, and last the
  // two input files are written, so the test body can load at once.
  void SetUp() override
  {
    EngineTarget::SetUp();
    RegisterKarvonaFormats();
    RegisterSceneClasses();
    // The stream is a temporary, destroyed at the end of this statement, so the document is
    // flushed and closed before the test reads it.
    std::ofstream(FDir / "quad.dae") << kTexturedQuad;
    // One flat colour over the whole image makes the sampled result independent of filtering and
    // of which way up the texture lies. It is saved beside quad.dae because the document names it
    // by the relative path tex.png.
    TBitmap image(4, 4);
    image.Clear(kTextureColour);
    image.SaveToFile(FDir / "tex.png");
  }
  void TearDown() override
  {
    // The root is the owner handed to the loader, so it is released while the scene classes are
    // still registered and the base target still stands. Left to the member destructors, it would
    // go after both had been taken down.
    FRoot.reset();
    UnregisterSceneClasses();
    EngineTarget::TearDown();
  }

  // Members are destroyed in reverse order, so the manager goes before the folder that holds the
  // files it loaded from.
  ziptest::TempFolder FDir;
  TKarvonaAssetsManager FManager;
  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
};

TEST_F(DAETexturedModelGL, ItsImageIsATextureAssetOfTheModelAssetAndColoursTheDraw)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
  TKarvonaModel* model = nullptr;
  // The result is assigned inside the macro, so the variable has to be declared outside it; a
  // throw ends the test here with the pointer still null.
  ASSERT_NO_THROW(model = TKarvonaModel::LoadNewModelFromFile(FRoot.get(), package, FDir / "quad.dae", {}));
  ASSERT_NE(model, nullptr);

  // Index 0 is the group where the model asset is found. Index 1 is looked at twice below: inside
  // the model asset, where the texture must be, and in the package, where it must not be.
  TKarvonaAsset* modelAsset = package->GetGroup(0)->FindAssetByFilename("quad.dae", false);
  ASSERT_NE(modelAsset, nullptr);
  // The cast gives null both for a missing asset and for one of another type, so the single check
  // below covers the two cases.
  auto* texture = dynamic_cast<TKarvonaTextureAsset*>(modelAsset->GetSubGroup(1)->FindAssetByFilename("tex.png", false));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->OriginalFilename(), FDir / "tex.png");
  EXPECT_EQ(package->GetGroup(1)->Count(), 0) << "the model's own image stays under its asset";
  EXPECT_TRUE(package->GetArchive().FileExists(texture->GetArchivePath() + "/tex.png"));

  TFakeViewport viewport;
  // The viewport lives on the stack and borrows the fixture's context, while the model lives on
  // until TearDown. That is why the model is detached from it in the last line of the test.
  viewport.Context = FContext.get();
  model->SetNewViewport(&viewport);
  ASSERT_EQ(model->Meshes().size(), 1u);
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->Clear(ClearColour);
  EXPECT_NO_THROW(model->MeshAt(0)->RenderInternal());
  FContext->EndSceneRendering();
  // The texture colour 0xFF28A0C8 without its alpha is red 0x28, green 0xA0 and blue 0xC8. The
  // effect's emission and ambient are black, so this colour has to come through the diffuse
  // texture. The centre pixel lies on the diagonal the two triangles share.
  ExpectNear(PixelAt(ReadBack(), Size / 2, Size / 2), {0x28, 0xA0, 0xC8});
  model->SetNewViewport(nullptr);
}
} // namespace
