// Every event the scene fires, times the moves a game makes from a handler
// (see tests/support/HandlerMoves.h): the smooth camera controller's modify
// hooks, stepped by its timer, and the viewport's mouse handlers that the
// controller chains behind its own; and the scene's indirect call-outs, each
// named by the function that goes on after it: a mesh's draw and its debug
// geometry, which apply a game's material, and every draw of the scene's
// helpers (normal lines, design box, camera body, controller cubes), which
// reaches a pass's OnApplyMaterial.
#include "tests/scene/MeshTestSupport.h"
#include "tests/scene/ModelTestSupport.h"
#include "tests/scene/PassFrameSupport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/HandlerMoves.h"
#include "tests/support/ManualClockScope.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Mesh.VertexGroup.h"
#include "lib/scene/Karvona.Segment.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Log.h"
#include "tests/support/QuietBehaviour.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace HandlerMoves;

// Stands in for the viewport class, which lives above the scene.
class TKarvonaViewport : public TControl
{
  KARVONA_CLASS(TKarvonaViewport, TControl, "Karvona.Viewport")

public:
  using TControl::TControl;
};

// A game's mesh whose override of a setter, a box or a ray test runs an act
// first, as a game's override may.
class TActingMesh : public TKarvonaMesh
{
public:
  using TKarvonaMesh::TKarvonaMesh;
  std::function<void()> Act;
  // The override that runs the act.
  std::string ActIn;
  void SetTwoSide(bool value) override
  {
    if (Acted("SetTwoSide"))
      TKarvonaMesh::SetTwoSide(value);
  }
  TBoundingBox GetBoundingBox() override
  {
    return Acted("GetBoundingBox") ? TKarvonaMesh::GetBoundingBox() : TBoundingBox();
  }
  TBoundingBox GetUnwrappedBoundingBox() override
  {
    return Acted("GetUnwrappedBoundingBox") ? TKarvonaMesh::GetUnwrappedBoundingBox() : TBoundingBox();
  }
  bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection,
                        TPoint3D& normal) override
  {
    return Acted("RayCastIntersect") && TKarvonaMesh::RayCastIntersect(rayPos, rayDir, intersection, normal);
  }

private:
  // Runs the act when it belongs to override; whether this mesh lives.
  bool Acted(const std::string& override)
  {
    const TGuarded<TActingMesh> self(this);
    // A copy: the act may free this mesh.
    if (const std::function<void()> act = Act; act && ActIn == override)
      act();
    return self.Get() != nullptr;
  }
};

class SceneHandlerMoves : public ::testing::Test
{
protected:
  void SetUp() override { RegisterClass(TKarvonaViewport::StaticClassInfo()); }
  void TearDown() override
  {
    FRoot.Reset();
    UnregisterClass(TKarvonaViewport::StaticClassInfo());
  }

  // A controller and its camera (the sibling) under one owner; the
  // controller's timer fires the hooks with impulses on every axis.
  TWorld ModifyWorld(bool before)
  {
    return StepWorld([before](TKarvonaSmoothCameraController& c, TCamera&, TMoveAction act) {
      (before ? c.OnBeforeModify : c.OnAfterModify) = [act](TObject*, TKarvonaSmoothCameraControlType, float&) {
        act();
      };
    });
  }

  // The same step, with the handler on what a step sets: the controller's
  // position, the camera's position (their OnChange, from DoTimer).
  using TStepHandle = std::function<void(TKarvonaSmoothCameraController&, TCamera&, TMoveAction)>;
  TWorld StepWorld(const TStepHandle& handle)
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* controller = new TKarvonaSmoothCameraController(owner);
    auto* camera = new TCamera(owner);
    controller->SetCamera(camera);
    TWorld w{controller, owner, camera};
    const TGuarded<TKarvonaSmoothCameraController> c(controller);
    const TGuarded<TCamera> k(camera);
    w.Handle = [c, k, handle](TMoveAction act) { handle(*c, *k, std::move(act)); };
    const auto step = [this, c] {
      if (c)
      {
        c->Impulse = {10, 10, 10};
        c->ShiftImpulse = {10, 10, 10};
      }
      FClock->Advance(0.034);
      TTimerService::Instance().FireDueTimers();
    };
    w.Fire = step;
    // No step is left under way: the next one runs the hooks.
    w.Whole = [c, step] {
      int steps = 0;
      c->OnBeforeModify = [&steps](TObject*, TKarvonaSmoothCameraControlType, float&) { ++steps; };
      step();
      c->OnBeforeModify = nullptr;
      EXPECT_GT(steps, 0);
    };
    w.Stop = [c] { c->SetEnabled(false); };
    w.Restart = [c] {
      c->SetEnabled(false);
      c->SetEnabled(true);
    };
    w.Running = [c] { return c && c->Enabled(); };
    return w;
  }

  // A viewport on a form that owns it and a controller (the sibling); the
  // user's handler is in place before the controller hooks the viewport, so
  // the controller's handler calls it.
  TWorld MouseWorld(const std::function<void(TControl&, TMoveAction)>& handle, const std::function<void(TForm&)>& fire)
  {
    auto* form = new TForm(FRoot.Get());
    form->SetClientSize(40, 20);
    auto* viewport = new TKarvonaViewport(form);
    viewport->SetParent(form);
    viewport->SetBounds(0, 0, 10, 10);
    auto* controller = new TKarvonaSmoothCameraController(form);
    TWorld w{viewport, form, controller};
    const TGuarded<TControl> v(viewport);
    const TGuarded<TKarvonaSmoothCameraController> c(controller);
    const TGuarded<TForm> f(form);
    w.Handle = [v, c, handle](TMoveAction act) {
      handle(*v, std::move(act));
      c->SetViewport(v);
    };
    w.Fire = [f, fire] {
      if (f)
        fire(*f);
    };
    return w;
  }

  // A mesh and its two sub-meshes, which it owns: the first (the sender)
  // runs the handler from its override (a setting the parent hands down, a
  // box or a ray test the parent asks of it), the second, a quad, is the
  // sibling.
  TWorld SubMeshWorld(const std::string& actIn, const std::function<void(TKarvonaMesh&)>& fire)
  {
    auto* parent = new TKarvonaMesh(FRoot.Get());
    auto* acting = new TActingMesh(parent);
    acting->SetParent(parent);
    acting->ActIn = actIn;
    auto* sibling = new TKarvonaMesh(parent);
    sibling->LoadFromOwnedDefinition(MakeQuadDef("Quad"));
    sibling->SetParent(parent);
    for (TKarvonaMesh* mesh : {static_cast<TKarvonaMesh*>(acting), sibling})
      mesh->SetHitTest(true);
    TWorld w{acting, parent, sibling};
    const TGuarded<TActingMesh> a(acting);
    const TGuarded<TKarvonaMesh> p(parent), s(sibling);
    w.Handle = [a](TMoveAction act) { a->Act = std::move(act); };
    w.Fire = [p, fire] {
      if (p)
        fire(*p);
    };
    // The setting handed down again reaches every sub-mesh, the box holds
    // the quad and a pick hits it.
    w.Whole = [p, s] {
      p->SetTwoSide(true);
      EXPECT_TRUE(s->TwoSide());
      EXPECT_GT(p->GetBoundingBox().Width(), 0);
      TPoint3D hit;
      EXPECT_TRUE(p->RayCastIntersect({0.25f, 0.25f, -5}, {0, 0, 1}, hit));
    };
    return w;
  }

  TManualClockScope FClock;
  TRootHolder FRoot;
};
} // namespace

TEST_F(SceneHandlerMoves, EveryEventTimesEveryMove)
{
  const auto any = [](TMoveAction act) { return [act](auto&&...) { act(); }; };
  const std::vector<TRoom> rooms = {
    {"TKarvonaSmoothCameraController.OnBeforeModify", [&] { return ModifyWorld(true); }},
    {"TKarvonaSmoothCameraController.OnAfterModify", [&] { return ModifyWorld(false); }},
    {"TPosition3D.OnChange of the controller, TKarvonaSmoothCameraController::DoTimer", [&] {
       return StepWorld([any](TKarvonaSmoothCameraController& c, TCamera&, TMoveAction act) {
         c.Position().OnChange = any(act);
       });
     }},
    {"TPosition3D.OnChangeY of the controller's rotation angle, TKarvonaSmoothCameraController::DoTimer", [&] {
       return StepWorld([any](TKarvonaSmoothCameraController& c, TCamera&, TMoveAction act) {
         c.RotationAngle().OnChangeY = any(act);
       });
     }},
    {"TPosition3D.OnChange of the camera, TKarvonaSmoothCameraController::DoTimer", [&] {
       return StepWorld(
         [any](TKarvonaSmoothCameraController&, TCamera& k, TMoveAction act) { k.Position().OnChange = any(act); });
     }},
    {"a sub-mesh's TKarvonaMesh::SetTwoSide override, TKarvonaMesh::ForEachSubMesh",
     [&] { return SubMeshWorld("SetTwoSide", [](TKarvonaMesh& p) { p.SetTwoSide(!p.TwoSide()); }); }},
    {"a sub-mesh's TKarvonaMesh::GetBoundingBox override, TKarvonaMesh::GetBoundingBox",
     [&] { return SubMeshWorld("GetBoundingBox", [](TKarvonaMesh& p) { p.GetBoundingBox(); }); }},
    {"a sub-mesh's TKarvonaMesh::GetUnwrappedBoundingBox override, TKarvonaMesh::GetUnwrappedBoundingBox",
     [&] { return SubMeshWorld("GetUnwrappedBoundingBox", [](TKarvonaMesh& p) { p.GetUnwrappedBoundingBox(); }); }},
    {"a sub-mesh's TKarvonaMesh::RayCastIntersect override, TKarvonaMesh::RayCastIntersect (a pick)", [&] {
       return SubMeshWorld("RayCastIntersect", [](TKarvonaMesh& p) {
         TPoint3D hit;
         p.RayCastIntersect({0.25f, 0.25f, -5}, {0, 0, 1}, hit);
       });
     }},
    {"the viewport's OnMouseDown behind the controller's", [&] {
       return MouseWorld([any](TControl& v, TMoveAction act) { v.OnMouseDown = any(act); },
                         [](TForm& f) { f.MouseDown(TMouseButton::mbLeft, {}, 5, 5); });
     }},
    {"the viewport's OnMouseUp behind the controller's", [&] {
       return MouseWorld([any](TControl& v, TMoveAction act) { v.OnMouseUp = any(act); }, [](TForm& f) {
         f.MouseDown(TMouseButton::mbLeft, {}, 5, 5);
         f.MouseUp(TMouseButton::mbLeft, {}, 5, 5);
       });
     }},
    {"the viewport's OnMouseMove behind the controller's", [&] {
       return MouseWorld([any](TControl& v, TMoveAction act) { v.OnMouseMove = any(act); },
                         [](TForm& f) { f.MouseMove({TShiftStateItem::ssLeft}, 5, 5); });
     }},
    {"the viewport's OnMouseWheel behind the controller's", [&] {
       return MouseWorld([any](TControl& v, TMoveAction act) { v.OnMouseWheel = any(act); }, [](TForm& f) {
         f.MouseMove({}, 5, 5);
         f.MouseWheel({}, 120);
       });
     }},
  };
  RunRooms(rooms, [this] { FRoot.Renew(); });
}

namespace
{
// A material source whose material runs an act from its apply, as a game's
// material or a behaviour may.
class TActingMaterialSource : public TMaterialSource
{
public:
  using TMaterialSource::TMaterialSource;
  std::function<void()> Act;

protected:
  class TActingMaterial : public TMaterial
  {
  public:
    explicit TActingMaterial(TActingMaterialSource& source) : FSource(source) {}

  protected:
    void DoApply(TContext3D&) override
    {
      // A copy: the act may free the source holding it.
      if (const std::function<void()> act = FSource.Act)
        act();
    }

  private:
    TActingMaterialSource& FSource;
  };
  TMaterial* CreateMaterial() override { return TMaterial::Create<TActingMaterial>(*this); }
};

class SceneDrawMoves : public PassFrameTest
{
protected:

  // sender draws with source's material, whose apply runs the handler.
  static TWorld ActingWorld(TKarvonaMesh* sender, TComponent* owner, TComponent* sibling, TActingMaterialSource* source)
  {
    TWorld w{sender, owner, sibling};
    const TGuarded<TKarvonaMesh> mesh(sender);
    const TGuarded<TActingMaterialSource> acting(source);
    w.Handle = [acting](TMoveAction act) {
      if (acting)
        acting->Act = std::move(act);
    };
    w.Fire = [mesh] {
      if (mesh)
        mesh->RenderInternal();
    };
    return w;
  }

  // sender draws with a material of its own whose apply runs the handler;
  // the next draw after a raise draws again and leaves smooth shading on.
  TWorld DrawWorld(TKarvonaMesh* sender, TComponent* owner, TComponent* sibling, TComponent* sourceOwner)
  {
    auto* source = new TActingMaterialSource(sourceOwner);
    sender->SetMaterialSource(source);
    sender->SetNewViewport(&FViewport);
    TWorld w = ActingWorld(sender, owner, sibling, source);
    const TGuarded<TKarvonaMesh> mesh(sender);
    w.Whole = [mesh] {
      EXPECT_EQ(TMeshRecordingContext::Shading.back(), "smooth");
      const size_t draws = TMeshRecordingContext::Draws.size();
      mesh->RenderInternal();
      EXPECT_EQ(TMeshRecordingContext::Draws.size(), draws + 1);
    };
    return w;
  }

  // A flat-shaded quad and a sibling under the viewport's stand-in.
  TWorld MeshWorld()
  {
    Recontext();
    auto* owner = new TContextHolder(FRows.Get(), FContext, FViewport);
    auto* mesh = new TKarvonaMesh(owner);
    mesh->LoadFromOwnedDefinition(MakeQuadDef("Quad"));
    mesh->SetFlatShading(true);
    return DrawWorld(mesh, owner, new TKarvonaMesh(owner), owner);
  }

  // A vertex group of the quad that lends it its vertices (the owner) and a
  // sibling group.
  TWorld GroupWorld()
  {
    Recontext();
    auto def = MakeQuadDef("Quad");
    for (const char* id : {"First", "Second"})
    {
      auto group = std::make_unique<TVertexGroupDef>(def.get());
      group->SetId(id);
      group->AddIndices(std::vector<uint32_t>{0, 2, 3}, 0, 3, 0);
      def->AddChild(std::move(group));
    }
    auto* quad = new TKarvonaMesh(FRows.Get());
    quad->LoadFromOwnedDefinition(def);
    // The material outlives the quad, so the draw goes on once it went.
    return DrawWorld(quad->Meshes().at(0), quad, quad->Meshes().at(1), FRows.Get());
  }

  // A model of a game's own with its wireframe on, drawn with a material
  // whose apply runs the handler; the sender is one of its meshes.
  class TWireframeModel : public TKarvonaMesh, public IKarvonaMeshModel
  {
  public:
    using TKarvonaMesh::TKarvonaMesh;
    bool HasAnimationManager() override { return false; }
    bool GetCurrentCachedFrame(TCustomDef*, TMeshBufferObject*&) override { return false; }
    bool Wireframe() override { return true; }
    TMaterialSource* WireframeMaterial() override { return Material; }
    TGuarded<TMaterialSource> Material;
  };

  // The meshes' definitions are static quads, held by the meshes or, as in
  // a loaded model, by the model (the wireframe material then outlives it).
  enum class TDefs { Plain, Static, StaticInModel };
  TWorld WireframeWorld(TDefs defs)
  {
    Recontext();
    auto* model = new TWireframeModel(FRows.Get());
    model->SetShowNormals(true);
    auto* source = new TActingMaterialSource(defs == TDefs::StaticInModel ? FRows.Get() : model);
    model->Material = source;
    auto modelDef = std::make_shared<TMeshDef>();
    modelDef->SetId("Model");
    if (defs == TDefs::StaticInModel)
      model->SetOwnedDef(modelDef);
    TKarvonaMesh* meshes[2];
    for (TKarvonaMesh*& mesh : meshes)
    {
      mesh = new TKarvonaMesh(model);
      auto def = MakeQuadDef("Quad");
      if (defs == TDefs::StaticInModel)
      {
        auto owned = std::make_unique<TMeshDef>(modelDef.get());
        owned->SetVertices(def->GetVertexSource());
        owned->AddIndices(IndicesOf(*def), 0, 6, 0);
        owned->SetIsStatic(true);
        mesh->LoadFromDefinition(owned.get());
        modelDef->AddChild(std::move(owned));
      }
      else
      {
        def->SetIsStatic(defs == TDefs::Static);
        mesh->LoadFromOwnedDefinition(def);
      }
      mesh->SetParent(model);
      mesh->SetNewViewport(&FViewport);
    }
    TWorld w = ActingWorld(meshes[0], model, meshes[1], source);
    const TGuarded<TKarvonaMesh> mesh(meshes[0]);
    w.Whole = [mesh] {
      const size_t draws = TMeshRecordingContext::Draws.size();
      mesh->RenderInternal();
      EXPECT_GT(TMeshRecordingContext::Draws.size(), draws + 1) << "the mesh, its wireframe and normals";
    };
    return w;
  }

  // After the next frame the quad is picked where it lies.
  static TWorld Picked(TWorld w, TKarvonaMesh* quad)
  {
    const TGuarded<TKarvonaMesh> mesh(quad);
    w.Whole = [mesh, whole = w.Whole] {
      whole();
      TPoint3D hit;
      EXPECT_TRUE(mesh->RayCastIntersect({0.25f, 0.25f, -5}, {0, 0, 1}, hit));
    };
    return w;
  }

  // A quad showing its normals and tangents: its own draw, then a line
  // each per vertex (read from the definition, when static).
  TWorld NormalsWorld(int draw, bool isStatic)
  {
    TContextHolder* owner = Holder();
    auto* mesh = new TKarvonaMesh(owner);
    auto def = MakeQuadDef("Quad");
    def->SetIsStatic(isStatic);
    mesh->LoadFromOwnedDefinition(def);
    mesh->SetShowNormals(true);
    return Picked(PassWorld(mesh, new TKarvonaMesh(owner), draw, 9), mesh);
  }

  // A quad at design time: its box, then itself.
  TWorld DesignBoxWorld()
  {
    TContextHolder* owner = Holder();
    auto* mesh = new TKarvonaMesh(owner);
    mesh->LoadFromOwnedDefinition(MakeQuadDef("Quad"));
    mesh->SetDesigning(true);
    return Picked(PassWorld(mesh, new TKarvonaMesh(owner), 1, 2), mesh);
  }

  // A camera at design time: its body (two cubes), then its lens line. With
  // a target (the sibling) the body turns towards it and the context's
  // matrix is put back after the drawing, also after a raise.
  TWorld CameraWorld(bool targeted, int draw)
  {
    TContextHolder* owner = Holder();
    auto* camera = new TKarvonaCamera(owner);
    auto* target = new TDummy(owner);
    target->Position().SetPoint({0, 0, 5});
    if (targeted)
      camera->SetTarget(target);
    camera->SetDesigning(true);
    TWorld w = PassWorld(camera, target, draw, 3);
    const TGuarded<TKarvonaCamera> c(camera);
    w.Whole = [this, c, whole = w.Whole] {
      EXPECT_TRUE(SameBits(FContext->CurrentMatrix(), c->AbsoluteMatrix()));
      whole();
    };
    return w;
  }

  // The smooth camera controller shown: two wire cubes.
  TWorld ControllerWorld()
  {
    TContextHolder* owner = Holder();
    auto* controller = new TKarvonaSmoothCameraController(owner);
    controller->ShowController = true;
    return PassWorld(controller, new TDummy(owner), 1, 2);
  }

  std::vector<TRoom> Rooms()
  {
    return {
      {"TKarvonaMesh::RenderMesh, the material's apply in TMeshData::Render (the owner frees the context)",
       [this] { return MeshWorld(); }},
      {"TKarvonaMesh::RenderMesh of a vertex group, the material's apply (the owner lends the vertices)",
       [this] { return GroupWorld(); }},
      {"TKarvonaMesh::RenderDebugGeometry (OnRender), the model's wireframe material's apply",
       [this] { return WireframeWorld(TDefs::Plain); }},
      {"TKarvonaMesh::RenderDebugGeometry (OnRender) of a static definition, the wireframe material's apply",
       [this] { return WireframeWorld(TDefs::Static); }},
      {"TKarvonaMesh::RenderDebugGeometry (OnRender) of a model's static definition, the wireframe material's apply",
       [this] { return WireframeWorld(TDefs::StaticInModel); }},
      {"DrawNormalLines (TKarvonaMesh::RenderDebugGeometry), a pass's OnApplyMaterial at its first line",
       [this] { return NormalsWorld(2, false); }},
      {"DrawNormalLines of a static definition, a pass's OnApplyMaterial at its first line",
       [this] { return NormalsWorld(2, true); }},
      {"TControl3D::RenderTree, OnRender (DrawNormalLines) after a pass's OnApplyMaterial at the mesh's own draw",
       [this] { return NormalsWorld(1, false); }},
      {"TKarvonaMesh::Render after RenderDesignBox, a pass's OnApplyMaterial", [this] { return DesignBoxWorld(); }},
      {"TKarvonaCamera::Render, a pass's OnApplyMaterial at the body's first cube",
       [this] { return CameraWorld(true, 1); }},
      {"TKarvonaCamera::Render, a pass's OnApplyMaterial at the body's second cube",
       [this] { return CameraWorld(true, 2); }},
      {"TKarvonaCamera::Render, a pass's OnApplyMaterial at the lens line", [this] { return CameraWorld(true, 3); }},
      {"TKarvonaCamera::Render without target, a pass's OnApplyMaterial at the body's second cube",
       [this] { return CameraWorld(false, 2); }},
      {"TKarvonaSmoothCameraController::Render, a pass's OnApplyMaterial at the first cube",
       [this] { return ControllerWorld(); }},
    };
  }

};
} // namespace

TEST_F(SceneDrawMoves, EveryIndirectCallOutTimesEveryMove)
{
  RunRooms(Rooms(), [this] { FRows.Renew(); });
}

// Moves of the draw's own: the renderer switched (the viewport lives on
// with a new context, the old one goes) and the sender's definition
// reloaded (the vertices under way go). The draw under way stops or goes
// on, and the next frame draws wholly.
TEST_F(SceneDrawMoves, EveryIndirectCallOutSurvivesTheDrawsOwnMoves)
{
  const struct
  {
    const char* Name;
    // Only for a mesh with a definition of its own.
    bool Reloads;
    std::function<void(TComponent*)> Act;
  } moves[] = {
    {"switch the renderer", false,
     [this](TComponent*) {
       FContext.reset();
       Recontext();
     }},
    {"reload the sender's definition", true,
     [](TComponent* sender) { static_cast<TKarvonaMesh*>(sender)->LoadFromOwnedDefinition(MakeQuadDef("Quad")); }},
  };
  for (const auto& move : moves)
    for (const TRoom& room : Rooms())
    {
      SCOPED_TRACE(room.Event + ": " + move.Name);
      FRows.Renew();
      TWorld world = room.Make();
      // A vertex group draws its parent's definition.
      if (move.Reloads &&
          (!dynamic_cast<TKarvonaMesh*>(world.Sender) || dynamic_cast<TKarvonaVertexGroup*>(world.Sender)))
        continue;
      const TGuarded<TComponent> sender(world.Sender);
      bool moved = false;
      world.Handle([&moved, &move, sender] {
        if (!std::exchange(moved, true))
          move.Act(sender);
      });
      world.Fire();
      EXPECT_TRUE(moved);
      ASSERT_TRUE(sender);
      world.Fire();
      world.Whole();
    }
  FRows.Renew();
}

namespace
{
// A game's mesh that hears of its material's changes and of its instances
// (the overrides of MaterialChanged and UpdateInstanceCaches), and runs an
// act once from the one named.
class THearingMesh : public TKarvonaMesh
{
public:
  using TKarvonaMesh::TKarvonaMesh;
  std::function<void()> OnMaterialChanged, OnInstances;
  void MaterialChanged(TMaterialSource& source) override
  {
    TKarvonaMesh::MaterialChanged(source);
    if (auto act = std::exchange(OnMaterialChanged, nullptr))
      act();
  }
  void UpdateInstanceCaches(const TMatrix3D& base, const std::vector<TMatrix3D>& instances) override
  {
    TKarvonaMesh::UpdateInstanceCaches(base, instances);
    if (auto act = std::exchange(OnInstances, nullptr))
      act();
  }
};

class TEnvironmentPass : public TComponent, public TFakeController
{
public:
  using TComponent::TComponent;
  using TComponent::Lifetime;
};

// A quad that hears of changes, with a sub-mesh; each has a default
// material source of its own.
class SceneHearingMoves : public MeshRenderTest
{
protected:
  struct TWorld
  {
    TGuarded<THearingMesh> Mesh;
    TGuarded<TKarvonaMesh> SubMesh;
    TGuarded<TKarvonaDefaultMaterialSource> Source, SubSource;
    TGuarded<TEnvironmentPass> Pass;
  };
  TWorld Make()
  {
    FRoot.reset(new TComponent(nullptr));
    auto* mesh = new THearingMesh(FRoot.get());
    mesh->LoadFromOwnedDefinition(MakeQuadDef("Quad"));
    mesh->SetNewViewport(&FViewport);
    auto* sub = new TKarvonaMesh(FRoot.get());
    sub->LoadFromOwnedDefinition(MakeQuadDef("Sub"));
    sub->SetParent(mesh);
    sub->SetNewViewport(&FViewport);
    auto* source = new TKarvonaDefaultMaterialSource(FRoot.get());
    auto* subSource = new TKarvonaDefaultMaterialSource(FRoot.get());
    mesh->SetMaterialSource(source);
    sub->SetMaterialSource(subSource);
    return {mesh, sub, source, subSource, new TEnvironmentPass(FRoot.get())};
  }
  // The next frame: what lives draws (a sub-mesh whose parent went, on the
  // viewport again).
  void Draw(const TWorld& w)
  {
    for (TKarvonaMesh* mesh : {static_cast<TKarvonaMesh*>(w.Mesh.Get()), w.SubMesh.Get()})
      if (mesh)
      {
        mesh->SetNewViewport(&FViewport);
        const size_t before = TMeshRecordingContext::Draws.size();
        mesh->RenderInternal();
        EXPECT_GT(TMeshRecordingContext::Draws.size(), before);
      }
  }
};

// TMaterialSource::NotifyUsers, reached by the mesh's runs of material
// setters (each changes the material several times), times the moves of the
// user told: the run tells once, at its end, so a move there leaves nothing
// of the run undone or touched after; the walk over the sub-meshes goes on
// unless the mesh went. Each used to go on with the freed source or mesh.
TEST_F(SceneHearingMoves, TheMeshsMaterialRunsTimesEveryMoveOfAUser)
{
  const struct
  {
    const char* Call;
    std::function<void(const TWorld&)> Run;
    // The run's last setting, read on a source it reached.
    std::function<bool(TKarvonaDefaultMaterialSource&)> Reached;
  } calls[] = {
    {"TKarvonaMesh::SetEnvironmentMapping",
     [](const TWorld& w) { w.Mesh->SetEnvironmentMapping(w.Pass.Get(), 0.25f, 0.5f); },
     [](TKarvonaDefaultMaterialSource& s) { return s.DefaultMaterial()->GetRefractionPower() == 0.5f; }},
    {"TKarvonaMesh::SetPBRProperties",
     [](const TWorld& w) { w.Mesh->SetPBRProperties(0.25f, 0.5f, 0.75f, 0.5f, 0.25f); },
     [](TKarvonaDefaultMaterialSource& s) { return s.DefaultMaterial()->ShaderData().PassData.PBRMetallic == 0.25f; }},
    {"TKarvonaMesh::UnsetEnvironmentMapping",
     [](const TWorld& w) { w.Mesh->UnsetEnvironmentMapping(w.Pass.Get()); },
     [](TKarvonaDefaultMaterialSource& s) { return s.GetEnvironmentPass() == nullptr; }},
    {"TKarvonaMesh::UnsetAllEnvironmentMappings", [](const TWorld& w) { w.Mesh->UnsetAllEnvironmentMappings(); },
     [](TKarvonaDefaultMaterialSource& s) { return s.GetEnvironmentPass() == nullptr; }},
  };
  enum class TMove { FreeSource, FreeUser, FreeSubMesh, Raise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeSource, "free the sender (the source)"},
    {TMove::FreeUser, "free the mesh told (the owner of the walk)"},
    {TMove::FreeSubMesh, "free a sibling (the sub-mesh walked next)"},
    {TMove::Raise, "raise"},
  };
  for (const auto& call : calls)
    for (const auto& [move, moveName] : moves)
    {
      SCOPED_TRACE(std::string(call.Call) + ": " + moveName);
      const TWorld w = Make();
      // The unsetting runs start from a mapped environment.
      w.Mesh->SetEnvironmentMapping(w.Pass.Get(), 1, 1);
      switch (move)
      {
      case TMove::FreeSource: w.Mesh->OnMaterialChanged = [&w] { w.Source->Free(); }; break;
      case TMove::FreeUser: w.Mesh->OnMaterialChanged = [&w] { w.Mesh->Free(); }; break;
      case TMove::FreeSubMesh: w.Mesh->OnMaterialChanged = [&w] { w.SubMesh->Free(); }; break;
      case TMove::Raise: w.Mesh->OnMaterialChanged = [] { throw Exception("raised"); }; break;
      }
      if (move == TMove::Raise)
      {
        EXPECT_THROW(call.Run(w), Exception);
      }
      else
        call.Run(w);
      EXPECT_EQ(static_cast<bool>(w.Source), move != TMove::FreeSource);
      EXPECT_EQ(static_cast<bool>(w.Mesh), move != TMove::FreeUser);
      EXPECT_EQ(static_cast<bool>(w.SubMesh), move != TMove::FreeSubMesh);
      // The run reached the mesh's source whole before it told.
      if (w.Source)
      {
        EXPECT_TRUE(call.Reached(*w.Source));
      }
      // The sub-mesh was walked unless the walk's mesh or the sub-mesh went,
      // or the raise ended the call.
      if (move == TMove::FreeSource)
      {
        EXPECT_TRUE(call.Reached(*w.SubSource));
      }
      Draw(w);
      if (w.Mesh)
      {
        call.Run(w);
        EXPECT_TRUE(call.Reached(*w.SubSource) || !w.SubMesh);
      }
    }
}


// A behaviour's OnAttached, an event a game sets, reached by the mesh's
// hand-down of a behaviour to its tree and by a behaviour item of the mesh
// (a detach deletes the material's item, and tells no handler), times the
// moves of its handler: the hand-down stops where the mesh or the
// behaviour went and passes over a sub-mesh that went; the item stops
// where it or the mesh went. Each used to go on with the freed mesh.
TEST_F(SceneHearingMoves, ABehavioursAttachedEventTimesEveryMove)
{
  using TBehaviour = TGuarded<TQuietBehaviour>;
  const struct
  {
    const char* Call;
    std::function<void(const TWorld&, const TBehaviour&)> Prepare, Run;
  } calls[] = {
    {"TKarvonaMesh::AttachMaterialBehaviour", nullptr,
     [](const TWorld& w, const TBehaviour& b) { w.Mesh->AttachMaterialBehaviour(b.Get()); }},
    {"a behaviour item's SetBehaviour", nullptr,
     [](const TWorld& w, const TBehaviour& b) {
       static_cast<TKarvonaMeshBehaviourCollectionItem*>(w.Mesh->Behaviours().Add())->SetBehaviour(b.Get());
     }},
    {"a behaviour item's SetBehaviour (another behaviour)",
     [](const TWorld& w, const TBehaviour&) {
       auto* first = new TQuietBehaviour(w.Mesh->Owner());
       static_cast<TKarvonaMeshBehaviourCollectionItem*>(w.Mesh->Behaviours().Add())->SetBehaviour(first);
     },
     [](const TWorld& w, const TBehaviour& b) {
       if (w.Mesh->Behaviours().Count() > 0)
         w.Mesh->Behaviours().Item(0).SetBehaviour(b.Get());
     }},
  };
  enum class TMove { FreeMesh, FreeSubMesh, FreeBehaviour, Raise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeMesh, "free the mesh (the owner of the walk)"},
    {TMove::FreeSubMesh, "free a sibling (the sub-mesh walked next)"},
    {TMove::FreeBehaviour, "free the sender (the behaviour)"},
    {TMove::Raise, "raise"},
  };
  for (const auto& call : calls)
    for (const auto& [move, moveName] : moves)
    {
      SCOPED_TRACE(std::string(call.Call) + ": " + moveName);
      const TWorld w = Make();
      const TBehaviour behaviour(new TQuietBehaviour(FRoot.get()));
      if (call.Prepare)
        call.Prepare(w, behaviour);
      bool moved = false;
      const TNotifyEvent handler = [&, move = move](TObject*) {
        if (std::exchange(moved, true))
          return;
        switch (move)
        {
        case TMove::FreeMesh: w.Mesh->Free(); break;
        case TMove::FreeSubMesh: w.SubMesh->Free(); break;
        case TMove::FreeBehaviour: behaviour->Free(); break;
        case TMove::Raise: throw Exception("raised");
        }
      };
      behaviour->OnAttached = handler;
      if (move == TMove::Raise)
      {
        EXPECT_THROW(call.Run(w, behaviour), Exception);
      }
      else
        call.Run(w, behaviour);
      EXPECT_TRUE(moved);
      EXPECT_EQ(static_cast<bool>(w.Mesh), move != TMove::FreeMesh);
      EXPECT_EQ(static_cast<bool>(w.SubMesh), move != TMove::FreeSubMesh);
      EXPECT_EQ(static_cast<bool>(behaviour), move != TMove::FreeBehaviour);
      // A sub-mesh the walk did not reach for a freed behaviour has none.
      if (move == TMove::FreeBehaviour && w.SubMesh)
      {
        EXPECT_EQ(w.SubSource->DefaultMaterial()->Behaviours()->Count(), 0);
      }
      Draw(w);
      // What is left is used the ordinary way: the call again.
      if (w.Mesh && behaviour)
        call.Run(w, behaviour);
      Draw(w);
    }
}

// A mesh's instances hand their cache down through UpdateInstanceCaches,
// which a game's mesh overrides: from there it clears the instances, frees
// the mesh or raises. The item's change (its angle setters,
// ResetRotationAngle), an item added with a transform, a new item's own
// joining (its constructor reports: the add answers no item) and a deletion
// each stop where the item or the collection went; a raise leaves the item as a
// mesh without the override has it (the angles stored: the next turn turns
// by its own change only). The override may also free the item the report is
// about (the one that left, else the newest) by Free, delete or an owning
// pointer: during its joining the free waits for its constructor, during
// its own free it joins that one; the item goes once and the rest stay as a
// mesh without the override has them. The next frame draws the instances left.
TEST_F(SceneHearingMoves, AnInstanceReportTimesEveryMove)
{
  // Instances of no mesh, to copy.
  TKarvonaMeshInstances copied(nullptr);
  copied.AddInstance(TMatrix3D::CreateTranslation({2, 0, 0}), true, "c1");
  copied.AddInstance(TMatrix3D::CreateTranslation({3, 0, 0}), true, "c2");
  const struct
  {
    const char* Call;
    std::function<void(TKarvonaMesh&)> Prepare;
    std::function<void(TKarvonaMesh&)> Run;
    // Reports heard before the one the move is made in.
    int Skip;
    // A second change after the call, for the item's state it left.
    std::function<void(TKarvonaMesh&)> Again;
    // A raise undoes the call: the new item leaves with it.
    bool RaiseUndoes = false;
    // The items left where the override frees the item the report is about.
    std::vector<std::string> LeftAfterItsFree;
  } calls[] = {
    {"TKarvonaMeshInstance::RotationXChanged", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetX(30); }, 0,
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetX(60); }, false, {}},
    {"TKarvonaMeshInstance::RotationYChanged", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetY(30); }, 0,
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetY(60); }, false, {}},
    {"TKarvonaMeshInstance::RotationZChanged", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetZ(30); }, 0,
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetZ(60); }, false, {}},
    {"TKarvonaMeshInstance::ResetRotationAngle",
     [](TKarvonaMesh& m) { m.AddInstanceItem("a")->RotationAngle().SetX(30); },
     [](TKarvonaMesh& m) { m.Instances().Item(0).ResetRotationAngle(); }, 0,
     [](TKarvonaMesh& m) { m.Instances().Item(0).RotationAngle().SetX(45); }, false, {}},
    // The new item's joining reports first.
    {"TKarvonaMeshInstances::AddInstance with an item, the report of its transform",
     [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) { m.AddInstanceItem("b", TMatrix3D::CreateTranslation({1, 0, 0})); }, 1, {}, false, {"a"}},
    {"TKarvonaMeshInstances::DeleteInstance, the item's leave",
     [](TKarvonaMesh& m) {
       m.AddInstanceItem("a");
       m.AddInstanceItem("b");
     },
     [](TKarvonaMesh& m) { EXPECT_TRUE(m.Instances().DeleteInstance(0)); }, 0, {}, false, {"b"}},
    // Reached from the new item's own constructor: an item gone (or a
    // collection gone) there is no item to answer, and nothing touches it.
    {"TKarvonaMeshInstances::AddInstance with an item, its joining", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) {
       const TGuarded<TKarvonaMesh> live(&m);
       const int index = m.AddInstanceItem("b", TMatrix3D::CreateTranslation({1, 0, 0}));
       if (live)
       {
         EXPECT_EQ(index >= 0, m.Instances().Count() == 2) << index;
       }
     },
     0, {}, true, {"a"}},
    {"TKarvonaMesh::AddInstanceItem by name, its joining", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) {
       const TGuarded<TKarvonaMesh> live(&m);
       TKarvonaMeshInstance* item = m.AddInstanceItem("b");
       if (live)
       {
         EXPECT_EQ(item != nullptr, m.Instances().Count() == 2);
       }
     },
     0, {}, true, {"a"}},
    {"TKarvonaMesh::SetInstances, a copy's joining", [](TKarvonaMesh&) {},
     [&copied](TKarvonaMesh& m) {
       const TGuarded<TKarvonaMesh> live(&m);
       m.SetInstances(copied);
       if (live)
       {
         EXPECT_TRUE(m.Instances().Count() == 0 || m.Instances().Count() == 2);
       }
     },
     0, {}, true, {}},
    {"TCollection::Insert, the new item's joining", [](TKarvonaMesh& m) { m.AddInstanceItem("a"); },
     [](TKarvonaMesh& m) {
       const TGuarded<TKarvonaMesh> live(&m);
       TCollectionItem* item = m.Instances().Insert(0);
       if (live)
       {
         EXPECT_EQ(item != nullptr, m.Instances().Count() == 2);
       }
     },
     0, {}, true, {"a"}},
  };
  enum class TMove { Clear, FreeOwner, Raise, ClearThenRaise, FreeItem, DeleteItem, OwnItem, DeleteItemThenRaise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::Clear, "clear the container (ClearInstances)"},
    {TMove::FreeOwner, "free the owner (the mesh)"},
    {TMove::Raise, "raise"},
    {TMove::ClearThenRaise, "clear the container, then raise"},
    {TMove::FreeItem, "free the item (Free)"},
    {TMove::DeleteItem, "free the item (delete)"},
    {TMove::OwnItem, "free the item (a std::unique_ptr that ends)"},
    {TMove::DeleteItemThenRaise, "free the item (delete), then raise"},
  };
  const auto freesItem = [](TMove move) {
    return move == TMove::FreeItem || move == TMove::DeleteItem || move == TMove::OwnItem ||
           move == TMove::DeleteItemThenRaise;
  };
  const auto items = [](TKarvonaMesh& m) {
    std::vector<std::pair<std::string, TMatrix3D>> all;
    for (int i = 0; i < m.Instances().Count(); ++i)
      all.emplace_back(m.Instances().Item(i).DisplayName(), m.Instances().Item(i).Transform());
    return all;
  };
  for (const auto& call : calls)
    for (const auto& [move, moveName] : moves)
    {
      SCOPED_TRACE(std::string(call.Call) + ": " + moveName);
      const TWorld w = Make();
      // What a mesh without the override has.
      auto* reference = new TKarvonaMesh(FRoot.get());
      call.Prepare(*reference);
      if (move != TMove::Raise || !call.RaiseUndoes)
        call.Run(*reference);
      call.Prepare(*w.Mesh);
      int reports = 0;
      THearingMesh& mesh = *w.Mesh;
      // The item the report is about: one that left the collection since
      // the call began, else the newest.
      std::vector<TGuarded<TKarvonaMeshInstance>> before;
      for (int i = 0; i < mesh.Instances().Count(); ++i)
        before.emplace_back(&mesh.Instances().Item(i));
      TGuarded<TKarvonaMeshInstance> freedItem;
      const auto reported = [&]() -> TKarvonaMeshInstance* {
        for (const auto& item : before)
          if (item && item->Collection() != &mesh.Instances())
            return item.Get();
        return &mesh.Instances().Item(mesh.Instances().Count() - 1);
      };
      const auto freeItem = [&](const std::function<void(TKarvonaMeshInstance*)>& free) {
        TKarvonaMeshInstance* item = reported();
        freedItem = TGuarded<TKarvonaMeshInstance>(item);
        free(item);
      };
      std::function<void()> act;
      switch (move)
      {
      case TMove::FreeItem: act = [&] { freeItem([](TKarvonaMeshInstance* i) { i->Free(); }); }; break;
      case TMove::DeleteItem: act = [&] { freeItem([](TKarvonaMeshInstance* i) { delete i; }); }; break;
      case TMove::OwnItem:
        act = [&] { freeItem([](TKarvonaMeshInstance* i) { std::unique_ptr<TKarvonaMeshInstance> held(i); }); };
        break;
      case TMove::DeleteItemThenRaise:
        act = [&] {
          freeItem([](TKarvonaMeshInstance* i) { delete i; });
          throw Exception("raised");
        };
        break;
      case TMove::Clear: act = [&mesh] { mesh.ClearInstances(); }; break;
      case TMove::FreeOwner: act = [&mesh] { mesh.Free(); }; break;
      case TMove::Raise: act = [] { throw Exception("raised"); }; break;
      case TMove::ClearThenRaise:
        act = [&mesh] {
          mesh.ClearInstances();
          throw Exception("raised");
        };
        break;
      }
      std::function<void()> hear = [&] {
        if (reports++ < call.Skip)
          mesh.OnInstances = hear;
        else
          act();
      };
      mesh.OnInstances = hear;
      if (move == TMove::Raise || move == TMove::ClearThenRaise || move == TMove::DeleteItemThenRaise)
      {
        EXPECT_THROW(call.Run(mesh), Exception);
      }
      else
        call.Run(mesh);
      EXPECT_EQ(reports, call.Skip + 1) << "the move was made";
      EXPECT_EQ(static_cast<bool>(w.Mesh), move != TMove::FreeOwner);
      if (!w.Mesh)
        continue;
      mesh.OnInstances = nullptr;
      if (move == TMove::Clear || move == TMove::ClearThenRaise)
      {
        EXPECT_EQ(mesh.Instances().Count(), 0);
      }
      else if (freesItem(move))
      {
        EXPECT_FALSE(freedItem) << "the item went";
        std::vector<std::string> got;
        for (const auto& [name, transform] : items(mesh))
          got.push_back(name);
        EXPECT_EQ(got, call.LeftAfterItsFree);
      }
      else
      {
        const auto got = items(mesh), expected = items(*reference);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
          EXPECT_EQ(got[i].first, expected[i].first);
          EXPECT_TRUE(SameBits(got[i].second, expected[i].second)) << "item " << i;
        }
        if (call.Again)
        {
          call.Again(mesh);
          call.Again(*reference);
          EXPECT_TRUE(SameBits(mesh.Instances().Item(0).Transform(), reference->Instances().Item(0).Transform()))
            << "the next turn";
        }
      }
      // The cache the next frame draws holds the mesh and each item left.
      EXPECT_EQ(mesh.Instances().CachedInstancesCount(), mesh.Instances().Count() + 1);
      Draw(w);
    }
}

// An item moved to another mesh's instances reports to the collection it
// left, whose mesh's override may clear the collection the item joined: the
// move stops there, and both meshes draw what is left.
TEST_F(SceneHearingMoves, AnItemMovedAwayMayGoInTheReportToTheMeshItLeft)
{
  const TWorld w = Make();
  auto* other = new TKarvonaMesh(FRoot.get());
  other->LoadFromOwnedDefinition(MakeQuadDef("Other"));
  other->SetNewViewport(&FViewport);
  other->AddInstanceItem("kept");
  TKarvonaMeshInstance* item = w.Mesh->AddInstanceItem("moved");
  w.Mesh->OnInstances = [other] { other->ClearInstances(); };
  item->SetCollection(&other->Instances());
  EXPECT_EQ(other->Instances().Count(), 0);
  EXPECT_EQ(w.Mesh->Instances().Count(), 0);
  for (TKarvonaMesh* mesh : {static_cast<TKarvonaMesh*>(w.Mesh.Get()), other})
  {
    EXPECT_EQ(mesh->Instances().CachedInstancesCount(), 1);
    const size_t before = TMeshRecordingContext::Draws.size();
    mesh->RenderInternal();
    EXPECT_GT(TMeshRecordingContext::Draws.size(), before);
  }
}

// A mesh loads its instances from the definition point by point, each
// point's change handing the cache down: the game's override there, at
// each point of the first instance, frees that item, clears the instances,
// frees the mesh or raises. The load goes on with the next instance while
// the mesh lives, touches nothing that went, and a raise keeps what was
// applied before it.
TEST_F(SceneHearingMoves, AnInstanceLoadTimesEveryMoveAtEachPoint)
{
  auto def = MakeQuadDef("Placed");
  for (const char* id : {"i1", "i2"})
  {
    auto instance = std::make_unique<TMeshInstanceDef>(def.get());
    instance->SetId(id);
    instance->Position = {1, 2, 3};
    instance->Scale = {2, 2, 2};
    instance->RotationCenter = {0.5f, 0.5f, 0};
    instance->RotationAngle = {30, 0, 0};
    def->Instances().push_back(std::move(instance));
  }
  const TMeshInstanceDef& given = *def->Instances()[0];
  // How many of the item's points, in the order the load sets them, hold
  // the definition's values.
  const auto pointsSet = [&given](const TKarvonaMeshInstance& item) {
    const TPoint3D points[] = {item.Position().Point(), item.Scale().Point(), item.RotationCenter().Point(),
                               item.RotationAngle().Point()};
    const TPoint3D wanted[] = {given.Position, given.Scale, given.RotationCenter, given.RotationAngle};
    int set = 0;
    while (set < 4 && points[set] == wanted[set])
      ++set;
    return set;
  };
  enum class TMove { FreeItem, Clear, FreeMesh, Raise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeItem, "free the item"},
    {TMove::Clear, "clear the container (ClearInstances)"},
    {TMove::FreeMesh, "free the owner (the mesh)"},
    {TMove::Raise, "raise"},
  };
  for (int point = 1; point <= 4; ++point)
    for (const auto& [aMove, moveName] : moves)
    {
      const TMove move = aMove;
      SCOPED_TRACE("point " + std::to_string(point) + ": " + moveName);
      const TWorld w = Make();
      THearingMesh& mesh = *w.Mesh;
      bool moved = false;
      std::function<void()> hear = [&] {
        TKarvonaMeshInstances& items = mesh.Instances();
        if (items.Count() != 1 || items.Item(0).DisplayName() != "i1" || pointsSet(items.Item(0)) != point)
        {
          mesh.OnInstances = hear;
          return;
        }
        moved = true;
        switch (move)
        {
        case TMove::FreeItem: items.Item(0).Free(); break;
        case TMove::Clear: mesh.ClearInstances(); break;
        case TMove::FreeMesh: mesh.Free(); break;
        case TMove::Raise: throw Exception("raised");
        }
      };
      mesh.OnInstances = hear;
      if (move == TMove::Raise)
      {
        EXPECT_THROW(mesh.LoadFromDefinition(def.get()), Exception);
      }
      else
        mesh.LoadFromDefinition(def.get());
      EXPECT_TRUE(moved);
      EXPECT_EQ(static_cast<bool>(w.Mesh), move != TMove::FreeMesh);
      if (!w.Mesh)
        continue;
      mesh.OnInstances = nullptr;
      if (move == TMove::Raise)
      {
        ASSERT_EQ(mesh.Instances().Count(), 1);
        EXPECT_EQ(pointsSet(mesh.Instances().Item(0)), point);
      }
      else
      {
        ASSERT_EQ(mesh.Instances().Count(), 1);
        EXPECT_EQ(mesh.Instances().Item(0).DisplayName(), "i2");
        EXPECT_EQ(pointsSet(mesh.Instances().Item(0)), 4);
      }
      EXPECT_EQ(mesh.Instances().CachedInstancesCount(), mesh.Instances().Count() + 1);
      Draw(w);
    }
}
} // namespace

namespace
{
// A node loaded from a definition, or a camera assigned from another, whose
// own change event (its position's OnChange, which a game may set) runs
// the handler: the load or the assignment stops where the node went, reads
// nothing of a source that went, and a raise leaves the node to be loaded
// again.
class SceneLoadMoves : public ModelTest
{
protected:
  void TearDown() override
  {
    FRows.Reset();
    ModelTest::TearDown();
  }

  // A node and a sibling (of its kind unless given) under one owner (made
  // unless given). load loads the node; loaded tells whether it holds all
  // of what load gives.
  template <class T>
  TWorld NodeWorld(const std::function<void(T&)>& load, const std::function<bool(T&)>& loaded,
                   TComponent* owner = nullptr, TComponent* sibling = nullptr)
  {
    if (!owner)
      owner = new TComponent(FRows.Get());
    auto* node = new T(owner);
    TWorld w{node, owner, sibling ? sibling : new T(owner)};
    const TGuarded<T> n(node);
    w.Handle = [n](TMoveAction act) { n->Position().OnChange = [act] { act(); }; };
    w.Fire = [n, load] {
      if (n)
        load(*n);
    };
    w.Whole = [n, load, loaded] {
      n->Position().OnChange = nullptr;
      n->Position().SetPoint({});
      load(*n);
      EXPECT_TRUE(loaded(*n));
    };
    return w;
  }

  // Position (1, 2, 3) and scale (2, 2, 2) among the properties of def.
  template <class D>
  static std::shared_ptr<D> Placed(std::shared_ptr<D> def)
  {
    def->Properties().AddOrSetValue("Position", TValue::From(TPoint3D(1, 2, 3)));
    def->Properties().AddOrSetValue("Scale", TValue::From(TPoint3D(2, 2, 2)));
    return def;
  }
  static bool IsPlaced(TControl3D& node)
  {
    const bool placed = node.Position().Point() == TPoint3D(1, 2, 3) && node.Scale().Point() == TPoint3D(2, 2, 2);
    EXPECT_TRUE(placed) << "position (" << node.Position().X() << ", " << node.Position().Y() << ", "
                        << node.Position().Z() << "), scale (" << node.Scale().X() << ", " << node.Scale().Y()
                        << ", " << node.Scale().Z() << ")";
    return placed;
  }

  TWorld TransformWorld()
  {
    auto def = Placed(std::make_shared<TTransformDef>());
    return NodeWorld<TKarvonaTransform>([def](TKarvonaTransform& node) { node.LoadFromDefinition(def.get()); },
                                        IsPlaced);
  }
  // The mesh's own settings follow the placement; its matrix then comes
  // from the definition's transform.
  TWorld MeshWorld()
  {
    auto def = Placed(MakeQuadDef());
    def->Properties().AddOrSetValue("FlatShading", TValue(true));
    return NodeWorld<TKarvonaMesh>([def](TKarvonaMesh& mesh) { mesh.LoadFromDefinition(def.get()); },
                                   [def](TKarvonaMesh& mesh) { return mesh.Def() == def.get() && mesh.FlatShading(); });
  }
  TWorld ModelWorld()
  {
    std::shared_ptr<TModelDef> def = Placed(MakeHeroDef());
    return NodeWorld<TKarvonaModel>([def](TKarvonaModel& model) { model.LoadFromDefinition(def); },
                                    [def](TKarvonaModel& model) { return IsPlaced(model) && model.Def() == def.get(); });
  }
  TWorld GroupWorld()
  {
    auto def = Placed(std::make_shared<TGroupDef>());
    def->Author = "Someone";
    return NodeWorld<TKarvonaGroup>([def](TKarvonaGroup& group) { group.LoadFromDefinition(def.get()); },
                                    [](TKarvonaGroup& group) { return IsPlaced(group) && group.Author() == "Someone"; });
  }
  TWorld SegmentWorld()
  {
    auto def = Placed(std::make_shared<TSegmentDef>());
    def->SetId("Seg");
    return NodeWorld<TKarvonaSegment>([def](TKarvonaSegment& segment) { segment.LoadFromDefinition(def.get()); },
                                      [](TKarvonaSegment& segment) {
                                        return IsPlaced(segment) && segment.QualifiedName() == "Seg";
                                      });
  }
  TWorld LightWorld()
  {
    auto def = std::make_shared<TLightDef>(static_cast<TTransformDef*>(nullptr));
    def->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    def->Direction = {0, 90, 0};
    return NodeWorld<TKarvonaLight>([def](TKarvonaLight& light) { light.LoadFromDefinition(def.get()); },
                                    [](TKarvonaLight& light) {
                                      return light.Position().Point() == TPoint3D(1, 2, 3) &&
                                             light.RotationAngle().Point() == TPoint3D(0, 90, 0);
                                    });
  }
  // The sender is assigned from the sibling, a camera elsewhere turned by
  // (10, 20, 30) and looking at a target.
  TWorld CameraWorld()
  {
    auto* owner = new TComponent(FRows.Get());
    auto* source = new TKarvonaCamera(owner);
    source->Position().SetPoint({1, 2, 3});
    source->RotationAngle().SetPoint({10, 20, 30});
    source->SetTarget(new TDummy(owner));
    source->SetAngleOfView(40);
    const TGuarded<TKarvonaCamera> from(source);
    return NodeWorld<TKarvonaCamera>(
      [from](TKarvonaCamera& camera) {
        if (from)
          camera.AssignFrom(from.Get());
      },
      [from](TKarvonaCamera& camera) {
        return camera.Position().Point() == TPoint3D(1, 2, 3) &&
               camera.RotationAngle().Point() == TPoint3D(10, 20, 30) && camera.Target() == from->Target() &&
               camera.AngleOfView() == 40;
      },
      owner, source);
  }

  TRootHolder FRows;
};
} // namespace

TEST_F(SceneLoadMoves, APositionHandlerOfTheNodeTimesEveryMove)
{
  const std::vector<TRoom> rooms = {
    {"TPosition3D.OnChange of a transform, TKarvonaTransform::LoadFromDefinition", [this] { return TransformWorld(); }},
    {"TPosition3D.OnChange of a mesh, TKarvonaMesh::LoadFromDefinition", [this] { return MeshWorld(); }},
    {"TPosition3D.OnChange of a model, TKarvonaModel::LoadFromDefinition", [this] { return ModelWorld(); }},
    {"TPosition3D.OnChange of a group, TKarvonaGroup::LoadFromDefinition", [this] { return GroupWorld(); }},
    {"TPosition3D.OnChange of a segment, TKarvonaSegment::LoadFromDefinition", [this] { return SegmentWorld(); }},
    {"TPosition3D.OnChange of a light, TKarvonaLight::LoadFromDefinition", [this] { return LightWorld(); }},
    {"TPosition3D.OnChange of a camera, TKarvonaCamera::AssignFrom (the sibling is the source)",
     [this] { return CameraWorld(); }},
  };
  RunRooms(rooms, [this] { FRows.Renew(); });
}

namespace
{
// A game's model that hands each light it gets a position handler as the
// light joins it.
class THookingModel : public TKarvonaModel
{
public:
  using TKarvonaModel::TKarvonaModel;
  std::function<void()> OnLightMoved;

protected:
  void DoAddObject(TFmxObject* child) override
  {
    TKarvonaModel::DoAddObject(child);
    if (auto* light = dynamic_cast<TKarvonaLight*>(child))
      light->Position().OnChange = [this] {
        if (auto act = std::exchange(OnLightMoved, nullptr))
          act();
      };
  }
};
} // namespace

// A model's build loads its lights, whose position handler (set by the
// game as each joins) frees the light, the model or its owner, or raises:
// the build touches nothing that went, goes on without a freed light, and
// a raise leaves the model empty, to be built again whole.
TEST_F(SceneLoadMoves, ALightsPositionHandlerDuringItsModelsBuildTimesEveryMove)
{
  enum class TMove { FreeLight, FreeModel, FreeOwner, Raise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeLight, "free the sender (the light)"},
    {TMove::FreeModel, "free its parent (the model)"},
    {TMove::FreeOwner, "free the model's owner"},
    {TMove::Raise, "raise"},
  };
  const auto placedHero = [] {
    auto def = MakeHeroDef();
    (*def->Lights())[0]->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    return def;
  };
  // What a build without the handler makes.
  const size_t meshes = Build(placedHero())->Meshes().size();
  ASSERT_GT(meshes, 0u);
  for (const auto& [aMove, moveName] : moves)
  {
    const TMove move = aMove;
    SCOPED_TRACE(moveName);
    FRows.Renew();
    const TGuarded<TComponent> owner(new TComponent(FRows.Get()));
    const TGuarded<THookingModel> model(new THookingModel(owner.Get()));
    model->OnLightMoved = [&] {
      switch (move)
      {
      case TMove::FreeLight: model->FindComponent("Lamp")->Free(); break;
      case TMove::FreeModel: model->Free(); break;
      case TMove::FreeOwner: owner->Free(); break;
      case TMove::Raise: throw Exception("raised");
      }
    };
    if (move == TMove::Raise)
    {
      EXPECT_THROW(model->LoadFromDefinition(placedHero()), Exception);
    }
    else
      model->LoadFromDefinition(placedHero());
    EXPECT_EQ(static_cast<bool>(model), move == TMove::FreeLight || move == TMove::Raise);
    EXPECT_EQ(static_cast<bool>(owner), move != TMove::FreeOwner);
    if (!model)
      continue;
    EXPECT_EQ(model->OnLightMoved, nullptr) << "the handler ran";
    if (move == TMove::FreeLight)
    {
      EXPECT_EQ(model->FindComponent("Lamp"), nullptr);
      EXPECT_EQ(model->Meshes().size(), meshes);
    }
    else
    {
      EXPECT_EQ(model->Def(), nullptr);
      EXPECT_TRUE(model->Meshes().empty());
      model->LoadFromDefinition(placedHero());
      EXPECT_EQ(model->Meshes().size(), meshes);
      ASSERT_NE(model->FindComponent("Lamp"), nullptr);
    }
  }
}

// A position handler that loads the node anew, from a definition of its
// own, releasing the one being loaded: the newer load wins, and nothing of
// the released definition is read after it.
TEST_F(SceneLoadMoves, APositionHandlerThatLoadsTheNodeAnewWins)
{
  const auto placedAt = [](const TPoint3D& position, const TPoint3D& scale) {
    auto def = std::make_shared<TMeshDef>();
    def->Properties().AddOrSetValue("Position", TValue::From(position));
    def->Properties().AddOrSetValue("Scale", TValue::From(scale));
    return def;
  };
  auto* node = new TKarvonaTransform(FRows.Get());
  std::shared_ptr<TMeshDef> first = placedAt({1, 2, 3}, {2, 2, 2});
  std::shared_ptr<TMeshDef> second = placedAt({4, 5, 6}, {3, 3, 3});
  const TGuarded<TMeshDef> released(first.get());
  node->SetOwnedDef(std::move(first));
  int calls = 0;
  node->Position().OnChange = [&] {
    if (calls++ == 0)
    {
      node->SetOwnedDef(second);
      node->LoadFromDefinition(second.get());
    }
  };
  node->LoadFromDefinition(node->Def());
  EXPECT_FALSE(released);
  EXPECT_EQ(node->Def(), second.get());
  EXPECT_EQ(node->Position().Point(), TPoint3D(4, 5, 6));
  EXPECT_EQ(node->Scale().Point(), TPoint3D(3, 3, 3));

  // The same for a light: the direction is the newer definition's.
  auto* light = new TKarvonaLight(FRows.Get());
  TLightDef firstLight(static_cast<TTransformDef*>(nullptr)), secondLight(static_cast<TTransformDef*>(nullptr));
  firstLight.SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  firstLight.Direction = {0, 90, 0};
  secondLight.SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));
  secondLight.Direction = {0, 0, 45};
  calls = 0;
  light->Position().OnChange = [&] {
    if (calls++ == 0)
      light->LoadFromDefinition(&secondLight);
  };
  light->LoadFromDefinition(&firstLight);
  EXPECT_EQ(light->Def(), &secondLight);
  EXPECT_EQ(light->RotationAngle().Point(), TPoint3D(0, 0, 45));
}

namespace
{
// A game's object drawing with a material source, whose end it hears.
struct TFreedHearer : IMaterialSourceUser
{
  std::function<void()> OnFreed;
  void MaterialChanged(TMaterialSource&) override {}
  void MaterialSourceFreed(TMaterialSource&) override
  {
    if (auto act = std::exchange(OnFreed, nullptr))
      act();
  }
};
} // namespace

// A call that clears a built model frees the material sources its build
// made; a game's user of one, told of the free, frees the model: the call
// stops there, touching nothing of the model.
TEST_F(SceneLoadMoves, AMaterialUserThatFreesTheModelAsItClearsStopsTheCall)
{
  const std::pair<const char*, std::function<void(TKarvonaModel&)>> calls[] = {
    {"Clear", [](TKarvonaModel& model) { model.Clear(); }},
    {"LoadFromDefinition", [](TKarvonaModel& model) { model.LoadFromDefinition(MakeHeroDef()); }},
    {"SetSource", [](TKarvonaModel& model) { model.SetSource("elsewhere.kmf"); }},
    {"ReadEmbeddedData", [](TKarvonaModel& model) {
       TBytesStream none;
       model.ReadEmbeddedData(none, nullptr);
     }},
  };
  // The source a mesh of the build draws with goes with the mesh; one the
  // model owns itself goes with the model's own components after them.
  const std::pair<const char*, std::function<TMaterialSource*(TKarvonaModel&)>> sources[] = {
    {"a mesh's source", [](TKarvonaModel& model) { return model.MeshAt(0)->GetMaterialSource(); }},
    {"a source the model owns", [](TKarvonaModel& model) { return new TKarvonaDefaultMaterialSource(&model); }},
  };
  for (const auto& [whose, sourceOf] : sources)
  {
    for (const auto& [name, call] : calls)
    {
      SCOPED_TRACE(std::string(name) + ", " + whose);
      FRows.Renew();
      const TGuarded<TKarvonaModel> model(Build(MakeHeroDef(), FRows.Get()));
      TMaterialSource* source = sourceOf(*model.Get());
      ASSERT_NE(source, nullptr);
      TFreedHearer hearer;
      // Told as the model goes by another's hand, it finds nothing to free.
      hearer.OnFreed = [&] {
        if (model)
          model->Free();
      };
      source->AddUser(&hearer);
      call(*model.Get());
      EXPECT_FALSE(model) << "the user freed the model";
      EXPECT_EQ(hearer.OnFreed, nullptr) << "the user was told";
    }
  }
}

// Embedding a model fills its texture cache from the definition's textures;
// one whose image is missing tells the log's sink, which frees the model:
// the model reads nil at once, the embedding ends without touching freed
// memory, and the model is destroyed at the next safe point.
TEST_F(SceneLoadMoves, ASinkThatFreesTheModelWhileItsTextureCacheFillsLeavesTheEmbeddingWhole)
{
  std::shared_ptr<TModelDef> def = MakeHeroDef();
  TKarvonaTextureAsset missing(nullptr);
  TJSONObject json;
  json.AddPair("Filename", "gone.png");
  json.AddPair("OriginalFilename", "gone.png");
  missing.FromJSON(json);
  def->RegisterTextureAsset(&missing);
  const TGuarded<TKarvonaModel> model(Build(def, FRows.Get()));
  std::vector<std::string> lines;
  const TLogSink previous = Log.SetSink([&](const std::string& line) {
    lines.push_back(line);
    if (model)
      model->Free();
  });
  model->UpdateBinaryData();
  (void)Log.SetSink(previous);
  EXPECT_FALSE(model);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("failed to load texture gone.png"), std::string::npos) << lines[0];
  EXPECT_EQ(def->TextureAssets(), std::vector<TKarvonaAsset*>{&missing});
  ProcessDeferredFrees();
}
