// What a mesh takes from its material reference and its model while it
// loads and draws, and its debug drawing.
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "platform/rtl/Threads.h"
#include "tests/scene/MeshTestSupport.h"

#include <future>
#include <thread>

namespace
{
using KarvonaMeshLoading = MeshRenderTest;

// Records its calls and hands out one colour source.
struct TFactoryLog
{
  // The factory is a plain function and carries no state of its own, so its log is static. The
  // values last from one test to the next, and a test must set or clear what it reads before it
  // loads a mesh.
  static inline TMaterialSource* Source = nullptr;
  static inline std::vector<std::thread::id> Threads;
  static inline TModelDef* Model = nullptr;
  static inline TMaterialRefDef* Ref = nullptr;
};

// It hands back whatever Source holds, including null, and records the calling thread so a test
// can check where it ran.
TMaterialSource* RecordingFactory(TKarvonaControl*, TModelDef* model, TMaterialRefDef* ref)
{
  TFactoryLog::Threads.push_back(std::this_thread::get_id());
  TFactoryLog::Model = model;
  TFactoryLog::Ref = ref;
  return TFactoryLog::Source;
}

// A model's mesh definition referring to a material of the model.
struct TModelFixture
{
  TModelFixture()
  {
    Material = TMaterialDef::Create(&Model, "Candy");
    auto mesh = std::make_unique<TMeshDef>(&Model);
    mesh->SetId("Body");
    FillMesh(*mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 1, 2});
    mesh->SetMaterialReference(Material.get());
    // The plain pointer is taken before the move, since the unique pointer is empty afterwards.
    // The model then owns the mesh definition, so Mesh is valid only as long as Model.
    Mesh = mesh.get();
    Model.AddMesh(std::move(mesh));
  }
  // Model is declared first because the constructor passes its address to the material and the
  // mesh definition; being destroyed last, it also outlives the Material pointer.
  TModelDef Model;
  std::shared_ptr<TMaterialDef> Material;
  TMeshDef* Mesh = nullptr;
};

// A model as the mesh sees it: animation state and wireframe settings.
class TFakeModel : public TKarvonaMesh, public IKarvonaMeshModel
{
public:
  using TKarvonaMesh::TKarvonaMesh;
  bool HasAnimationManager() override { return true; }
  // The result says whether an animation's frame applies, and the frame itself comes back through
  // the reference. The definition asked about is ignored: every mesh gets the same Frame.
  bool GetCurrentCachedFrame(TCustomDef*, TMeshBufferObject*& frame) override
  {
    frame = Frame;
    return Playing;
  }
  bool Wireframe() override { return false; }
  TMaterialSource* WireframeMaterial() override { return nullptr; }

  bool Playing = false;
  TMeshBufferObject* Frame = nullptr;
};

TEST_F(KarvonaMeshLoading, TheFactoryMakesTheSourceAndTheMaterialSetsOpacityAndFaces)
{
  TModelFixture fixture;
  fixture.Material->UseOpacity = true;
  fixture.Material->Opacity = 0.5f;
  fixture.Material->DoubleSided = true;
  TFactoryLog::Source = new TColorMaterialSource(FRoot.get());
  // The factory is shared by all meshes, so the previous one is kept and put back after loading;
  // otherwise later tests would load through this recorder.
  const TMeshMaterialFactory previous = SetMeshMaterialFactory(RecordingFactory);
  auto* mesh = Make<TKarvonaMesh>();
  mesh->LoadFromDefinition(fixture.Mesh);
  SetMeshMaterialFactory(previous);

  EXPECT_EQ(TFactoryLog::Model, &fixture.Model);
  EXPECT_EQ(TFactoryLog::Ref, fixture.Mesh->Material());
  EXPECT_EQ(mesh->GetMaterialSource(), TFactoryLog::Source);
  EXPECT_FALSE(mesh->Opaque());
  EXPECT_FLOAT_EQ(mesh->Opacity(), 0.5f);
  // A double-sided material changes the mesh definition itself, and the mesh then reports two
  // sides.
  EXPECT_EQ(fixture.Mesh->FaceOrientation(), TFaceOrientation::TwoFace);
  EXPECT_TRUE(mesh->TwoSide());
  // The mesh was loaded from the fixture's definition, which is destroyed at the end of the test,
  // so the mesh has to go first.
  mesh->Free();
}

TEST_F(KarvonaMeshLoading, WithoutAFactoryTheMeshLoadsWithoutMaterial)
{
  TModelFixture fixture;
  auto* mesh = Make<TKarvonaMesh>();
  mesh->LoadFromDefinition(fixture.Mesh);
  // The definition does refer to a material, but with no factory to make a source the load goes on
  // without one and the mesh stays opaque.
  EXPECT_EQ(mesh->GetMaterialSource(), nullptr);
  EXPECT_TRUE(mesh->Opaque());
  mesh->Free();
}

TEST_F(KarvonaMeshLoading, LoadingOnAnotherThreadCallsTheFactoryOnTheMainThread)
{
  TModelFixture fixture;
  TFactoryLog::Threads.clear();
  TFactoryLog::Source = nullptr;
  const TMeshMaterialFactory previous = SetMeshMaterialFactory(RecordingFactory);
  auto* mesh = Make<TKarvonaMesh>();
  std::future<void> done = std::async(std::launch::async, [&] { mesh->LoadFromDefinition(fixture.Mesh); });
  // The worker needs the main thread to run the factory, so this loop keeps serving synchronized
  // calls until the load ends. Waiting on the future alone would leave each thread waiting for the
  // other.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    CheckSynchronize(10);
  // Fetching the result rethrows anything the load raised on the worker thread.
  done.get();
  SetMeshMaterialFactory(previous);
  ASSERT_EQ(TFactoryLog::Threads.size(), 1u);
  EXPECT_EQ(TFactoryLog::Threads[0], std::this_thread::get_id());
  mesh->Free();
}

TEST_F(KarvonaMeshLoading, AModelsMeshDrawsTheCurrentAnimationsCachedFrameAndTheModelDrawsNothing)
{
  // Declared before `frame`, the fake buffers are destroyed after it.
  TFakeMeshBuffers buffers;
  TModelFixture fixture;
  auto* model = Make<TFakeModel>("Model");
  model->SetNewViewport(&FViewport);
  auto* mesh = Make<TKarvonaMesh>();
  mesh->SetParent(model);
  mesh->LoadFromDefinition(fixture.Mesh);
  EXPECT_EQ(mesh->GetModel(), model);

  std::unique_ptr<TMeshBufferObject> frame = CreateMeshBufferObject(nullptr);
  model->Playing = true;
  model->Frame = frame.get();
  mesh->RenderInternal();
  // The model gets a quad of its own, so the single draw counted below shows that it is skipped
  // for being a model, not for lack of vertices.
  model->LoadFromOwnedDefinition(MakeQuadDef("ModelDef"));
  model->RenderInternal();
  ASSERT_EQ(TMeshRecordingContext::Draws.size(), 1u);
  EXPECT_EQ(TMeshRecordingContext::Draws[0].Cache, frame.get());
  // The context still refers to `frame`, which dies with this test, so the reference is dropped
  // here.
  FContext->SetCurrentCache(nullptr);
  model->Free();
}

TEST_F(KarvonaMeshLoading, ShowNormalsDrawsANormalAndATangentLinePerVertex)
{
  auto* mesh = MakeMesh(MakeQuadDef());
  mesh->RenderDebugGeometry(mesh, FContext.get());
  EXPECT_TRUE(TMeshRecordingContext::Draws.empty());
  mesh->SetShowNormals(true);
  mesh->RenderDebugGeometry(mesh, FContext.get());
  // The quad has four vertices with two lines each, 4 * 2 = 8 draws.
  EXPECT_EQ(TMeshRecordingContext::Draws.size(), 8u);
}
} // namespace
