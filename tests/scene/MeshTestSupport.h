// Mesh fixtures: small definitions built in code and an engine context that
// records what a mesh hands it for each draw.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MeshData.h"
#include "tests/context/FakeFrameBuffer.h"
#include "tests/context/RecordingContext.h"
#include "tests/definitions/MeshTestSupport.h"
#include "tests/scene/SceneTestSupport.h"

#include <memory>
#include <vector>

// What one draw saw of the context.
struct TMeshDrawRecord
{
  TMeshBufferObject* Cache = nullptr;
  TMatrix3D Matrix;
  TContextStates States;
  std::vector<TMatrix3D> Instances;
};

class TMeshRecordingContext : public TRecordingContext
{
  KARVONA_CLASS(TMeshRecordingContext, TRecordingContext, "Tests.Scene")

public:
  static inline std::vector<TMeshDrawRecord> Draws;
  static inline std::vector<std::string> Shading;
  static inline unsigned DrawnBytes = 0;

  void SetInstances(int count, const void* matrices) override
  {
    FInstanceCount = count;
    const auto* m = static_cast<const TMatrix3D*>(matrices);
    FLastInstances.assign(m, m + count);
  }
  void SetFlatShading() override { Shading.push_back("flat"); }
  void SetSmoothShading() override { Shading.push_back("smooth"); }
  void ForgetShaderLights() { FShaderLightsReady = false; }

protected:
  void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void* v, const void* i, const TVertexDeclaration& d, int vs,
                             int vc, int is, int ic) override
  {
    Draws.push_back({CurrentCache(), CurrentMatrix(), CurrentStates(), FLastInstances});
    // Reads every byte drawn, as a GPU upload would: a sanitizer build
    // reports buffers that went before the draw.
    const auto* bytes = static_cast<const unsigned char*>(v);
    for (int n = 0; bytes && n < vs * vc; ++n)
      DrawnBytes += bytes[n];
    bytes = static_cast<const unsigned char*>(i);
    for (int n = 0; bytes && n < is * ic; ++n)
      DrawnBytes += bytes[n];
    TRecordingContext::DoDrawPrimitivesBatch(kind, v, i, d, vs, vc, is, ic);
  }

private:
  std::vector<TMatrix3D> FLastInstances;
};

using TMeshRecordingContextClass = TFakeKarvonaContextClassOf<TMeshRecordingContext>;

// A unit quad in the XY plane at z = 0: two triangles over four vertices.
inline std::shared_ptr<TMeshDef> MakeQuadDef(const std::string& id = "Quad")
{
  auto def = std::make_shared<TMeshDef>();
  def->SetId(id);
  FillMesh(*def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
           {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::BiNormal,
            TVertexFormat::Tangent});
  return def;
}

// A scene test with a recording engine context and a viewport on it.
class MeshRenderTest : public SceneTest
{
protected:
  void SetUp() override
  {
    TRecordingContext::Events.clear();
    TRecordingContext::FailDraw = false;
    TMeshRecordingContext::Draws.clear();
    TMeshRecordingContext::Shading.clear();
    FTexture.SetSize(32, 32);
    FContext.reset(
      static_cast<TMeshRecordingContext*>(FClass.CreateFromTexture(&FTexture, TMultisample::None, true)));
    FViewport.Context = FContext.get();
  }
  void TearDown() override { TRecordingContext::FailDraw = false; }

  // A mesh on the viewport, loaded from def (owned by the mesh).
  TKarvonaMesh* MakeMesh(std::shared_ptr<TMeshDef> def, const std::string& name = "M1")
  {
    auto* mesh = Make<TKarvonaMesh>(name);
    if (def)
      mesh->LoadFromOwnedDefinition(std::move(def));
    mesh->SetNewViewport(&FViewport);
    return mesh;
  }

  TFakeFrameBuffers FFrameBuffers;
  TMeshRecordingContextClass FClass;
  TDefaultContextClassScope FScope{FClass};
  TTexture FTexture;
  TObjectPtr<TMeshRecordingContext> FContext;
  TFakeViewport FViewport;
};
