// Unit1: the demo's main form. FormCreate builds the whole scene in code: a
// wooden floor, a camera looking at a dummy, one point light, the imported
// running character and 16 running copies of it on a 4 x 4 grid.
#pragma once

#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/Lifetime.h"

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
  // The form's stored settings: at (0, 0), caption "Form1", client 640 x
  // 480, laid out for a 320 x 480 desktop, the two handlers. The scene comes with OnCreate.
  explicit TForm1(TComponent* owner);
  ~TForm1() override;

  void FormCreate(TObject* sender);
  void FormDestroy(TObject* sender);

  // The folder the assets are read from: the executable's folder plus
  // "assets/".
  static std::string AssetFolder();

  // Each part answers nil once it went (freed by the game, a handler or its
  // owner), and the form touches nothing of it after.
  TKarvonaViewport* Viewport() const { return FViewport; }
  TKarvonaCamera* Camera() const { return FCamera; }
  TKarvonaLight* Light() const { return FLight; }
  TKarvonaAssetsManager* AssetsManager() const { return FAssetsManager; }
  TDummy* Target() const { return FTarget; }
  TKarvonaLambertMaterialSource* FloorMat() const { return FFloorMat; }
  TKarvonaLambertMaterialSource* Material() const { return FMaterial; }
  TKarvonaAssetsPackage* InMemoryPackage() const { return FInMemoryPackage; }
  // The copies in creation order, each nil once it went; none after
  // FormDestroy.
  std::vector<TKarvonaModel*> Characters() const { return {FCharacters.begin(), FCharacters.end()}; }
  TKarvonaPlane* Floor() const { return FFloor; }
  // The imported character the copies are made from.
  TKarvonaModel* Character() const { return FCharacter; }

private:
  TComponentRef<TKarvonaViewport> FViewport{this};
  TComponentRef<TKarvonaCamera> FCamera{this};
  TComponentRef<TKarvonaLight> FLight{this};
  // Owned: the form's end frees it unless it went before (by Free).
  TGuarded<TKarvonaAssetsManager> FAssetsManager;
  TComponentRef<TDummy> FTarget{this};
  TComponentRef<TKarvonaLambertMaterialSource> FFloorMat{this};
  TComponentRef<TKarvonaLambertMaterialSource> FMaterial{this};
  TGuarded<TKarvonaAssetsPackage> FInMemoryPackage; // owned by FAssetsManager
  // Owned by the viewport.
  std::vector<TGuarded<TKarvonaModel>> FCharacters;
  TComponentRef<TKarvonaPlane> FFloor{this};
  TComponentRef<TKarvonaModel> FCharacter{this};
};

// Starts the current animation of the model's animation manager; a model
// without a manager or without a current animation is left as it is.
void StartCurrentAnimation(TKarvonaModel& model);
