// Every reference a viewport, a pass or a pass material source keeps to a
// component it does not own: set it, free the target by each path (Free,
// its owner freed, moved to another owner and freed there, another
// reference between the same two dropped first), then use the holder as a
// game does (a timer frame, a pick). The reference reads nil and nothing
// freed is touched (checked under the sanitizers).
#include "tests/rendering/PassTestSupport.h"
#include "tests/rendering/RenderingTestSupport.h"
#include "tests/support/FreeWays.h"

#include "lib/rendering/Karvona.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Karvona.Controller.Passes.EmissiveBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.Environment.h"
#include "lib/rendering/Karvona.Controller.Passes.FXAA.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Karvona.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Karvona.Controller.Passes.Reflection.h"
#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Karvona.Controller.Passes.Voxelize.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Cube.h"
#include "lib/scene/Karvona.Light.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{
class TPlainSource : public TKarvonaRenderPassMaterialSource
{
public:
  using TKarvonaRenderPassMaterialSource::TKarvonaRenderPassMaterialSource;
  void UpdateInputTexture(TObject*) override {}

protected:
  TMaterial* CreateMaterial() override { return nullptr; }
};

class GuardedReferences : public RenderingTest
{
public:
  using RenderingTest::Form;

  void Build()
  {
    Form.reset(new TForm(nullptr));
    View = MakeViewport();
    Box = new TComponent(Form.get());
    auto* cube = new TKarvonaCube(Form.get());
    cube->SetHitTest(true);
    cube->SetParent(View);
    Holder = nullptr;
  }

  // A pass of kind T on the viewport, owned by the form.
  template <class T>
  T* Pass(const std::string& id)
  {
    auto* pass = TKarvonaRenderPassController::Create<T>(Form.get(), id);
    pass->SetViewport(View);
    Holder = pass;
    return pass;
  }
  // A target owned by Box: a 3D control of kind T parented to the viewport.
  template <class T>
  T* Target()
  {
    auto* target = new T(Box);
    target->SetParent(View);
    return target;
  }
  template <class T>
  T* PassTarget()
  {
    return TKarvonaRenderPassController::Create<T>(Box, "Target");
  }

  void UseAsAGameDoes()
  {
    View->DoFrameTimer(nullptr);
    View->RayCastIntersect({16, 16});
    View->ObjectAtPoint3D(View->LocalToScreen({16, 16}));
  }

  TKarvonaViewport* View = nullptr;
  TComponent* Box = nullptr;
  // The component holding the reference.
  TComponent* Holder = nullptr;
};

struct Reference
{
  const char* name;
  // Makes the holder and the target, sets the reference, answers the target.
  std::function<TComponent*(GuardedReferences&)> set;
  std::function<TComponent*(GuardedReferences&)> read;
};

template <class T>
T* As(TComponent* holder)
{
  return static_cast<T*>(holder);
}

const Reference References[] = {
  {"viewport camera",
   [](GuardedReferences& t) {
     t.Holder = t.View;
     auto* camera = t.Target<TCamera>();
     t.View->SetCamera(camera);
     t.View->SetUsingDesignCamera(false);
     return camera;
   },
   [](GuardedReferences& t) -> TComponent* { return t.View->GetCamera(); }},
  {"viewport design camera",
   [](GuardedReferences& t) -> TComponent* {
     t.Holder = t.View;
     return t.View->GetDesignCamera();
   },
   [](GuardedReferences& t) -> TComponent* { return t.View->GetDesignCamera(); }},
  {"viewport design camera controller",
   [](GuardedReferences& t) -> TComponent* {
     t.Holder = t.View;
     return t.View->GetDesignCameraController();
   },
   [](GuardedReferences& t) -> TComponent* { return t.View->GetDesignCameraController(); }},
  {"pass viewport",
   [](GuardedReferences& t) -> TComponent* {
     auto* pass = t.Pass<TKarvonaRenderPassReflection>("P");
     auto* other = new TKarvonaViewport(t.Box);
     pass->SetViewport(other);
     return other;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassController>(t.Holder)->Viewport(); }},
  {"pass shader",
   [](GuardedReferences& t) -> TComponent* {
     auto* pass = t.Pass<TKarvonaRenderPassReflection>("P");
     auto* source = new TPlainSource(pass);
     t.Box->InsertComponent(source);
     pass->SetShader(source);
     return source;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassController>(t.Holder)->PassShader(); }},
  {"source input pass",
   [](GuardedReferences& t) -> TComponent* {
     auto* pass = t.Pass<TKarvonaRenderPassGlobalIllumBlur>("P");
     auto* input = t.PassTarget<TKarvonaRenderPassReflection>();
     pass->PassShader()->SetInputPass(input);
     return input;
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassController>(t.Holder)->PassShader()->InputPass();
   }},
  {"source owner pass",
   [](GuardedReferences& t) -> TComponent* {
     auto* pass = t.Pass<TKarvonaRenderPassGlobalIllumBlur>("P");
     auto* owner = t.PassTarget<TKarvonaRenderPassReflection>();
     pass->PassShader()->SetOwnerPass(owner);
     return owner;
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassController>(t.Holder)->PassShader()->OwnerPass();
   }},
  {"mirror camera",
   [](GuardedReferences& t) -> TComponent* {
     auto* camera = t.Target<TCamera>();
     t.Pass<TKarvonaRenderPassReflection>("P")->SetCamera(camera);
     return camera;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassReflection>(t.Holder)->Camera(); }},
  {"mirror target",
   [](GuardedReferences& t) -> TComponent* {
     auto* target = t.Target<TKarvonaCube>();
     t.Pass<TKarvonaRenderPassReflection>("P")->SetTarget(target);
     return target;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassReflection>(t.Holder)->Target(); }},
  {"environment target",
   [](GuardedReferences& t) -> TComponent* {
     auto* target = t.Target<TKarvonaCube>();
     t.Pass<TKarvonaRenderPassEnvironment>("P")->SetTarget(target);
     return target;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassEnvironment>(t.Holder)->Target(); }},
  {"environment camera",
   [](GuardedReferences& t) -> TComponent* {
     return t.Pass<TKarvonaRenderPassEnvironment>("P")->Camera();
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassEnvironment>(t.Holder)->Camera(); }},
  {"environment light",
   [](GuardedReferences& t) -> TComponent* {
     return t.Pass<TKarvonaRenderPassEnvironment>("P")->EmbeddedLight();
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassEnvironment>(t.Holder)->EmbeddedLight();
   }},
  {"global illumination voxel geometry",
   [](GuardedReferences& t) -> TComponent* {
     auto* voxels = t.PassTarget<TKarvonaRenderPassVoxelize>();
     t.Pass<TKarvonaRenderPassGlobalIllum>("P")->SetVoxelGeometry(voxels);
     return voxels;
   },
   [](GuardedReferences& t) -> TComponent* { return As<TKarvonaRenderPassGlobalIllum>(t.Holder)->VoxelGeometry(); }},
  {"illumination blur's pass",
   [](GuardedReferences& t) -> TComponent* {
     auto* illum = t.PassTarget<TKarvonaRenderPassReflection>();
     t.Pass<TKarvonaRenderPassGlobalIllumBlur>("P")->SetGlobalIllumPass(illum);
     return illum;
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassGlobalIllumBlur>(t.Holder)->GetGlobalIllumPass();
   }},
  {"composite's illumination pass",
   [](GuardedReferences& t) -> TComponent* {
     auto* illum = t.PassTarget<TKarvonaRenderPassReflection>();
     auto* composite = TKarvonaRenderPassController::Create<TKarvonaRenderPassDeferredComposite>(t.Form.get(), "P");
     t.Holder = composite;
     composite->SetGlobalIllumPass(illum);
     return illum;
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassDeferredComposite>(t.Holder)->GlobalIllumPass();
   }},
  {"shadow pass light",
   [](GuardedReferences& t) -> TComponent* {
     auto* light = t.Target<TKarvonaLight>();
     SetShadowPassLight(*t.Pass<TKarvonaRenderPassSMStoreDepth>("P"), light);
     return light;
   },
   [](GuardedReferences& t) -> TComponent* {
     return ShadowPassLight(*As<TKarvonaRenderPassController>(t.Holder));
   }},
  {"pass allowed control",
   [](GuardedReferences& t) -> TComponent* {
     auto* control = t.Target<TKarvonaCube>();
     t.Pass<TKarvonaRenderPassReflection>("P")->AllowControl(control);
     return control;
   },
   [](GuardedReferences& t) -> TComponent* {
     return As<TKarvonaRenderPassController>(t.Holder)->AllowedControls().Item(0).Control();
   }},
};

struct TPath
{
  std::string name;
  std::function<void(GuardedReferences&, TComponent* target)> free;
  // Not for targets owned by the holder or its viewport.
  bool byOwner;
};
// After each way of tests/support/FreeWays.h (Free, delete, an owning pointer).
const TPath OtherPaths[] = {
  {"its owner freed", [](GuardedReferences&, TComponent* target) { target->Owner()->Free(); }, true},
  {"moved to another owner, then freed",
   [](GuardedReferences&, TComponent* target) {
     TObjectPtr<TComponent> other(new TComponent(nullptr));
     other->InsertComponent(target);
   },
   false},
  {"another reference between the two dropped first",
   [](GuardedReferences& t, TComponent* target) {
     t.Holder->FreeNotification(target);
     t.Holder->RemoveFreeNotification(target);
     target->Free();
   },
   false},
};
} // namespace

TEST_F(GuardedReferences, EveryReferenceReadsNilOnceItsTargetGoesByEachPath)
{
  std::vector<TPath> Paths;
  for (const TFreeWay& way : FreeWays())
    Paths.push_back({way.Name, [way](GuardedReferences&, TComponent* target) { way.Free(target); }, false});
  Paths.insert(Paths.end(), std::begin(OtherPaths), std::end(OtherPaths));
  for (const Reference& reference : References)
    for (const auto& path : Paths)
    {
      SCOPED_TRACE(std::string(reference.name) + ", " + path.name);
      Build();
      TComponent* target = reference.set(*this);
      ASSERT_NE(target, nullptr);
      ASSERT_EQ(reference.read(*this), target);
      // Freeing the holder, the viewport or the form is no path to the target.
      const bool ownedHere = target->Owner() == Holder || target->Owner() == View || target->Owner() == Form.get();
      if (path.byOwner && ownedHere)
        continue;
      path.free(*this, target);
      EXPECT_EQ(reference.read(*this), nullptr);
      UseAsAGameDoes();
    }
}


// Two ways a component the viewport watches used to stay in its render list
// once freed, because another reference between the two was dropped: the
// pick after the free reads only live controls.
TEST_F(GuardedReferences, APickAfterAFreeReachesOnlyLiveControls)
{
  const struct
  {
    const char* steps;
    std::function<TComponent*(GuardedReferences&)> freed;
  } rows[] = {
    {"the camera switched, then the first camera freed",
     [](GuardedReferences& t) -> TComponent* {
       auto* first = t.Target<TCamera>();
       auto* second = t.Target<TCamera>();
       t.View->SetCamera(first);
       t.View->SetUsingDesignCamera(false);
       t.View->SetCamera(second);
       first->Free();
       return first;
     }},
    {"a camera controller unhooked from the viewport, then freed",
     [](GuardedReferences& t) -> TComponent* {
       auto* controller = t.Target<TKarvonaSmoothCameraController>();
       controller->SetViewport(t.View);
       controller->SetViewport(nullptr);
       controller->Free();
       return controller;
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.steps);
    Build();
    Form->PaintRects();
    const TComponent* freed = row.freed(*this);
    for (TControl3D* item : View->RenderingList())
      EXPECT_NE(static_cast<const TComponent*>(item), freed);
    UseAsAGameDoes();
  }
}

// Moving a control to another owner is no free: the viewport keeps it in
// its render list, and a pick before the next frame still finds it.
TEST_F(GuardedReferences, AControlMovedToAnotherOwnerStaysInTheScene)
{
  Build();
  auto* cube = Target<TKarvonaCube>();
  cube->SetHitTest(true);
  cube->OnMouseMove = [](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D&) {};
  Form->PaintRects();
  const TPointF centre = View->WorldToScreen(cube->AbsolutePosition());
  ASSERT_EQ(View->RayCastIntersect(centre), cube);
  TObjectPtr<TComponent> other(new TComponent(nullptr));
  other->InsertComponent(cube);
  EXPECT_EQ(View->RayCastIntersect(centre), cube);
}

// The textures a pass holds and does not own: another pass's output, or an
// image handed in from it. The feeding pass is freed, resized or given
// another renderer; the holder then draws its next frame. Each reference
// reads nil or the feeder's output as it is now, and nothing freed is read.
namespace
{
struct TextureReference
{
  const char* name;
  // Makes the holder (t.Holder) fed by feeder.
  std::function<void(GuardedReferences&, TKarvonaRenderPassController* feeder)> set;
  // Every texture reference the holder keeps.
  std::function<std::vector<TTexture*>(GuardedReferences&)> read;
  // Whether the holder knows the feeding pass, so takes its new output;
  // one handed only a texture is left without input once it goes.
  bool follows;
};

template <class T>
std::vector<TTexture*> FXAATextures(GuardedReferences& t)
{
  auto* fxaa = As<T>(t.Holder);
  return {fxaa->FXAAMaterial().InputTexture(), fxaa->BaseTexture()};
}

std::vector<TTexture*> BlurTextures(GuardedReferences& t)
{
  auto* blur = As<TKarvonaRenderPassBlur>(t.Holder);
  return {blur->BlurMaterial().InputTexture(), blur->BaseTexture()};
}

const TextureReference TextureReferences[] = {
  {"fxaa input pass",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     t.Pass<TKarvonaRenderPassFXAA>("P")->SetInputPass(feeder);
   },
   FXAATextures<TKarvonaRenderPassFXAA>, true},
  {"fxaa composite input from another pass",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     t.Pass<TKarvonaRenderPassFXAA>("P")->SetCompositeInputTexture(feeder->GetOutputTexture());
   },
   FXAATextures<TKarvonaRenderPassFXAA>, false},
  {"blur input pass",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     t.Pass<TKarvonaRenderPassBlur>("P")->PassShader()->SetInputPass(feeder);
   },
   BlurTextures, true},
  {"blur texture handed in",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     t.Pass<TKarvonaRenderPassBlur>("P")->BlurMaterial().SetInputTexture(feeder->GetOutputTexture());
   },
   BlurTextures, false},
  {"illumination blur's pass output",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     t.Pass<TKarvonaRenderPassGlobalIllumBlur>("P")->SetGlobalIllumPass(feeder);
   },
   BlurTextures, true},
  // A game's own illumination pass, handed another pass's images.
  {"global illumination's position and normals handed in",
   [](GuardedReferences& t, TKarvonaRenderPassController* feeder) {
     auto* pass = t.Pass<TKarvonaRenderPassGlobalIllum>("P");
     pass->SetPosition(feeder->GetOutputTexture());
     pass->SetNormals(feeder->GetOutputTexture());
   },
   [](GuardedReferences& t) -> std::vector<TTexture*> {
     auto* pass = As<TKarvonaRenderPassGlobalIllum>(t.Holder);
     return {pass->Position(), pass->Normals()};
   },
   false},
};

const struct
{
  const char* name;
  std::function<void(GuardedReferences&, TKarvonaRenderPassController* feeder)> change;
  bool frees;
} FeederChanges[] = {
  {"Free", [](GuardedReferences&, TKarvonaRenderPassController* feeder) { feeder->Free(); }, true},
  {"its owner freed", [](GuardedReferences&, TKarvonaRenderPassController* feeder) { feeder->Owner()->Free(); },
   true},
  {"moved to another owner, then freed",
   [](GuardedReferences&, TKarvonaRenderPassController* feeder) {
     TObjectPtr<TComponent> other(new TComponent(nullptr));
     other->InsertComponent(feeder);
   },
   true},
  {"resized", [](GuardedReferences&, TKarvonaRenderPassController* feeder) { feeder->SetViewportSize({24, 20}); },
   false},
  {"a renderer change",
   [](GuardedReferences&, TKarvonaRenderPassController* feeder) {
     feeder->SetRendererType(TRendererType::LegacyRenderer);
   },
   false},
};
} // namespace

TEST_F(GuardedReferences, APassOutputHeldElsewhereFollowsItsFeederOrReadsNil)
{
  for (const TextureReference& reference : TextureReferences)
    for (const auto& change : FeederChanges)
    {
      SCOPED_TRACE(std::string(reference.name) + ", " + change.name);
      Build();
      auto* feeder = PassTarget<TKarvonaRenderPassFXAA>();
      feeder->SetViewport(View);
      ASSERT_NE(feeder->GetOutputTexture(), nullptr);
      reference.set(*this, feeder);
      auto* holder = As<TKarvonaRenderPassController>(Holder);
      RunPass(*holder);
      const std::vector<TTexture*> held = reference.read(*this);
      EXPECT_NE(std::find(held.begin(), held.end(), feeder->GetOutputTexture()), held.end());
      const TGuarded<TTexture> before(feeder->GetOutputTexture());
      change.change(*this, feeder);
      ASSERT_EQ(before.Get(), nullptr) << "the feeder's output is replaced";
      TTexture* now = change.frees ? nullptr : feeder->GetOutputTexture();
      // The next frame: a holder left without input says so, as one never
      // given any; nothing else may go wrong.
      try
      {
        RunPass(*holder);
      }
      catch (const Exception& e)
      {
        EXPECT_TRUE(change.frees || !reference.follows) << e.Message();
        EXPECT_NE(e.Message().find("input texture empty"), std::string::npos) << e.Message();
      }
      for (TTexture* texture : reference.read(*this))
        EXPECT_TRUE(texture == nullptr || texture == now || texture == RendererCompositeTexture(holder->Renderer()));
    }
}

// The environment pass's cube map is its renderer's composite texture: a
// new map size, a renderer change or a renderer freed for want of a
// viewport replaces or frees it, and the output read afterwards is the one
// the renderer has now.
TEST_F(GuardedReferences, AnEnvironmentOutputIsTheCubeMapOfItsRendererNow)
{
  const struct
  {
    const char* name;
    std::function<void(GuardedReferences&, TKarvonaRenderPassEnvironment&)> change;
  } rows[] = {
    {"a new map size", [](GuardedReferences&, TKarvonaRenderPassEnvironment& p) { p.SetMapSize(64); }},
    {"a renderer change",
     [](GuardedReferences&, TKarvonaRenderPassEnvironment& p) { p.SetRendererType(TRendererType::LegacyRenderer); }},
    {"the viewport unset, then a renderer change",
     [](GuardedReferences&, TKarvonaRenderPassEnvironment& p) {
       p.SetViewport(nullptr);
       p.SetRendererType(TRendererType::LegacyRenderer);
     }},
    {"the viewport freed, then a renderer change",
     [](GuardedReferences& t, TKarvonaRenderPassEnvironment& p) {
       t.View->Free();
       t.View = nullptr;
       p.SetRendererType(TRendererType::ForwardRenderer);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    Build();
    auto* pass = Pass<TKarvonaRenderPassEnvironment>("P");
    Form->PaintRects();
    const TGuarded<TTexture> before(pass->GetOutputTexture());
    ASSERT_NE(before.Get(), nullptr);
    row.change(*this, *pass);
    ASSERT_EQ(before.Get(), nullptr) << "the cube map is replaced";
    EXPECT_EQ(pass->GetOutputTexture(), RendererCompositeTexture(pass->Renderer()));
    Form->PaintRects();
    EXPECT_EQ(pass->GetOutputTexture(), RendererCompositeTexture(pass->Renderer()));
  }
}

// A forward-rendered viewport resized between frames: its renderer makes
// new images and new internal passes (a reference to an old one reads nil),
// and the passes (the composite's smoothing, its emissive blur and global
// illumination) draw from the new images.
TEST_F(GuardedReferences, AResizedForwardViewportDrawsFromItsNewImages)
{
  Build();
  View->SetRendererType(TRendererType::ForwardRenderer);
  auto* renderer = dynamic_cast<TCompositeRenderer*>(View->MainPassRenderer());
  ASSERT_NE(renderer, nullptr);
  renderer->SetEmissiveBlur(2);
  renderer->SetGlobalIllumDetail(1);
  Form->PaintRects();
  const TGuarded<TKarvonaRenderPassController> fxaa(renderer->InternalController(TCompositeInternalPass::FXAA));
  ASSERT_NE(fxaa.Get(), nullptr);
  const TGuarded<TTexture> before(static_cast<TKarvonaRenderPassFXAA*>(fxaa.Get())->BaseTexture());
  ASSERT_NE(before.Get(), nullptr);
  Form->SetClientSize(48, 40);
  EXPECT_EQ(fxaa.Get(), nullptr) << "the resize makes new internal passes";
  Form->PaintRects();
  ASSERT_EQ(before.Get(), nullptr) << "the composite image is replaced";
  Form->PaintRects();
  auto* now = dynamic_cast<TKarvonaRenderPassFXAA*>(renderer->InternalController(TCompositeInternalPass::FXAA));
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->BaseTexture(), renderer->DeferredCompositeCtrl()->GetOutputTexture());
  auto* blur = dynamic_cast<TKarvonaRenderPassEmissiveBlur*>(renderer->EmissiveBlurCtrl());
  ASSERT_NE(blur, nullptr);
  EXPECT_EQ(blur->GetEmissiveTexture(), renderer->EmissiveTexture());
  auto* illum = dynamic_cast<TKarvonaRenderPassGlobalIllum*>(renderer->GlobalIllumCtrl());
  ASSERT_NE(illum, nullptr);
  EXPECT_EQ(illum->Position(), renderer->PositionTexture());
  EXPECT_EQ(illum->Normals(), renderer->NormalsTexture());
  EXPECT_EQ(RendererCompositeTexture(renderer)->Width(), 48);
}
