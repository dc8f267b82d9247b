// The references between definitions that do not own their target (see
// tests/support/GuardedReferences.h): a mesh's material reference, a
// material's behaviour references and model, a node's owner, an animation
// stage's node, a controller's target, an animation buffer's mesh, a
// vertex-joint table's controller and a skin's joint. Each target goes by a
// public path; the holder is then used as usual (stored, written to JSON).
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "platform/fmx/Component.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/support/GuardedReferences.h"

#include <memory>
#include <vector>

namespace
{
using namespace GuardedReferences;

// A model with the material "wood" and a mesh "Body" naming it.
struct TModelState
{
  // Held by a shared pointer so that a case can free the model with reset() while the state itself
  // lives on.
  std::shared_ptr<TModelDef> Model = std::make_shared<TModelDef>();
  TMeshDef* Body = nullptr;

  TModelState()
  {
    Model->SetId("Model");
    auto body = std::make_unique<TMeshDef>(Model.get());
    body->SetId("Body");
    // The plain pointer is taken before the move, which leaves the local unique pointer empty.
    Body = body.get();
    Model->AddChild(std::move(body));
    // The handle returned by Create is dropped at once. The model's materials keep "wood" alive,
    // and the cases look it up there by name.
    Body->SetMaterialReference(TMaterialDef::Create(Model.get(), "wood").get());
  }
};

// Writing the JSON visits the references a definition holds; the text itself doesn't matter and is
// thrown away.
void Store(const TCustomDef& def)
{
  (void)def.ToJSON();
}
} // namespace

TEST(DefinitionGuardedReferences, ReadNilOnceTheTargetGoes)
{
  // Outlives every definition: cached frames are buffer objects.
  TFakeMeshBuffers buffers;
  // Each entry builds its own small world: the target, a function that reads the reference, one
  // that uses the holder in the ordinary way, and one that makes the target go. The functions
  // capture shared pointers by value, which keeps the holder alive after the builder has returned.
  const std::vector<TObjectReference> references = {
    {"TMaterialRefDef::FReference, the material removed from its model's dictionary",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       return {state->Model->GetMaterial("wood"),
               [state] { return state->Body->Material()->Reference(); }, [state] { Store(*state->Body); },
               [state] { state->Model->Materials().Remove("wood"); }};
     }},
    {"TMaterialRefDef::FReference, the model's materials cleared",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       return {state->Model->GetMaterial("wood"),
               [state] { return state->Body->Material()->Reference(); }, [state] { Store(*state->Model); },
               [state] { state->Model->Materials().Clear(); }};
     }},
    {"TMaterialRefDef::FReference, a mesh extracted from the model, the model freed",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       // The extracted mesh now belongs to this pointer alone, so it survives the reset of the
       // model that takes "wood" with it.
       std::shared_ptr<TTransformDef> body = state->Model->ExtractChild(state->Body);
       return {state->Model->GetMaterial("wood"), [body] { return static_cast<TMeshDef&>(*body).Material()->Reference(); },
               [body] { Store(*body); }, [state] { state->Model.reset(); }};
     }},
    {"TBehaviourRefDef::FReference, the behaviour removed from its model",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       TMaterialDef* wood = state->Model->GetMaterial("wood");
       TMaterialBehaviourDef* behaviour = state->Model->AddNewMaterialBehaviour();
       // The reference belongs to the material and the material to the model. The plain pointers
       // captured below stay valid because the other functions hold the state.
       TBehaviourRefDef* ref = wood->AddMaterialBehaviourRef("glow", behaviour);
       return {behaviour, [ref] { return ref->Reference(); }, [state, wood] { Store(*wood); },
               [state, id = behaviour->Id()] { state->Model->RemoveBehaviourById(id); }};
     }},
    {"TBehaviourRefDef::FReference, the model's behaviours cleared",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       TMaterialDef* wood = state->Model->GetMaterial("wood");
       TMaterialBehaviourDef* behaviour = state->Model->AddNewMaterialBehaviour();
       TBehaviourRefDef* ref = wood->AddMaterialBehaviourRef("glow", behaviour);
       return {behaviour, [ref] { return ref->Reference(); }, [state] { Store(*state->Model); },
               [state] { state->Model->ClearBehaviours(); }};
     }},
    {"TMaterialDef::FModel, the material outlives its model",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       // This second owner keeps the material alive after the model and its materials are gone.
       std::shared_ptr<TMaterialDef> wood = state->Model->Materials().Items("wood");
       return {state->Model.get(), [wood] { return wood->Model(); }, [wood] { Store(*wood); },
               [state] { state->Model.reset(); }};
     }},
    {"TTransformDef::FOwner, a mesh moved to another model, the first freed",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       auto second = std::make_shared<TModelDef>();
       TMeshDef* body = state->Body;
       // The move changes the parent only: the mesh was constructed with the first model as its
       // owner, and GetOwnerRef still gives that one.
       second->AddChild(state->Model->ExtractChild(body));
       return {state->Model.get(), [body] { return body->GetOwnerRef(); },
               [second, body] {
                 // Besides writing the JSON, the use walks up from the mesh, once for its model
                 // and once for its absolute transformation, which is where a stale owner would
                 // matter.
                 Store(*second);
                 (void)body->GetModel();
                 (void)body->GetAbsoluteTransformation();
               },
               [state] { state->Model.reset(); }};
     }},
    {"TAnimationStageDef::FReference, its node removed from the model",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       TAnimationDef* walk = state->Model->AddEmptyAnimation("walk");
       auto stage = std::make_unique<TAnimationStageDef>(walk);
       stage->SetReference(state->Body);
       // Taken before the stage is moved into the animation, which owns it from then on.
       TAnimationStageDef* added = stage.get();
       walk->AddStage(std::move(stage));
       return {state->Body, [added] { return added->Reference(); }, [state, walk] { Store(*walk); },
               [state] { state->Model->RemoveChild(state->Body); }};
     }},
    {"TControllerDef::FTarget, its mesh removed from the model",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       auto* controller = new TControllerDef(state->Body);
       state->Model->AddController(controller);
       return {state->Body, [controller] { return controller->Target(); }, [state] { Store(*state->Model); },
               [state] { state->Model->RemoveChild(state->Body); }};
     }},
    {"TControllerDef::FTarget, its mesh moved to another model, that one freed",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       auto* controller = new TControllerDef(state->Body);
       state->Model->AddController(controller);
       // The outer pointer is what the last function captures; resetting the inner one frees the
       // second model and the mesh with it. The first model, and with it the controller, stays
       // alive through the state.
       auto second = std::make_shared<std::shared_ptr<TModelDef>>(std::make_shared<TModelDef>());
       (*second)->AddChild(state->Model->ExtractChild(state->Body));
       return {state->Body, [controller] { return controller->Target(); }, [state] { Store(*state->Model); },
               [second] { second->reset(); }};
     }},
    {"TAnimationBuffer::FMesh, its mesh removed from the model, then the frame rate changed",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       FillMesh(*state->Body, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
       TAnimationDef* walk = state->Model->AddEmptyAnimation("walk");
       auto stage = std::make_unique<TAnimationStageDef>(walk);
       auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
       // The duration gives the animation its length; without one there would be no frames for a
       // new frame rate to resize.
       track->SetDuration(1);
       stage->AddInterpolator(std::move(track));
       walk->AddStage(std::move(stage));
       walk->PrepareAnimationData();
       walk->InitializeCaching(state->Body);
       // The buffer belongs to the animation and so lives on when its mesh is removed.
       const TAnimationBuffer* buffer = walk->Buffers()->Items(state->Body).get();
       // Each use resizes the frames, which share the mesh's buffer object.
       return {state->Body, [buffer] { return buffer->Mesh(); },
               [state, walk] { walk->SetFrameRate(walk->FrameRate() == 30 ? 60 : 30); },
               [state] { state->Model->RemoveChild(state->Body); }};
     }},
    {"TJointRefDef::FJoint, the armature's root replaced",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       auto* armature = new TArmatureDef(state->Model.get());
       state->Model->AddArmature(armature);
       auto hips = std::make_unique<TJointDef>(armature);
       hips->SetId("hips");
       // The armature takes over the joint, so replacing the root later is what destroys "hips".
       armature->SetRoot(std::move(hips));
       auto* controller = new TControllerDef(state->Body);
       state->Model->AddController(controller);
       controller->SetSkin(std::make_unique<TSkinDef>(controller));
       TJointRefDef* ref = controller->Skin()->LinkJoint(armature->Root());
       // The same joint is entered as a skeleton root, so that IsSkeletonRoot has a match as long
       // as the joint lives.
       controller->Skin()->AddSkeleton(armature->Root());
       // Binds vertex 0 to the joint with full weight, which gives the one-vertex table below
       // exactly one joint to count.
       ref->Indices = {0};
       ref->Weights = {1};
       return {armature->Root(), [ref] { return ref->Joint(); },
               [state, controller, ref] {
                 Store(*state->Model);
                 (void)controller->GetJointRef("hips");
                 // Two references whose joint went are not the same joint.
                 EXPECT_EQ(ref->IsSkeletonRoot(controller->Skin()), ref->Joint() != nullptr);
                 TVertexJointsList vertices(controller, 1);
                 controller->Skin()->ApplyVertexJointsRelation(&vertices);
                 // With the joint gone the relation is skipped, and the vertex ends up with no
                 // joints.
                 EXPECT_EQ(vertices.GetItem(0).JointsCount, ref->Joint() ? 1 : 0);
               },
               [armature] { armature->SetRoot(std::make_unique<TJointDef>(armature)); }};
     }},
    {"TVertexJointsList::FController, a copy of the table, the model freed",
     [](TComponent*) -> TObjectReferenceWorld {
       auto state = std::make_shared<TModelState>();
       auto* controller = new TControllerDef(state->Body);
       // From here on the model owns the controller, so freeing the model destroys it.
       state->Model->AddController(controller);
       TVertexJointsList original(controller, 3);
       // The original ends with this function, so only the copy is left to hold the reference.
       // Index 2 is the last of its three vertices and must stay readable without the controller.
       auto copy = std::make_shared<TVertexJointsList>(original);
       return {controller, [copy] { return copy->Controller(); }, [copy] { (void)copy->GetItem(2); },
               [state] { state->Model.reset(); }};
     }},
  };
  RunObjectReferences(references);
}
