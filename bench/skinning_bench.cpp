// Linear blend skinning: the armature's AnimateSkin on a 50,000-vertex mesh
// with 4 joints per vertex out of 64 and offsets that change every step,
// against the same sums written with GLM over flat arrays; and live ticks of
// a 60-joint skeleton with one matrix track per joint. Rates are vertices
// (or ticks) per second; compare the two skinning rates for their ratio.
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
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MeshData.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Compares skinning through the library's scene objects with the same weighted sums in GLM, and
// times animation ticks on a skeleton alone. TSkinnedModel builds the definitions first (joints,
// mesh, skin weights) and then loads scene objects from them, so its constructor order matters.
// BM_AnimateSkin and BM_GlmSkin share the vertex grid, the joint choice of JointOf and the
// weights, and both change their matrices in every iteration. BM_SkeletonTick reuses the model
// with a tiny mesh and adds an animation to it.
constexpr int VertexCount = 50000;
constexpr int JointCount = 64;
constexpr int Influences = 4;

// The joints vertex i is bound to, each with weight 1/4.
int JointOf(int vertex, int k)
{
  // The steps 0, 13, 26 and 39 differ modulo 64, so a vertex never gets the same joint twice.
  // Vertex 10 is bound to joints 6, 19, 32 and 45.
  return (vertex * 7 + k * 13) % JointCount;
}

// A model with a flat skeleton (a root and its children), one skinned mesh
// and its armature.
struct TSkinnedModel
{
  // Members are destroyed in reverse order, so the definitions declared here outlast Root below.
  TModelDef ModelDef;
  std::vector<TJointDef*> Joints;
  std::shared_ptr<TMeshDef> MeshDef = std::make_shared<TMeshDef>();
  TScoped<TRootObject> Root{nullptr};
  TKarvonaMesh* Model = nullptr;
  TKarvonaArmature* Armature = nullptr;
  std::vector<TKarvonaJoint*> Nodes;

  explicit TSkinnedModel(int joints, int vertices)
  {
    RegisterAnimationClasses();
    auto* armatureDef = new TArmatureDef(&ModelDef);
    auto root = std::make_unique<TJointDef>(armatureDef);
    root->SetId("j0");
    // The raw pointer is taken before the move; the joint keeps its address when its ownership
    // passes to the armature definition.
    Joints.push_back(root.get());
    armatureDef->SetRoot(std::move(root));
    for (int j = 1; j < joints; ++j)
    {
      auto child = std::make_unique<TJointDef>(armatureDef);
      child->SetId("j" + std::to_string(j));
      child->SetParent(Joints[0]);
      child->SetTransform(TMatrix3D::CreateTranslation({static_cast<float>(j) * 0.1f, 0, 0}));
      Joints.push_back(Joints[0]->AddJoint(std::move(child)));
    }
    ModelDef.AddArmature(armatureDef);

    MeshDef->SetId("body");
    TVertexBuffer buffer({TVertexFormat::Vertex, TVertexFormat::Normal}, vertices);
    // Lays the vertices out in rows of 100 by integer division: vertex 250 is at x = 2.5, y = 0.1.
    for (int i = 0; i < vertices; ++i)
      buffer.SetVertices(i, {static_cast<float>(i % 100) * 0.05f, static_cast<float>(i / 100) * 0.05f, 0});
    MeshDef->SetVertices(&buffer);
    std::vector<uint32_t> indices;
    // Triangles share no vertices. With 50,000 vertices this makes 16,666 of them, and the last
    // two vertices belong to none, though they still get weights below.
    for (int i = 0; i + 2 < vertices; i += 3)
      indices.insert(indices.end(), {static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1),
                                     static_cast<uint32_t>(i + 2)});
    MeshDef->AddIndices(indices, 0, static_cast<int32_t>(indices.size()), 0);

    auto* ctrl = new TControllerDef(MeshDef.get());
    ModelDef.AddController(ctrl);
    ctrl->SetSkin(std::make_unique<TSkinDef>(ctrl));
    ctrl->Skin()->AddSkeleton(Joints[0]);
    std::vector<TJointRefDef*> refs;
    for (TJointDef* joint : Joints)
      refs.push_back(ctrl->Skin()->LinkJoint(joint));
    for (int i = 0; i < vertices; ++i)
      for (int k = 0; k < Influences; ++k)
      {
        // The modulo keeps the index valid for skeletons of fewer than 64 joints. It changes
        // nothing for the sizes used here: the three vertices of the 60-joint model reach joint 53
        // at most.
        TJointRefDef* ref = refs[static_cast<size_t>(JointOf(i, k) % joints)];
        ref->Indices.push_back(i);
        // Indices and Weights run in parallel, one pair per influence. Four weights of 0.25 add up
        // to 1 for each vertex.
        ref->Weights.push_back(1.0f / Influences);
      }
    armatureDef->AddController(ctrl);

    Model = new TKarvonaMesh(&Root);
    Model->SetName("M");
    Model->SetParent(&Root);
    auto* mesh = new TKarvonaMesh(Model);
    mesh->SetParent(Model);
    mesh->LoadFromOwnedDefinition(MeshDef);
    Armature = new TKarvonaArmature(Model);
    Armature->SetParent(Model);
    Armature->LoadFromDefinition(armatureDef);
    // Nodes gets the same order as Joints, so index j means the same joint in both and entry 0 is
    // the root.
    for (TJointDef* joint : Joints)
      Nodes.push_back(Armature->FindJoint(joint));
  }

  // A new pose: every joint turned by its own angle of step.
  void Pose(int step)
  {
    // Starts at 1, so the root keeps its transform. The rotation comes first in the product and
    // the offset second, so a joint turns about its own origin and stays at its place along X. At
    // step 1, joint 1 turns by 0.002 radians.
    for (size_t j = 1; j < Nodes.size(); ++j)
      Nodes[j]->SetTransformMatrix(
        TMatrix3D::CreateRotationZ(0.001f * static_cast<float>(step + static_cast<int>(j))) *
        TMatrix3D::CreateTranslation({static_cast<float>(j) * 0.1f, 0, 0}));
  }
};

void BM_AnimateSkin(benchmark::State& state)
{
  TSkinnedModel model(JointCount, VertexCount);
  int step = 0;
  for (auto _ : state)
  {
    // Posing is part of the measured time, just as the GLM loop rebuilds its matrices inside its
    // own.
    model.Pose(++step);
    model.Armature->AnimateSkin(nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_AnimateSkin)->Unit(benchmark::kMillisecond);

// The same sums over flat arrays with GLM: position, four joint indices and
// weights per vertex, 64 matrices that change every step.
void BM_GlmSkin(benchmark::State& state)
{
  std::vector<glm::vec3> positions(VertexCount), out(VertexCount);
  std::vector<glm::ivec4> joints(VertexCount);
  std::vector<glm::vec4> weights(VertexCount, glm::vec4(1.0f / Influences));
  for (int i = 0; i < VertexCount; ++i)
  {
    // The same grid as in TSkinnedModel.
    positions[static_cast<size_t>(i)] = {static_cast<float>(i % 100) * 0.05f, static_cast<float>(i / 100) * 0.05f, 0};
    joints[static_cast<size_t>(i)] = {JointOf(i, 0), JointOf(i, 1), JointOf(i, 2), JointOf(i, 3)};
  }
  std::vector<glm::mat4> matrices(JointCount);
  int step = 0;
  for (auto _ : state)
  {
    ++step;
    // Plain rotations without the joint offsets, so the output is not meant to equal the
    // armature's positions; the work per vertex doesn't depend on the values.
    for (int j = 0; j < JointCount; ++j)
      matrices[static_cast<size_t>(j)] =
        glm::rotate(glm::mat4(1.0f), 0.001f * static_cast<float>(step + j), glm::vec3(0, 0, 1));
    for (size_t i = 0; i < positions.size(); ++i)
    {
      const glm::vec4 p(positions[i], 1.0f);
      const glm::ivec4 j = joints[i];
      const glm::vec4 w = weights[i];
      const glm::vec4 a = w.x * (matrices[static_cast<size_t>(j.x)] * p) + w.y * (matrices[static_cast<size_t>(j.y)] * p) +
                          w.z * (matrices[static_cast<size_t>(j.z)] * p) + w.w * (matrices[static_cast<size_t>(j.w)] * p);
      // The weights already add up to 1, so the division leaves the result unchanged, but it is
      // part of the work being timed.
      const float sum = w.x + w.y + w.z + w.w;
      out[i] = glm::vec3(a) / sum;
    }
    // Exposes the output buffer, and the clobber after it makes the compiler treat the stores as
    // read; otherwise it could drop the loop's work.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_GlmSkin)->Unit(benchmark::kMillisecond);

// Live ticks of a 60-joint skeleton, one "TransformMatrix" track per joint.
void BM_SkeletonTick(benchmark::State& state)
{
  // Three vertices make a single triangle, the least the constructor can turn into a mesh, which
  // keeps skinning from dominating the tick.
  TSkinnedModel model(60, 3);
  TAnimationDef def(&model.ModelDef);
  def.SetId("idle");
  for (size_t j = 0; j < model.Joints.size(); ++j)
  {
    auto stage = std::make_unique<TAnimationStageDef>(&def);
    stage->SetId("s" + std::to_string(j));
    stage->SetReference(model.Joints[j]);
    // The track keeps working with this stage after the move into def below, because moving the
    // unique_ptr does not move the stage itself.
    auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
    track->SetId("t" + std::to_string(j));
    track->AddKey(0, model.Joints[j]->Transform(), TInterpolationType::Linear);
    // Turns the joint by 0.5 radians before its own offset, the same order as in Pose, so the two
    // keys differ only in rotation.
    track->AddKey(1, TMatrix3D::CreateRotationZ(0.5f) * model.Joints[j]->Transform(), TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    def.AddStage(std::move(stage));
  }
  auto* manager = new TKarvonaAnimationManager(model.Model);
  TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(manager);
  animation->SetParent(model.Model);
  // Every stage is already in def at this point, so the animation is loaded with all 60 tracks.
  animation->LoadFromAnimationDef(&def);
  manager->AddAnimation(def.Id(), animation);
  animation->Skeleton()->SetAutoRepaint(false);
  animation->Start();
  for (auto _ : state)
    animation->Skeleton()->ProcessTick(0, 1.0f / 60);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkeletonTick);
} // namespace

// Defines main, so a program can contain this line only once; it runs the benchmarks registered in
// all files linked into that program.
BENCHMARK_MAIN();
