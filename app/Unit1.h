// Unit1: the demo's main form. FormCreate builds the whole scene in code: a
// wooden floor, a camera looking at a dummy, one point light, the imported
// running character and 16 running copies of it on a 4 x 4 grid.
#pragma once

#include "platform/fmx/Forms.h"

#include <memory>
#include <string>
#include <vector>

class TDummy;
class TKarvonaAssetsManager;
class TKarvonaAssetsPackage;
class TKarvonaCamera;
class TKarvonaLambertMaterialSource;
class TKarvonaLight;
class TKarvonaModel;
class TKarvonaPlane;
class TKarvonaViewport;

class TForm1 : public TForm
{
  KARVONA_CLASS(TForm1, TForm, "Unit1.TForm1")

public:
  // The form's stored settings: caption "Form1", client 640 x 480, the two
  // handlers. The scene comes with OnCreate.
  explicit TForm1(TComponent* owner);
  ~TForm1() override;

  void FormCreate(TObject* sender);
  void FormDestroy(TObject* sender);

  // The folder the assets are read from: the executable's folder plus
  // "assets/".
  static std::string AssetFolder();

  TKarvonaViewport* Viewport() const { return FViewport; }
  TKarvonaCamera* Camera() const { return FCamera; }
  TKarvonaLight* Light() const { return FLight; }
  TKarvonaAssetsManager* AssetsManager() const { return FAssetsManager.get(); }
  TDummy* Target() const { return FTarget; }
  TKarvonaLambertMaterialSource* FloorMat() const { return FFloorMat; }
  TKarvonaLambertMaterialSource* Material() const { return FMaterial; }
  TKarvonaAssetsPackage* InMemoryPackage() const { return FInMemoryPackage; }
  // The copies in creation order, null after FormDestroy.
  const std::vector<TKarvonaModel*>* Characters() const { return FCharacters.get(); }
  TKarvonaPlane* Floor() const { return FFloor; }
  // The imported character the copies are made from.
  TKarvonaModel* Character() const { return FCharacter; }

private:
  TKarvonaViewport* FViewport = nullptr;
  TKarvonaCamera* FCamera = nullptr;
  TKarvonaLight* FLight = nullptr;
  std::unique_ptr<TKarvonaAssetsManager> FAssetsManager;
  TDummy* FTarget = nullptr;
  TKarvonaLambertMaterialSource* FFloorMat = nullptr;
  TKarvonaLambertMaterialSource* FMaterial = nullptr;
  TKarvonaAssetsPackage* FInMemoryPackage = nullptr; // owned by FAssetsManager
  // Does not own the copies: the viewport does.
  std::unique_ptr<std::vector<TKarvonaModel*>> FCharacters;
  TKarvonaPlane* FFloor = nullptr;
  TKarvonaModel* FCharacter = nullptr;
};

// Starts the current animation of the model's animation manager; a model
// without a manager or without a current animation is left as it is.
void StartCurrentAnimation(TKarvonaModel& model);
