// Every guarded reference of the scene (see tests/support/GuardedReferences.h):
// the camera controller's camera, viewport and timer, a camera's target
// left behind by a controller, a mesh's cached model, the read-only
// collections of a mesh (also of a model loaded from a file), a model's
// wireframe material and interpolators, and the material source a mesh
// renders with.
#include "tests/scene/ModelTestSupport.h"
#include "tests/support/GuardedReferences.h"
#include "tests/support/ManualClockScope.h"
#include "tests/support/TempFolder.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "lib/utils/Karvona.Utils.Duplication.h"
#include "platform/fmx/Control.h"
#include "platform/fmx/Timer.h"
#include "tests/support/QuietBehaviour.h"

#include <vector>

namespace
{
using namespace GuardedReferences;

// Adds nothing to TControl except its own class info, which SetUp registers and TearDown takes out
// again. The viewport entry below uses it as the control a controller holds.
class TKarvonaViewport : public TControl
{
  KARVONA_CLASS(TKarvonaViewport, TControl, "Karvona.Viewport")

public:
  using TControl::TControl;
};

// Fixture for the worlds below. A world is four parts in this order: the target, a reader that
// answers the target or nil, the holder's ordinary use, and an act. The helpers return closures
// over raw pointers and the fixture, so a world must not be used after the fixture or its holder
// is gone.
class SceneGuardedReferences : public ModelTest
{
protected:
  void SetUp() override
  {
    ModelTest::SetUp();
    RegisterClass(TKarvonaViewport::StaticClassInfo());
    // The formats are registered before the hero is saved, so the save here and the loads in
    // LoadedModel both run with them in place.
    RegisterKarvonaFormats();
    FFile = FDir / "hero.kmf";
    TKarvonaKMFExporter::SaveModelDefToFile(*MakeHeroDef(), FFile, TKarvonaKMFFormat::JSONFormat, {});
  }
  void TearDown() override
  {
    // Undone in the reverse order of SetUp: the viewport class leaves first, and the base fixture
    // is torn down last.
    UnregisterClass(TKarvonaViewport::StaticClassInfo());
    ModelTest::TearDown();
  }

  // A controller under holderOwner with impulses to spend, stepped by Use.
  TKarvonaSmoothCameraController* Controller(TComponent* holderOwner)
  {
    auto* controller = new TKarvonaSmoothCameraController(holderOwner);
    controller->SetEnabled(false); // stepped here, not by the timer service
    return controller;
  }
  // The closure is one timer step made by hand. It refills the impulses each time, because a step
  // spends them and a second call would otherwise have little or nothing to move.
  std::function<void()> Step(TKarvonaSmoothCameraController* controller)
  {
    return [this, controller] {
      controller->Impulse = {10, 10, 10};
      controller->ShiftImpulse = {10, 10, 10};
      // The manual clock moves on before the tick, so DoTimer finds 0.033 elapsed since the last
      // one instead of no time at all.
      FClock->Advance(0.033);
      controller->DoTimer();
    };
  }

  // The mesh under holderOwner and a sub-mesh; setUp gives the sub-mesh
  // what the collection lists and answers the target; read reads the
  // mesh's first item.
  template <class Collection>
  TReferenceWorld CollectionWorld(TComponent* holderOwner, Collection& (TKarvonaMesh::*collection)() const,
                                  const std::function<TComponent*(TKarvonaMesh& sub)>& setUp,
                                  TKarvonaMesh* sub = nullptr)
  {
    auto* mesh = new TKarvonaMesh(holderOwner);
    // Without a given sub-mesh, holderOwner owns both meshes and the target is whatever setUp
    // returns. The FMesh entry passes its own sub-mesh, owned by targetOwner, because there the
    // sub-mesh itself is the target.
    if (!sub)
      sub = new TKarvonaMesh(holderOwner);
    sub->SetParent(mesh);
    // setUp runs once the sub-mesh has its parent and before the rebuild below, so the first item
    // listed afterwards already refers to the target.
    TComponent* target = setUp(*sub);
    mesh->Notification(nullptr, opInsert); // rebuilds the collections
    // The collection is fetched through the member pointer on each read and not kept, so a rebuild
    // between two reads is seen. The use asks the items for their names, which goes through the
    // reference each item holds.
    return {target, [mesh, collection]() -> TComponent* { return FirstOf((mesh->*collection)()); },
            [mesh, collection] {
              const auto& items = (mesh->*collection)();
              for (int i = 0; i < items.Count(); ++i)
                (void)items.Items(i)->DisplayName();
            },
            [target] { DropAnotherReference(target); }};
  }
  // The three overloads let CollectionWorld read whichever collection type it was given. An empty
  // collection answers nil just as an item with a nil reference does, so a collection may either
  // drop the item or keep it empty.
  static TComponent* FirstOf(const TKarvonaMeshMaterialCollection& c)
  {
    return c.Count() ? c.Item(0).Material() : nullptr;
  }
  static TComponent* FirstOf(const TKarvonaMeshCollection& c) { return c.Count() ? c.Item(0).Mesh() : nullptr; }
  static TComponent* FirstOf(const TKarvonaMeshBehaviourCollection& c)
  {
    return c.Count() ? c.Item(0).Behaviour() : nullptr;
  }

  // A model loaded from the hero file under holderOwner.
  TKarvonaModel* LoadedModel(TComponent* holderOwner)
  {
    auto* model = new TKarvonaModel(holderOwner);
    // Setting the source loads the file before it returns: the callers take MeshAt(0) from the
    // model straight away.
    model->SetSource(FFile);
    return model;
  }

  // Step advances this clock by hand, so the time between two steps does not depend on how fast
  // the test runs.
  TManualClockScope FClock;
  // The folder lives as long as the fixture, so the hero file written in SetUp is there for each
  // load a test makes.
  const TTempFolder FDir{"karvona-references"};
  std::string FFile;
};
} // namespace

// Each entry builds its holder under holderOwner and its target under targetOwner, so the target
// can go while the holder stays. Where the holder makes the target itself, the entry moves it to
// targetOwner with InsertComponent.
TEST_F(SceneGuardedReferences, ReadNilHoweverTheTargetGoes)
{
  const std::vector<TReference> references = {
    {"TKarvonaSmoothCameraController::FCamera, the camera's own target dropped first",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaSmoothCameraController* controller = Controller(holderOwner);
       auto* camera = new TCamera(targetOwner);
       controller->SetCamera(camera);
       // SetCamera made the controller the camera's target. The last act clears that link from the
       // camera's side while the controller still holds the camera, so the two directions must be
       // tracked apart.
       return {camera, [controller] { return controller->Camera(); }, Step(controller),
               [camera] { camera->SetTarget(nullptr); }};
     }},
    {"TKarvonaSmoothCameraController::FViewport",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaSmoothCameraController* controller = Controller(holderOwner);
       auto* viewport = new TKarvonaViewport(targetOwner);
       controller->SetViewport(viewport);
       return {viewport, [controller] { return controller->Viewport(); }, Step(controller),
               [holderOwner, viewport] {
                 // A second controller takes the same viewport and lets go of it. That must end
                 // its own tie and leave the first controller's in place, or the first would not
                 // learn that the viewport went.
                 auto* other = new TKarvonaSmoothCameraController(holderOwner);
                 other->SetViewport(viewport);
                 other->SetViewport(nullptr);
               }};
     }},
    {"TKarvonaSmoothCameraController::FTimer",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaSmoothCameraController* controller = Controller(holderOwner);
       TTimer* timer = nullptr;
       // The timer has no getter, so it is looked up among the components the controller owns. The
       // entry needs the controller to have made one, as the result is used unchecked.
       for (int i = 0; i < controller->ComponentCount(); ++i)
         if (auto* t = dynamic_cast<TTimer*>(controller->Components(i)))
           timer = t;
       // Moved out of the controller's ownership, the timer goes with targetOwner while the
       // controller lives on without it.
       targetOwner->InsertComponent(timer);
       controller->SetInterval(40);
       // The interval stands in for the missing getter: 40, set just above, reads as the timer
       // being there, and another value reads as nil. The timer pointer is only handed back, not
       // followed.
       return {timer, [controller, timer]() -> TComponent* { return controller->Interval() == 40 ? timer : nullptr; },
               [controller, step = Step(controller)] {
                 step();
                 // The setters are called as well as a step, so the controller is also told an
                 // interval and an enabled state after its timer has gone.
                 controller->SetInterval(40);
                 controller->SetEnabled(false);
               },
               [timer] { DropAnotherReference(timer); }};
     }},
    {"TCamera::FTarget, a controller that moved on to another camera",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       // The roles are turned round here: the camera is the holder and the controller the target,
       // so the controller is the one under targetOwner.
       auto* first = new TCamera(holderOwner);
       auto* second = new TCamera(holderOwner);
       auto* controller = new TKarvonaSmoothCameraController(targetOwner);
       controller->SetCamera(first);
       // Taking the second camera leaves the first one's target as it was, so first still points
       // at a controller that no longer holds it.
       controller->SetCamera(second);
       // Without a parent, the stored target is the tie to the controller that this entry is
       // about.
       first->SetParent(nullptr);
       return {controller, [first] { return first->Target(); }, [first] { (void)first->CameraMatrix(); },
               [second] { second->SetTarget(nullptr); }};
     }},
    {"TKarvonaMesh::FModel, cached by a grandchild",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* model = new TKarvonaModel(targetOwner);
       auto* child = new TKarvonaMesh(holderOwner);
       auto* grandchild = new TKarvonaMesh(holderOwner);
       child->SetParent(model);
       // The model is two parents up, and the search passes through the child. Both meshes belong
       // to holderOwner, so freeing the model's owner does not take them along.
       grandchild->SetParent(child);
       return {model, [grandchild] { return grandchild->GetModel(); },
               [grandchild] {
                 // Asking a found model for its name follows the cached pointer. Once the model is
                 // gone the answer must be nil, and the use then does nothing.
                 if (TKarvonaControl* found = grandchild->GetModel())
                   (void)found->QualifiedName();
               },
               [model] { DropAnotherReference(model); }};
     }},
    {"TKarvonaMeshMaterialCollectionItem::FMaterial, a sub-mesh's material owned elsewhere",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       return CollectionWorld(holderOwner, &TKarvonaMesh::Materials, [targetOwner](TKarvonaMesh& sub) {
         auto* source = new TColorMaterialSource(targetOwner);
         source->SetName("Paint");
         sub.SetMaterialSource(source);
         return source;
       });
     }},
    {"TKarvonaMeshCollectionItem::FMesh, a sub-mesh owned elsewhere",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       // Made here and passed in, so that it belongs to targetOwner; the sub-mesh CollectionWorld
       // makes by default would go with the holder.
       auto* sub = new TKarvonaMesh(targetOwner);
       return CollectionWorld(
         holderOwner, &TKarvonaMesh::MeshCollection, [](TKarvonaMesh& s) { return &s; }, sub);
     }},
    {"TKarvonaMeshBehaviourCollectionItem::FBehaviour, a behaviour owned elsewhere",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       return CollectionWorld(holderOwner, &TKarvonaMesh::Behaviours, [holderOwner, targetOwner](TKarvonaMesh& sub) {
         // Apart from the behaviour's owners: only the mesh's list is looked at here.
         auto* source = new TKarvonaDefaultMaterialSource(new TComponent(holderOwner->Owner()));
         sub.SetMaterialSource(source);
         auto* behaviour = new TQuietBehaviour(targetOwner);
         // The behaviour is attached to the source, not through a mesh. The rebuild that
         // CollectionWorld makes afterwards is what brings it into the mesh's list.
         source->AttachMaterialBehaviour(behaviour);
         return behaviour;
       });
     }},
    {"TKarvonaModel::FWireframeMat",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* model = new TKarvonaModel(holderOwner);
       // The model hands out a material of its own, which the next line moves to targetOwner so
       // that it can go before the model does.
       TMaterialSource* material = model->WireframeMaterial();
       targetOwner->InsertComponent(material);
       // The getter that answered the material is also the reader, so after the material goes it
       // has to answer nil and not make a new one.
       return {material, [model] { return model->WireframeMaterial(); },
               [model] {
                 // Storing the model writes its settings to a definition that lives for this call,
                 // a path through the model other than the getter.
                 TModelDef def;
                 model->StoreToDefinition(&def);
               },
               [material] { DropAnotherReference(material); }};
     }},
    {"TKarvonaModel::FInterpolators",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* model = new TKarvonaModel(holderOwner);
       auto* interpolator = new TComponent(targetOwner);
       model->AddInterpolator("Walk", interpolator);
       return {interpolator, [model] { return model->FindInterpolator("Walk"); },
               [model] {
                 // A second look-up by the same name: the deep search has to pass over an
                 // interpolator that went, just as FindInterpolator does.
                 if (TComponent* found = model->FindControlByDeepSearch("Walk"))
                   (void)found->Name();
               },
               [interpolator] { DropAnotherReference(interpolator); }};
     }},
    {"TKarvonaMeshMaterialCollectionItem::FMaterial, a model loaded from a file",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaModel* model = LoadedModel(holderOwner);
       TMaterialSource* material = model->MeshAt(0)->GetMaterialSource();
       // The load made this material. Moving it to targetOwner lets it go while the model and the
       // mesh drawing with it remain.
       targetOwner->InsertComponent(material);
       // A loaded model can list several materials, so the reader looks for this one at whatever
       // place it has. It compares addresses and does not follow the captured pointer, which may
       // be stale by then.
       const auto first = [model, material]() -> TComponent* {
         TKarvonaMeshMaterialCollection& items = model->Materials();
         for (int i = 0; i < items.Count(); ++i)
           if (items.Item(i).Material() == material)
             return material;
         return nullptr;
       };
       return {material, first,
               [model] {
                 // The collection and its count are fetched anew on each turn, so the loop stays
                 // within range if reading an item changes the list.
                 for (int i = 0; i < model->Materials().Count(); ++i)
                   (void)model->Materials().Item(i).DisplayName();
               },
               [material] { DropAnotherReference(material); }};
     }},
    {"TKarvonaMeshCollectionItem::FMesh, a model loaded from a file",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       TKarvonaModel* model = LoadedModel(holderOwner);
       TKarvonaMesh* body = model->MeshAt(0);
       // Changing the owner leaves the mesh under its parent, so the model goes on listing it
       // until it is freed.
       targetOwner->InsertComponent(body);
       const auto listed = [model, body]() -> TComponent* {
         TKarvonaMeshCollection& items = model->MeshCollection();
         for (int i = 0; i < items.Count(); ++i)
           if (items.Item(i).Mesh() == body)
             return body;
         return nullptr;
       };
       return {body, listed,
               [model] {
                 for (int i = 0; i < model->MeshCollection().Count(); ++i)
                   (void)model->MeshCollection().Item(i).DisplayName();
               },
               [body] { DropAnotherReference(body); }};
     }},
    {"TKarvonaMesh::FMaterialSource, rendered",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* mesh = new TKarvonaMesh(holderOwner);
       mesh->LoadFromOwnedDefinition(MakeQuadDef());
       // The mesh gets its viewport while the world is built; the use then has no more to do than
       // draw, first with the material and later without it.
       mesh->SetNewViewport(&FViewport);
       auto* source = new TColorMaterialSource(targetOwner);
       mesh->SetMaterialSource(source);
       return {source, [mesh] { return mesh->GetMaterialSource(); }, [mesh] { mesh->RenderInternal(); },
               [source] { DropAnotherReference(source); }};
     }},
  };
  RunReferences(references);
}

// References to objects that are no components: the definition a node was
// built from (also in copies and moved nodes), the material a model's mesh
// definitions name, a camera's, a light's (also in copies and in one taken
// out of a model loaded anew) and a behaviour's definition and a model's
// package (also a copy's; the package removed or its manager freed). Each
// goes by a public path; the holder is then used as usual.
TEST_F(SceneGuardedReferences, DefinitionsAndPackagesReadNilOnceTheyGo)
{
  const auto body = [](TKarvonaModel* model) { return model->MeshAt(0); };
  // The viewport is set when render is called and the drawing happens in the closure it returns.
  // An entry must therefore call render while the mesh is alive, before its last act runs.
  const auto render = [this](TKarvonaMesh* mesh) {
    mesh->SetNewViewport(&FViewport);
    return [mesh] { mesh->RenderInternal(); };
  };
  // A camera or a light loads its definition again, answers what it shows
  // and is copied; a model is copied and the copy's package read.
  const auto useCamera = [](TKarvonaCamera* camera, TComponent* root) {
    return [camera, root] {
      // With the definition gone Def() answers nil and the reload is skipped, yet the matrix and
      // the copy below must still work.
      if (TCameraDef* def = camera->Def())
        camera->LoadFromDefinition(def);
      (void)camera->CameraMatrix();
      TKarvonaDuplicator duplicator;
      // The copy belongs to root and is freed at once, so repeated uses do not pile up. The result
      // is used unchecked: copying has to give an object even without a definition.
      duplicator.Duplicate(camera, root, {})->Free();
    };
  };
  const auto useLight = [](TKarvonaLight* light, TComponent* root) {
    return [light, root] {
      // The same pattern as for the camera: reload while there is a definition, then read and copy
      // in either case.
      if (TLightDef* def = light->Def())
        light->LoadFromDefinition(def);
      (void)light->LightDescriptionEx();
      TKarvonaDuplicator duplicator;
      duplicator.Duplicate(light, root, {})->Free();
    };
  };
  const auto duplicateModel = [](TKarvonaModel* model, TComponent* root) {
    return [model, root] {
      // The copy takes over the model's package reference, so reading its package name would
      // follow a stale pointer if the model had handed one on.
      auto* copy = dynamic_cast<TKarvonaModel*>(model->Duplicate(root, false));
      (void)copy->PackageName();
      copy->Free();
    };
  };
  // A model loaded through the package "Elsewhere" of a manager it does not watch.
  struct TElsewhere
  {
    // The closures of a world must be copyable and share one manager, so the unique_ptr sits in a
    // shared box. Resetting the inner pointer frees the manager at once, although other closures
    // still hold the box.
    std::shared_ptr<std::unique_ptr<TKarvonaAssetsManager>> Manager;
    TKarvonaAssetsPackage* Package = nullptr;
    TKarvonaModel* Model = nullptr;
  };
  const auto elsewhere = [this](TComponent* root) {
    TElsewhere e{std::make_shared<std::unique_ptr<TKarvonaAssetsManager>>(new TKarvonaAssetsManager())};
    e.Package = (*e.Manager)->AddEmptyPackage("Elsewhere");
    e.Model = new TKarvonaModel(root);
    // The model gets the package as an argument of the load; nothing here sets the manager on the
    // model, so the model has to notice the package's end by its reference alone.
    e.Model->LoadFromFile(e.Package, FFile, {});
    return e;
  };
  // These factories get just root: both holder and target live somewhere below it, and the last
  // closure of each world is the one way in which the target goes.
  const std::vector<TObjectReference> references = {
    {"TKarvonaControl::FDef, a copy of a sub-mesh, its model freed",
     [this, body, render](TComponent* root) -> TObjectReferenceWorld {
       // The test keeps no hold of the definition passed in, so freeing the model ends it too.
       // Entries that need the definition to outlive the model, or to be changed, keep a
       // shared_ptr of their own.
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       auto* copy = dynamic_cast<TKarvonaMesh*>(body(model)->Duplicate(root, false));
       // The target's address is taken now, from the original mesh. The copy must read the same
       // definition until the model is freed, and nil afterwards.
       return {body(model)->Def(), [copy] { return copy->Def(); }, render(copy), [model] { model->Free(); }};
     }},
    {"TKarvonaControl::FDef, a sub-mesh moved to another owner, its model freed",
     [this, body, render](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       TKarvonaMesh* moved = body(model);
       // Owned by root, the mesh survives its model, but the definition it was built from does
       // not.
       root->InsertComponent(moved);
       return {moved->Def(), [moved] { return moved->Def(); }, render(moved), [model] { model->Free(); }};
     }},
    {"TKarvonaControl::FDef, the mesh definition removed from its model's definition",
     [this, body, render](TComponent* root) -> TObjectReferenceWorld {
       std::shared_ptr<TModelDef> def = MakeHeroDef();
       TKarvonaMesh* mesh = body(Build(def, root));
       auto* meshDef = dynamic_cast<TTransformDef*>(mesh->Def());
       // The last closure holds the model's definition, so that one stays and just the mesh's own
       // definition is destroyed by RemoveChild. The model built from it lives on as well.
       return {meshDef, [mesh] { return mesh->Def(); }, render(mesh),
               [def, meshDef] { def->RemoveChild(meshDef); }};
     }},
    {"TMaterialRefDef::FReference, the material removed from the model's dictionary, a model built",
     [this](TComponent* root) -> TObjectReferenceWorld {
       std::shared_ptr<TModelDef> def = MakeHeroDef();
       auto* bodyDef = dynamic_cast<TMeshDef*>(def->FindChildById("Body", true));
       // Two definitions are involved and no scene object: the mesh definition is the holder and
       // the material in the dictionary is the target.
       return {def->GetMaterial("wood"), [bodyDef] { return bodyDef->Material()->Reference(); },
               [this, def, root] {
                 // Each use builds a further model under root. After "wood" is removed, the build
                 // meets a mesh definition whose material reference answers nil.
                 TKarvonaModel* model = Build(def, root);
                 for (TKarvonaMesh* mesh : model->Meshes())
                   (void)mesh->GetMaterialSource();
               },
               [def] { def->Materials().Remove("wood"); }};
     }},
    {"TKarvonaCamera::FDef, the camera moved out of its model, the model freed",
     [this, useCamera](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       auto* camera = dynamic_cast<TKarvonaCamera*>(model->FindComponent("Cam1"));
       root->InsertComponent(camera);
       return {camera->Def(), [camera] { return camera->Def(); }, useCamera(camera, root), [model] { model->Free(); }};
     }},
    {"TKarvonaLight::FDef, the light moved out of its model, the model freed",
     [this, useLight](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       auto* light = dynamic_cast<TKarvonaLight*>(model->FindComponent("Lamp"));
       root->InsertComponent(light);
       return {light->Def(), [light] { return light->Def(); }, useLight(light, root), [model] { model->Free(); }};
     }},
    {"TKarvonaCamera::FDef, a copy of the camera, its model freed",
     [this, useCamera](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       TKarvonaDuplicator duplicator;
       // The copy is made straight into root, so it is not among the components freed with the
       // model.
       auto* copy = dynamic_cast<TKarvonaCamera*>(duplicator.Duplicate(model->FindComponent("Cam1"), root, {}));
       return {copy->Def(), [copy] { return copy->Def(); }, useCamera(copy, root), [model] { model->Free(); }};
     }},
    {"TKarvonaCamera::FDef, the camera taken out of its model, the model loaded anew",
     [this, useCamera](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       auto* camera = dynamic_cast<TKarvonaCamera*>(model->FindComponent("Cam1"));
       root->InsertComponent(camera);
       // Both ties are cut, owner above and parent here. The new load clears the model, and the
       // camera must not go with the old content while its definition does.
       camera->SetParent(nullptr);
       return {camera->Def(), [camera] { return camera->Def(); }, useCamera(camera, root),
               [model] { model->LoadFromDefinition(MakeHeroDef("Other")); }};
     }},
    {"TKarvonaLight::FDef, a copy of the light, its model freed",
     [this, useLight](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       TKarvonaDuplicator duplicator;
       auto* copy = dynamic_cast<TKarvonaLight*>(duplicator.Duplicate(model->FindComponent("Lamp"), root, {}));
       return {copy->Def(), [copy] { return copy->Def(); }, useLight(copy, root), [model] { model->Free(); }};
     }},
    {"TKarvonaLight::FDef, the light taken out of its model, the model loaded anew",
     [this, useLight](TComponent* root) -> TObjectReferenceWorld {
       TKarvonaModel* model = Build(MakeHeroDef(), root);
       auto* light = dynamic_cast<TKarvonaLight*>(model->FindComponent("Lamp"));
       root->InsertComponent(light);
       light->SetParent(nullptr);
       return {light->Def(), [light] { return light->Def(); }, useLight(light, root),
               [model] { model->LoadFromDefinition(MakeHeroDef("Other")); }};
     }},
    {"TKarvonaMaterialBehaviour::FDef, the definition removed from its model, a material stored",
     [](TComponent* root) -> TObjectReferenceWorld {
       auto model = std::make_shared<TModelDef>();
       // The model definition owns the behaviour's definition, and the test keeps the former
       // alive. The id is copied while the definition exists, so the removal needs no pointer to
       // it.
       TMaterialBehaviourDef* def = model->AddNewMaterialBehaviour();
       auto* source = new TKarvonaDefaultMaterialSource(root);
       auto* behaviour = new TQuietBehaviour(root);
       behaviour->SetDef(def);
       source->AttachMaterialBehaviour(behaviour);
       return {def, [behaviour] { return behaviour->Def(); },
               [source] {
                 // Storing walks the source with its attached behaviour, and the JSON is then
                 // written from the result: both have to cope with a behaviour whose definition is
                 // gone.
                 std::shared_ptr<TMaterialDef> stored = TMaterialDef::Create(nullptr, "stored");
                 source->StoreToDefinition(stored.get());
                 (void)stored->ToJSON();
               },
               [model, id = def->Id()] { model->RemoveBehaviourById(id); }};
     }},
    {"TKarvonaModel::FPackage, a package of a manager the model does not watch, removed",
     [elsewhere, duplicateModel](TComponent* root) -> TObjectReferenceWorld {
       const TElsewhere e = elsewhere(root);
       // The local e ends with this function; the last closure keeps the manager through its copy
       // of the box. Removing the package destroys it while the manager stays.
       return {e.Package, [model = e.Model] { return model->GetPackage(); }, duplicateModel(e.Model, root),
               [manager = e.Manager] { (*manager)->RemovePackage("Elsewhere"); }};
     }},
    {"TKarvonaModel::FPackage, a package of a manager the model does not watch, the manager freed",
     [elsewhere, duplicateModel](TComponent* root) -> TObjectReferenceWorld {
       const TElsewhere e = elsewhere(root);
       // Here the package goes as a consequence of its manager's end, not by a removal, so the
       // reference must not depend on RemovePackage being called.
       return {e.Package, [model = e.Model] { return model->GetPackage(); }, duplicateModel(e.Model, root),
               [manager = e.Manager] { manager->reset(); }};
     }},
    {"TKarvonaModel::FPackage, a copy of a model loaded through a package it does not watch, the package removed",
     [elsewhere, duplicateModel](TComponent* root) -> TObjectReferenceWorld {
       const TElsewhere e = elsewhere(root);
       // The original model stays, so there are two references to the package, and the copy's must
       // end by itself.
       auto* copy = dynamic_cast<TKarvonaModel*>(e.Model->Duplicate(root, false));
       return {e.Package, [copy] { return copy->GetPackage(); }, duplicateModel(copy, root),
               [manager = e.Manager] { (*manager)->RemovePackage("Elsewhere"); }};
     }},
  };
  RunObjectReferences(references);
}

namespace
{
// A quad whose vertex group "Middle" holds a group "Inner", which holds a
// group "Innermost": each borrows the vertices its parent borrows from the
// quad.
struct TNestedGroups
{
  // Plain pointers that own nothing. They are valid as the helper returns them; an act that frees
  // the quad also frees the groups that were not moved out first.
  TKarvonaMesh* Quad = nullptr;
  TKarvonaMesh* Middle = nullptr;
  TKarvonaMesh* Inner = nullptr;
  TKarvonaMesh* Innermost = nullptr;
};

TNestedGroups MakeNestedGroups(TComponent* owner)
{
  auto def = MakeQuadDef("Quad");
  auto group = [](TMeshDef* parent, const std::string& id, const std::vector<uint32_t>& indices) {
    auto result = std::make_unique<TVertexGroupDef>(parent);
    result->SetId(id);
    result->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    // The pointer is taken before the move, since result is empty afterwards. The parent owns the
    // group from AddChild on, and the pointer serves as the parent of the next group.
    TVertexGroupDef* raw = result.get();
    parent->AddChild(std::move(result));
    return raw;
  };
  // Middle covers the quad's two triangles with six indices. Inner and Innermost each take the
  // second triangle, 0, 2, 3, so the innermost group has three indices over the quad's four
  // vertices.
  TVertexGroupDef* middle = group(def.get(), "Middle", {0, 1, 2, 0, 2, 3});
  TVertexGroupDef* inner = group(middle, "Inner", {0, 2, 3});
  group(inner, "Innermost", {0, 2, 3});
  TNestedGroups groups;
  groups.Quad = new TKarvonaMesh(owner);
  groups.Quad->LoadFromOwnedDefinition(def);
  // One load builds the whole nest. at(0) throws if a group was not built, so a broken nest ends
  // the test here and not in a later draw.
  groups.Middle = groups.Quad->Meshes().at(0);
  groups.Inner = groups.Middle->Meshes().at(0);
  groups.Innermost = groups.Inner->Meshes().at(0);
  return groups;
}
} // namespace

// A vertex group nested in others borrows the vertices its parent draws:
// however a group between it and the quad, or the quad lending them, goes or
// changes, the innermost group draws, measures and copies vertices that are
// there, the ones its parent draws.
TEST_F(SceneGuardedReferences, NestedVertexGroupsBorrowOnlyLivingVertices)
{
  // Answers the remembered address while the group still uses that very buffer, and nil once it
  // uses another one. The old buffer is compared by address and not read, as it may be gone.
  const auto borrowed = [](TKarvonaMesh* group, const void* buffer) {
    return [group, buffer]() -> const void* {
      const void* now = &group->GetMeshData()->VertexBuffer();
      return now == buffer ? buffer : nullptr;
    };
  };
  const auto use = [this](TComponent* root, TKarvonaMesh* group) {
    return [this, root, group] {
      // A group draws the vertices its parent draws.
      if (auto* parent = dynamic_cast<TKarvonaMesh*>(group->Parent()))
      {
        // Compared at the time of use, so it holds for whichever parent the group has after the
        // moves. A group whose parent is gone or is no mesh skips this check and is still drawn,
        // measured and copied.
        EXPECT_EQ(&group->GetMeshData()->VertexBuffer(), &parent->GetMeshData()->VertexBuffer());
      }
      group->SetNewViewport(&FViewport);
      group->RenderInternal();
      (void)group->GetCoordinates();
      auto* copy = dynamic_cast<TKarvonaMesh*>(group->Duplicate(root, false));
      copy->SetNewViewport(&FViewport);
      copy->RenderInternal();
      copy->Free();
    };
  };
  const std::vector<TObjectReference> references = {
    {"the middle group moved to another owner and mesh, the quad freed",
     [&](TComponent* root) -> TObjectReferenceWorld {
       TNestedGroups g = MakeNestedGroups(root);
       const void* target = &g.Quad->GetMeshData()->VertexBuffer();
       // This mesh has no definition, so Middle ends up below a mesh with no quad to lend it
       // vertices.
       auto* other = new TKarvonaMesh(root);
       return {target, borrowed(g.Innermost, target), use(root, g.Innermost), [g, root, other] {
                 // Middle leaves the quad's ownership before the quad is freed, otherwise it would
                 // go too and take the innermost group along.
                 root->InsertComponent(g.Middle);
                 g.Middle->SetParent(other);
                 g.Quad->Free();
               }};
     }},
    {"the middle group moved to another owner, the quad freed",
     [&](TComponent* root) -> TObjectReferenceWorld {
       TNestedGroups g = MakeNestedGroups(root);
       const void* target = &g.Quad->GetMeshData()->VertexBuffer();
       return {target, borrowed(g.Innermost, target), use(root, g.Innermost), [g, root] {
                 // Just the owner changes here. Middle is still a child of the quad when the quad
                 // goes, so the loss of the lender reaches it from its parent.
                 root->InsertComponent(g.Middle);
                 g.Quad->Free();
               }};
     }},
    {"the middle group moved to a quad of its own, made static and back, the first quad freed",
     [&](TComponent* root) -> TObjectReferenceWorld {
       TNestedGroups g = MakeNestedGroups(root);
       const void* target = &g.Quad->GetMeshData()->VertexBuffer();
       auto* other = new TKarvonaMesh(root);
       // Unlike the empty mesh of the first entry, this one has vertices of its own for the moved
       // groups to borrow.
       other->LoadFromOwnedDefinition(MakeQuadDef("Other"));
       return {target, borrowed(g.Innermost, target), use(root, g.Innermost), [g, root, other] {
                 root->InsertComponent(g.Middle);
                 g.Middle->SetParent(other);
                 // Turning static on and off again changes how Middle holds its mesh data, while
                 // the first quad still exists. The innermost group must follow the data Middle
                 // ends with.
                 g.Middle->SetIsStatic(true);
                 g.Middle->SetIsStatic(false);
                 g.Quad->Free();
               }};
     }},
    {"the innermost group moved to another owner, the middle group and the quad freed",
     [&](TComponent* root) -> TObjectReferenceWorld {
       TNestedGroups g = MakeNestedGroups(root);
       const void* target = &g.Quad->GetMeshData()->VertexBuffer();
       return {target, borrowed(g.Innermost, target), use(root, g.Innermost), [g, root] {
                 // Moved first, because freeing Middle would otherwise take the groups below it
                 // along. Its lender then disappears in two steps, the nearer one before the quad.
                 root->InsertComponent(g.Innermost);
                 g.Middle->Free();
                 g.Quad->Free();
               }};
     }},
  };
  RunObjectReferences(references);
}

// Mesh data other than a group's own gets a copy of the vertices: nothing
// would end a borrow there when the quad goes.
TEST_F(SceneGuardedReferences, AGroupFillsOtherMeshDataWithACopyOfTheVertices)
{
  TNestedGroups g = MakeNestedGroups(FRoot.get());
  TMeshData data;
  // Innermost fills data that belongs to the test and outlives the quad, instead of the data it
  // draws with.
  g.Innermost->ApplyDefToMeshData(g.Innermost->Def(), &data);
  EXPECT_FALSE(data.SharesVertexBuffer());
  EXPECT_EQ(data.IndexBuffer().Length(), 3);
  g.Quad->Free();
  // The whole buffer was copied: four vertices, although the group's three indices use just 0, 2
  // and 3. The box still measures the quad's width of 1 after the quad has gone.
  EXPECT_EQ(data.VertexBuffer().Length(), 4);
  EXPECT_EQ(data.BoundingBox().Width(), 1.0f);
}
