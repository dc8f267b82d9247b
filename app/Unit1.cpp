/*
 * Builds the demo scene when the form's OnCreate fires and keeps guarded references to its parts.
 * The order in FormCreate matters: the viewport comes first as owner of the scene, the in-memory
 * package before the model that loads into it, and the character with its material and run
 * animation before the copies made from it. Scene components go with their owner, while the asset
 * manager has none and is freed by the destructor.
 */
#include "app/Unit1.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Model.Animation.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Paths.h"

#include <cmath>

namespace
{
// After loading, the animations' vertex positions are cached frame by frame.
const TAnimationCachingFlags PositionCaching{TAnimationCachingFlag::VertexPosition};

void LoadTexture(TKarvonaLambertMaterialSource& source, const std::string& fileName)
{
  TBitmap bitmap;
  bitmap.LoadFromFile(fileName);
  source.SetTexture(&bitmap);
}

// The model and its first sub-mesh take the material; the other sub-meshes
// keep what the model and the duplication gave them. A model without
// sub-meshes raises the list's index error.
void ApplyCharacterMaterial(TKarvonaModel& model, TKarvonaLambertMaterialSource* material)
{
  model.SetMaterialSource(material);
  model.MeshAt(0)->SetMaterialSource(material);
}
} // namespace

void StartCurrentAnimation(TKarvonaModel& model)
{
  IKarvonaModelAnimationServices* services = ModelAnimationServices();
  TComponent* manager = model.AnimationManager();
  if (services == nullptr || manager == nullptr)
    return;
  const std::string current = services->CurrentAnimationId(*manager);
  if (!current.empty())
    services->PlayAnimation(*manager, current);
}

TForm1::TForm1(TComponent* owner) : TForm(owner)
{
  SetLeft(0);
  SetTop(0);
  SetCaption("Form1");
  SetClientSize(640, 480);
  SetFormFactor({320, 480, {TDeviceKind::Desktop}});
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
}

// The owned components (the whole scene) are freed before destruction, so
// the asset manager whose package the models use outlives them.
TForm1::~TForm1()
{
  if (TKarvonaAssetsManager* manager = FAssetsManager)
    manager->Free();
}

std::string TForm1::AssetFolder()
{
  // The outer call leaves the delimiter FormCreate relies on when it appends bare names such as
  // "wood.jpg".
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(ExtractFilePath(GetExecutablePath())) + "assets");
}

void TForm1::FormCreate(TObject*)
{
  const std::string assets = AssetFolder();

  FViewport = new TKarvonaViewport(this);
  FViewport->SetParent(this);

  FTarget = new TDummy(FViewport);
  FTarget->SetParent(FViewport);

  FCamera = new TKarvonaCamera(FViewport);
  // The camera hangs under the dummy it looks at, so its position is an offset from the dummy and
  // follows it.
  FCamera->SetParent(FTarget);
  FCamera->SetTarget(FTarget);
  FCamera->Position().SetPoint({0, -10, -35});

  FViewport->SetCamera(FCamera);
  // With the design camera in use the viewport would look through its own camera instead of
  // FCamera.
  FViewport->SetUsingDesignCamera(false);

  FLight = new TKarvonaLight(FViewport);
  FLight->SetParent(FViewport);
  FLight->Position().SetPoint({0, -100, -100});
  FLight->SetLightType(TLightType::Point);

  // The field does not free what it pointed to, so an earlier manager is freed before the field is
  // overwritten, should FormCreate run again.
  if (TKarvonaAssetsManager* previous = FAssetsManager)
    previous->Free();
  FAssetsManager = new TKarvonaAssetsManager();
  FInMemoryPackage = FAssetsManager->AddEmptyPackage("In-Memory");

  FFloorMat = new TKarvonaLambertMaterialSource(FViewport);
  FFloorMat->SetParent(FViewport);
  LoadTexture(*FFloorMat, assets + "wood.jpg");

  FFloor = new TKarvonaPlane(FViewport);
  FFloor->SetParent(FViewport);
  // The plane is made upright, in X and Y; a quarter turn around X lays it flat as the floor.
  FFloor->RotationAngle().SetX(90);
  FFloor->SetSize(100, 100, 1);
  FFloor->SetMaterialSource(FFloorMat);

  FMaterial = new TKarvonaLambertMaterialSource(FViewport);
  FMaterial->SetParent(FViewport);
  LoadTexture(*FMaterial, assets + "candycane.jpg");

  FCharacter = TKarvonaModel::LoadNewModelFromFile(FViewport, FInMemoryPackage, assets + "c.dae", PositionCaching);
  FCharacter->SetParent(FViewport);
  FCharacter->RotationAngle().SetX(180);
  ApplyCharacterMaterial(*FCharacter, FMaterial);
  // Added before StartCurrentAnimation asks the manager for its current animation.
  FCharacter->AddAnimationFromFile(assets + "c-run.dae", PositionCaching);
  StartCurrentAnimation(*FCharacter);

  FCharacters.clear();
  for (int i = 0; i < 16; ++i)
  {
    auto* copy = dynamic_cast<TKarvonaModel*>(FCharacter->Duplicate(FViewport, false));
    if (copy == nullptr)
      throw EInvalidCast("the copy of the character is not a model");
    copy->SetParent(FViewport);
    copy->RotationAngle().SetZ(180);
    ApplyCharacterMaterial(*copy, FMaterial);
    copy->SetName("Copy" + std::to_string(i + 1));
    // Columns come from i % 4 and rows from i / 4, 6 units apart, so both X and Z take the values
    // -12, -6, 0 and 6. Copy 7 (i = 6) has column 2 and row 1 and stands at X = 0, Z = -6.
    copy->Position().SetPoint(
      {float((i % 4) * 6 - 12), -5, float(std::floor(i / 4.0) * 6 - 12)});
    StartCurrentAnimation(*copy);
    FCharacters.push_back(copy);
  }
}

void TForm1::FormDestroy(TObject*)
{
  // Only the list is emptied here; the models belong to the viewport and are freed with it.
  FCharacters.clear();
}
