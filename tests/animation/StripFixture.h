// The two-joint strip: joint A at the origin, its child B at (1, 0, 0),
// five vertices skinned to them, and a 1 s "TransformMatrix" track of B
// (bind, quarter turn about Z, again).
#pragma once

#include "lib/animation/Karvona.Animation.Registration.h"
#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/animation/Karvona.Joint.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Log.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// A quarter turn about Z in the row-vector convention: (1, 0, 0) → (0, 1, 0).
inline TMatrix3D QuarterTurnZ()
{
  // The rows are the images of the axes: X goes to (0, 1, 0) and Y to (-1, 0, 0).
  return {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

inline void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, const char* what)
{
  EXPECT_NEAR(actual.X, expected.X, 1e-5) << what;
  EXPECT_NEAR(actual.Y, expected.Y, 1e-5) << what;
  EXPECT_NEAR(actual.Z, expected.Z, 1e-5) << what;
}

// SetUp builds only the definitions; Build makes the controls from them. A test that wants another
// skin or target changes the definitions between the two. AddWalk needs the model from Build, and
// PoseAt needs an animation, after which Vertex reads the deformed strip.
class StripTest : public ::testing::Test
{
protected:
  // The index of a point here is the vertex index used by Link and Vertex.
  static inline const std::vector<TPoint3D> Bind = {{0.5f, 0, 0}, {2, 0, 0}, {1.5f, 0, 0}, {1, 0.2f, 0}, {2, 0.5f, 0}};

  void SetUp() override
  {
    RegisterAnimationClasses();
    auto armature = std::make_unique<TArmatureDef>(&FModelDef);
    // Plain pointers are taken before ownership moves on; the definitions stay owned by FModelDef
    // and the armature.
    FArmatureDef = armature.get();
    auto root = std::make_unique<TJointDef>(FArmatureDef);
    root->SetId("A");
    FA = root.get();
    FArmatureDef->SetRoot(std::move(root));
    auto child = std::make_unique<TJointDef>(FArmatureDef);
    child->SetId("B");
    child->SetParent(FA);
    child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    FB = FA->AddJoint(std::move(child));
    FModelDef.AddArmature(armature.release());

    FMeshDef = std::make_shared<TMeshDef>();
    FMeshDef->SetId("strip");
    FillMesh(*FMeshDef, Bind, {0, 1, 2, 2, 3, 4});
    auto* ctrl = new TControllerDef(FMeshDef.get());
    FModelDef.AddController(ctrl);
    FController = ctrl;
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    TSkinDef* skin = ctrl->Skin();
    skin->AddSkeleton(FA);
    // Vertices 3 and 4 have weights that sum to 0.8 and 0.5, and skinning is expected to divide by
    // that sum. With B turned a quarter, vertex 3 at (1, 0.2, 0) stays there for A and goes to
    // (0.8, 0, 0) for B: 0.3 and 0.5 of these add up to (0.7, 0.06, 0), and divided by 0.8 that is
    // (0.875, 0.075, 0).
    Link(FA, {0, 3}, {1, 0.3f});
    Link(FB, {1, 2, 3, 4}, {1, 1, 0.5f, 0.5f});
    FArmatureDef->AddController(ctrl);
  }

  TJointRefDef* Link(TJointDef* joint, std::vector<int32_t> indices, std::vector<float> weights)
  {
    // The two lists run in parallel: weights[k] is the joint's influence on vertex indices[k], so
    // they need equal lengths.
    TJointRefDef* ref = FController->Skin()->LinkJoint(joint);
    ref->Indices = std::move(indices);
    ref->Weights = std::move(weights);
    return ref;
  }

  // The model M under the root, the strip mesh in it and the armature.
  void Build()
  {
    // A further call makes a new model and overwrites the pointers. Free the old model first and
    // set FManager to null, since the manager is owned by that model.
    FModel = new TKarvonaMesh(&FRoot);
    FModel->SetName("M");
    FModel->SetParent(&FRoot);
    FStrip = new TKarvonaMesh(FModel);
    FStrip->SetParent(FModel);
    FStrip->LoadFromOwnedDefinition(FMeshDef);
    FArmature = new TKarvonaArmature(FModel);
    FArmature->SetParent(FModel);
    // The armature comes last because loading it looks up the controller's target among the
    // model's controls and throws when it is not found.
    FArmature->LoadFromDefinition(FArmatureDef);
  }

  // An animation "walk" of 1 s with B's track: bind, quarter turn, again.
  TKarvonaAnimation* AddWalk(float duration = 1)
  {
    auto def = std::make_unique<TAnimationDef>(&FModelDef);
    def->SetId("walk");
    auto stage = std::make_unique<TAnimationStageDef>(def.get());
    stage->SetId("s1");
    stage->SetReference(FB);
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->SetId("B-track");
    track->SetDuration(duration);
    const TMatrix3D bind = FB->Transform();
    // With row vectors the left factor applies first, so B turns about its own origin and is then
    // moved to (1, 0, 0).
    const TMatrix3D turned = QuarterTurnZ() * bind;
    track->AddKey(0, bind, TInterpolationType::Linear);
    // Key times are fixed and do not scale with duration. Equal matrices at 0.5 and 1 hold the
    // pose over the second half.
    track->AddKey(0.5f, turned, TInterpolationType::Linear);
    track->AddKey(1, turned, TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    def->AddStage(std::move(stage));
    // The fixture keeps the definition alive for the animation loaded from it; another call
    // replaces and frees it.
    FAnimDef = std::move(def);
    // An existing manager is reused, so a test can list other animations before it adds this one.
    if (!FManager)
      FManager = new TKarvonaAnimationManager(FModel);
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(FManager);
    animation->SetParent(FModel);
    animation->LoadFromAnimationDef(FAnimDef.get());
    FManager->AddAnimation(animation->Id(), animation);
    return animation;
  }

  // The skeleton processes time t, then the armature skins.
  void PoseAt(TKarvonaAnimation& animation, float t)
  {
    // Sets the time directly, without the clock. The joints have to move before the armature skins
    // from them, and the animation must be running: with a stopped one the vertices keep their
    // positions.
    animation.Skeleton()->SetCurrentTime(t);
    animation.Skeleton()->ProcessAnimation();
    FArmature->AnimateSkin(nullptr);
  }

  TPoint3D Vertex(int i) const { return FStrip->GetMeshData()->VertexBuffer().Vertices(i); }

  TModelDef FModelDef;
  TArmatureDef* FArmatureDef = nullptr;
  TJointDef* FA = nullptr;
  TJointDef* FB = nullptr;
  std::shared_ptr<TMeshDef> FMeshDef;
  TControllerDef* FController = nullptr;
  std::unique_ptr<TAnimationDef> FAnimDef;
  // Declared after the definitions, so it is destroyed before them and the controls go first.
  TScoped<TRootObject> FRoot{nullptr};
  TKarvonaMesh* FModel = nullptr;
  TKarvonaMesh* FStrip = nullptr;
  TKarvonaArmature* FArmature = nullptr;
  TKarvonaAnimationManager* FManager = nullptr;
};
