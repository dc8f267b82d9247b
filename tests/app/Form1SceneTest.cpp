// The scene FormCreate builds, checked on the window-less host.
#include "Form1TestSupport.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Model.Animation.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/Objects3D.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// Three separate EXPECTs, so a misplaced control reports each wrong coordinate, and its name tells
// which of the many controls it was.
void ExpectAt(TControl3D& control, float x, float y, float z)
{
  EXPECT_FLOAT_EQ(control.Position().X(), x) << control.Name();
  EXPECT_FLOAT_EQ(control.Position().Y(), y) << control.Name();
  EXPECT_FLOAT_EQ(control.Position().Z(), z) << control.Name();
}
} // namespace

class Form1Scene : public Form1Test
{
};

TEST_F(Form1Scene, FormSettingsAndCamera)
{
  EXPECT_EQ(Form->Caption(), "Form1");
  EXPECT_EQ(Form->ClientWidth(), 640);
  EXPECT_EQ(Form->ClientHeight(), 480);
  EXPECT_EQ(Form->Left(), 0);
  EXPECT_EQ(Form->Top(), 0);
  // The form factor's width of 320 is a value of its own and does not follow the client width of
  // 640.
  EXPECT_EQ(Form->FormFactor().Width, 320);
  EXPECT_EQ(Form->FormFactor().Height, 480);
  EXPECT_EQ(Form->FormFactor().Devices, TDeviceKinds{TDeviceKind::Desktop});
  EXPECT_EQ(Application.MainForm(), Form);
  EXPECT_EQ(Form->Viewport()->Parent(), Form);
  EXPECT_EQ(Form->Viewport()->Owner(), Form);

  TKarvonaCamera* camera = Form->Camera();
  // The target is both the camera's parent and the point it aims at.
  EXPECT_EQ(camera->Parent(), Form->Target());
  EXPECT_EQ(camera->Target(), Form->Target());
  EXPECT_EQ(Form->Target()->Parent(), Form->Viewport());
  ExpectAt(*camera, 0, -10, -35);
  EXPECT_EQ(Form->Viewport()->GetCamera(), camera);
  EXPECT_FALSE(Form->Viewport()->UsingDesignCamera());
}

TEST_F(Form1Scene, LightFloorAndMaterials)
{
  TKarvonaLight* light = Form->Light();
  EXPECT_EQ(light->LightType(), TLightType::Point);
  ExpectAt(*light, 0, -100, -100);

  TKarvonaPlane* floor = Form->Floor();
  EXPECT_EQ(floor->Parent(), Form->Viewport());
  EXPECT_FLOAT_EQ(floor->Width(), 100);
  EXPECT_FLOAT_EQ(floor->Height(), 100);
  EXPECT_FLOAT_EQ(floor->Depth(), 1);
  // A quarter turn about X lays the upright plane flat, so its height of 100 runs along Z as the
  // floor's length.
  EXPECT_FLOAT_EQ(floor->RotationAngle().X(), 90);
  EXPECT_EQ(floor->GetMaterialSource(), Form->FloorMat());

  for (TKarvonaLambertMaterialSource* source : {Form->FloorMat(), Form->Material()})
  {
    // Stops the test here on a missing texture, since the next lines dereference it.
    ASSERT_NE(source->GetTexture(), nullptr);
    EXPECT_EQ(source->GetTexture()->Width(), 512);
    EXPECT_EQ(source->GetTexture()->Height(), 512);
    EXPECT_EQ(source->Owner(), Form->Viewport());
  }
}

TEST_F(Form1Scene, CharacterAndCopies)
{
  TKarvonaModel* character = Form->Character();
  EXPECT_EQ(character->Parent(), Form->Viewport());
  // Half a turn about X negates Y and Z; the copies' half turn about Z, checked below, negates X
  // and Y instead. Both turn the model over in Y, but they leave it facing opposite ways along Z.
  EXPECT_FLOAT_EQ(character->RotationAngle().X(), 180);
  EXPECT_EQ(character->GetMaterialSource(), Form->Material());
  // The model and its first mesh each hold a material source, so both are checked.
  EXPECT_EQ(character->MeshAt(0)->GetMaterialSource(), Form->Material());

  const std::vector<TKarvonaModel*> copies = Form->Characters();
  // Must stop the test on a wrong count: the position checks below index up to 15.
  ASSERT_EQ(copies.size(), 16u);
  for (size_t i = 0; i < copies.size(); ++i)
  {
    TKarvonaModel& copy = *copies[i];
    // Names count from 1 and the list from 0, so copies[0] is Copy1 and copies[15] is Copy16.
    EXPECT_EQ(copy.Name(), "Copy" + std::to_string(i + 1));
    EXPECT_EQ(copy.Owner(), Form->Viewport());
    EXPECT_EQ(copy.Parent(), Form->Viewport());
    EXPECT_FLOAT_EQ(copy.RotationAngle().Z(), 180);
    EXPECT_EQ(copy.GetMaterialSource(), Form->Material());
    EXPECT_EQ(copy.MeshAt(0)->GetMaterialSource(), Form->Material());
  }
  // These four fit a 4 x 4 grid with a step of 6 from -12, X running fastest: index i stands at X
  // = -12 + 6 * (i % 4), Z = -12 + 6 * (i / 4). Index 3 ends the first row at (6, -12), index 4
  // starts the second at (-12, -6), and index 15 gives (6, 6).
  ExpectAt(*copies[0], -12, -5, -12);
  ExpectAt(*copies[3], 6, -5, -12);
  ExpectAt(*copies[4], -12, -5, -6);
  ExpectAt(*copies[15], 6, -5, 6);
}

TEST_F(Form1Scene, InMemoryPackageHoldsTheModel)
{
  TKarvonaAssetsPackage* package = Form->InMemoryPackage();
  ASSERT_EQ(Form->AssetsManager()->GetPackage("In-Memory"), package);
  bool found = false;
  // The search ends at the first hit; otherwise a later group without the file would set found
  // back to false.
  for (int i = 0; i < package->GroupCount() && !found; ++i)
    found = package->GetGroup(i)->FindAssetByFilename("c.dae", false) != nullptr;
  EXPECT_TRUE(found);
}

TEST_F(Form1Scene, EveryFigureRunsTheRunCycle)
{
  IKarvonaModelAnimationServices* services = ModelAnimationServices();
  ASSERT_NE(services, nullptr) << "the program installs the animation layer";
  for (TKarvonaModel* figure : Figures())
  {
    // Fatal because the next line dereferences the manager.
    ASSERT_NE(figure->AnimationManager(), nullptr) << figure->Name();
    EXPECT_EQ(services->CurrentAnimationId(*figure->AnimationManager()), "c-run.dae") << figure->Name();
  }
}

TEST_F(Form1Scene, FormDestroyFreesTheListButNoModel)
{
  // The handler is called directly, so the form and its viewport are still alive to be asked for
  // the models afterwards.
  Form->FormDestroy(Form);
  EXPECT_TRUE(Form->Characters().empty());
  // The viewport owns the copies, so emptying the form's list must leave them findable; the first
  // and last stand for the row.
  EXPECT_NE(Form->Viewport()->FindComponent("Copy1"), nullptr);
  EXPECT_NE(Form->Viewport()->FindComponent("Copy16"), nullptr);
}

// The program itself, started from a folder without assets/.
TEST(Form1Program, WithoutAssetsExitsOneNamingTheWood)
{
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("troupeview-noassets-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path exe = folder / "Troupeview";
  // The program runs from a copy because the path it must name, assets/wood.jpg, is expected
  // beneath the copy's own folder.
  fs::copy_file(TROUPEVIEW_EXE, exe, fs::copy_options::overwrite_existing);
  const fs::path err = folder / "stderr.txt";
  const std::string command = exe.string() + " --headless --frames 1 --output " + (folder / "x.png").string() +
                              " 2>" + err.string();
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  // Comes after stderr.txt has been read and before the ASSERT, which would return early and leave
  // the folder behind.
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.str().find((folder / "assets" / "wood.jpg").string()), std::string::npos) << text.str();
}
