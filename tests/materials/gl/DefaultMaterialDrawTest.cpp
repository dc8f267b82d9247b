// The default material drawn for real: a textured Lambert quad on a 32 x 32
// engine texture context, read back with CopyToBits.
#include "tests/support/EngineQuadHarness.h"

#include "lib/context/Karvona.Context.Types.h"
#include "lib/materials/Karvona.Material.Default.GLSL.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "tests/support/GuardedReferences.h"
#include "platform/rtl/Log.h"

#include <epoxy/gl.h>

#include <functional>
#include <memory>
#include <utility>

namespace
{
class DefaultMaterialDraw : public EngineQuad
{
protected:
  void SetUp() override
  {
    EngineQuad::SetUp();
    MakeSource();
  }
  // A Lambert source with a (128, 64, 0) texture.
  void MakeSource()
  {
    FSource.reset(new TKarvonaDefaultMaterialSource(nullptr));
    TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetShadingModel(TKarvonaShadingModel::smLambert);
    m.SetUseLighting(true);
    m.SetUseTexturing(true);
    FSource->SetUseTexture0(true);
    m.SetDiffuse({1, 1, 1, 1});
    m.SetAmbient({0, 0, 0, 1});
    m.SetEmissive({0, 0, 0, 1});
    TBitmap pixels(2, 2);
    pixels.Clear(0xFF804000); // (128, 64, 0)
    FSource->SetTexture(&pixels);
  }
  void TearDown() override
  {
    FSource.reset();
    EngineQuad::TearDown();
  }

  std::array<int, 4> Centre() { return EngineQuad::Centre(FSource->Material()); }

  TObjectPtr<TKarvonaDefaultMaterialSource> FSource;
};

TEST_F(DefaultMaterialDraw, DiffuseIsTheBaseColourAndTheLitFactor)
{
  ExpectNear(Centre(), {128, 64, 0});
  FSource->SetDiffuse(0xFF808080);
  ExpectNear(Centre(), {64, 32, 0});
  FSource->SetUseTexture0(false);
  ExpectNear(Centre(), {64, 64, 64});
}

TEST_F(DefaultMaterialDraw, RegistersTheBlockOncePerProgram)
{
  Centre();
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->UniformBufferCount(), 1);
  EXPECT_GE(program->IndexOfUniformBuffer("ShaderData"), 0);
  EXPECT_FALSE(FSource->DefaultMaterial()->ShaderProgramPending());
  Centre();
  EXPECT_EQ(program->UniformBufferCount(), 1);
}

// Hands out a new block at every registration.
class TBlockBehaviour : public TKarvonaMaterialBehaviour
{
public:
  using TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour;
  bool DoOnRegisterUniformBuffer(std::string& name, void*& ubo, int32_t& size) override
  {
    name = "Extra";
    size = 16;
    ubo = AllocateBehaviourBlock(size);
    return true;
  }
  void DoOnCreateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnUpdateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnRemoveShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem& item) override
  {
    static_cast<float*>(item.UBO())[0] = 1;
  }
};

TEST_F(DefaultMaterialDraw, ReRegisteredBehaviourBlockLeavesNoProgramOnFreedMemory)
{
  Centre();
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  ASSERT_NE(program, nullptr);
  TObjectPtr<TBlockBehaviour> behaviour(new TBlockBehaviour(nullptr));
  TKarvonaMaterialBehaviourItem* item = FSource->DefaultMaterial()->Behaviours()->Add();
  item->SetBehaviour(behaviour.get());
  item->OnRegisterUniformBuffer(*FSource->DefaultMaterial(), *FContext, program);
  void* first = item->UBO();
  ASSERT_NE(program->GetUniformBufferByName("Extra"), nullptr);
  EXPECT_EQ(program->GetUniformBufferByName("Extra")->Data, first);
  // The behaviour hands out new memory; the program keeps valid memory.
  item->OnRegisterUniformBuffer(*FSource->DefaultMaterial(), *FContext, program);
  EXPECT_EQ(item->UBO(), first);
  EXPECT_EQ(program->GetUniformBufferByName("Extra")->Data, item->UBO());
  // The generated shaders declare no "Extra" block: take it out before the
  // next push.
  program->UnregisterUniformBufferByName("Extra");
}

// The material's texture pool points at the textures of the source's
// bitmap entries: an entry deleted or the pool cleared through the public
// pool leaves no reference to a freed texture, and the next draw binds
// nothing freed.
TEST_F(DefaultMaterialDraw, ATextureOfADeletedBitmapEntryIsNoLongerBound)
{
  const struct
  {
    const char* name;
    std::function<void(TKarvonaBitmapPool&)> remove;
  } rows[] = {
    {"the entry deleted",
     [](TKarvonaBitmapPool& pool) {
       for (int i = 0; i < pool.Count(); ++i)
         if (pool.Items(i)->Name() == "Texture0")
           pool.Delete(i);
     }},
    {"the pool cleared", [](TKarvonaBitmapPool& pool) { pool.Clear(); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    MakeSource();
    Centre();
    TKarvonaTexturePool* textures = FSource->DefaultMaterial()->Textures();
    ASSERT_NE(textures, nullptr);
    const TGuarded<TTexture> texture(FSource->FindBitmapEntryByName("Texture0")->Bitmap()->Texture());
    ASSERT_GE(textures->IndexOfTexture(texture.Get()), 0);
    row.remove(*FSource->Bitmaps());
    ASSERT_EQ(texture.Get(), nullptr) << "the texture goes with its entry";
    for (int i = 0; i < textures->Count(); ++i)
      EXPECT_TRUE(textures->Items(i)->DisplayName() != "Texture0" || textures->Items(i)->Texture() == nullptr);
    EXPECT_NO_THROW(Centre());
  }
}

TEST_F(DefaultMaterialDraw, SpecularAndParallaxMapsDrawOnTheDefaultSource)
{
  FSource->DefaultMaterial()->SetUseSpecularMapping(true);
  FSource->DefaultMaterial()->SetUseParallaxOcclusion(true);
  FSource->UpdateDefaultBitmaps();
  EXPECT_NO_THROW(Centre());
}

TEST_F(DefaultMaterialDraw, DesignTimeCompileErrorIsShownOnceAndStopsDrawing)
{
  std::vector<std::string> titles;
  SetMaterialErrorReporter([&](const std::string& title, const std::string&, bool) { titles.push_back(title); });
  FSource->SetDesigning(true);
  TStringList broken;
  broken.Add("this is not GLSL;");
  FSource->SetSurfaceShader(&broken);
  Centre();
  Centre();
  SetMaterialErrorReporter(nullptr);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "? (TKarvonaDefaultMaterialSource) - failed to compile shader ...");
  EXPECT_TRUE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
}

// The reporter is a handler: it may free the source whose material it
// reports on, and the material touches nothing after it.
TEST_F(DefaultMaterialDraw, TheErrorReporterMayFreeTheSourceItReportsOn)
{
  int reports = 0;
  SetMaterialErrorReporter([&](const std::string&, const std::string&, bool) {
    ++reports;
    FSource.reset();
  });
  FSource->SetDesigning(true);
  TStringList broken;
  broken.Add("this is not GLSL;");
  FSource->SetSurfaceShader(&broken);
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FSource->Material()->Apply(*FContext);
  FContext->EndSceneRendering();
  SetMaterialErrorReporter(nullptr);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(FSource, nullptr);
}

// Runs its act once from its Apply; it hands out no block, which the
// generated shaders would not declare.
class TActingBehaviour : public TBlockBehaviour
{
public:
  using TBlockBehaviour::TBlockBehaviour;
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem&) override
  {
    if (auto act = std::exchange(Act, nullptr))
      act();
  }
  std::function<void()> Act;
};

// A draw applies the material, whose behaviours and error reporter may
// free its source (and the material with it) or raise: the draw touches
// nothing freed, a raise leaves it with the material reset, and the next
// draw of what is left shows the quad.
TEST_F(DefaultMaterialDraw, ADrawWhoseMaterialApplyFreesOrRaises)
{
  const struct
  {
    const char* move;
    std::function<void(TActingBehaviour&)> act;
    bool raises;
  } rows[] = {
    {"a behaviour frees the material source", [this](TActingBehaviour&) { FSource.reset(); }, false},
    {"a behaviour frees itself", [](TActingBehaviour& b) { b.Free(); }, false},
    {"a behaviour clears the behaviours", [this](TActingBehaviour&) { FSource->ClearMaterialsBehaviours(); }, false},
    {"a behaviour raises", [](TActingBehaviour&) { throw Exception("raised"); }, true},
    // The program made current for this draw goes with its shaders once
    // another is made current; the next draw links a program anew and
    // registers the material's blocks in it.
    {"a behaviour unregisters the shaders and draws another material",
     [this, once = std::make_shared<bool>(false)](TActingBehaviour&) {
       if (std::exchange(*once, true))
         return;
       TShaderManager::UnregisterShaders();
       TObjectPtr<TKarvonaDefaultMaterialSource> other(new TKarvonaDefaultMaterialSource(nullptr));
       other->DefaultMaterial()->SetDiffuse({0, 1, 0, 1});
       FMesh.Render(*FContext, other->Material(), 1);
     },
     false},
    {"the error reporter frees the source", nullptr, false},
    {"the error reporter raises", nullptr, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.move);
    MakeSource();
    if (row.act)
    {
      auto* behaviour = new TActingBehaviour(nullptr);
      behaviour->Act = [behaviour, &row] { row.act(*behaviour); };
      FSource->AttachMaterialBehaviour(behaviour);
      FSource->InsertComponent(behaviour);
    }
    // The reporter's rows draw a broken shader, then its own again.
    TStringList own;
    int reports = 0;
    if (!row.act)
    {
      SetMaterialErrorReporter([this, &row, &reports](const std::string&, const std::string&, bool) {
        ++reports;
        if (row.raises)
          throw Exception("raised");
        FSource.reset();
      });
      FSource->SetDesigning(true);
      own = *FSource->GetSurfaceShader();
      TStringList broken;
      broken.Add("this is not GLSL;");
      FSource->SetSurfaceShader(&broken);
    }
    ASSERT_TRUE(FContext->BeginSceneRendering());
    if (row.raises)
    {
      EXPECT_THROW(FMesh.Render(*FContext, FSource->Material(), 1), Exception);
    }
    else
      FMesh.Render(*FContext, FSource->Material(), 1);
    FContext->EndSceneRendering();
    if (!row.act && FSource)
    {
      // The raise left the material as a return would: marked, and drawn
      // with no second report until its shader changes.
      EXPECT_TRUE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
      Centre();
      EXPECT_EQ(reports, 1);
      FSource->SetSurfaceShader(&own);
    }
    SetMaterialErrorReporter(nullptr);
    if (FSource)
      ExpectNear(Centre(), {128, 64, 0});
  }
}

// A game's surface shader that fails to compile while the game runs is
// reported to ContextErrorHandler, and the draw goes on: the handler may
// free the source, the layered source drawing it as its first of two
// layers, or the viewport with the context, or raise; a designed source's
// failed link goes to the material error reporter, which may free the
// source. The draw touches nothing freed (the link of the broken pair may
// still raise), and the next draw of what is left shows the quad.
TEST_F(DefaultMaterialDraw, ARunTimeCompileErrorsHandlerTimesEveryMove)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  enum class TMove
  {
    FreeSource,
    FreeLayered,
    FreeContext,
    Raise,
    FreeContextAndRaise,
    ReporterFreesSource,
    ReporterFreesLayered,
  };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeSource, "free the source"},
    {TMove::FreeLayered, "free the layered source"},
    {TMove::FreeContext, "free the context"},
    {TMove::Raise, "raise"},
    {TMove::FreeContextAndRaise, "free the context, then raise"},
    {TMove::ReporterFreesSource, "the material error reporter frees the designed source"},
    {TMove::ReporterFreesLayered, "the material error reporter frees the layered source"},
  };
  for (const bool asLayer : {false, true})
    for (const auto& [move, moveName] : moves)
    {
      if ((move == TMove::FreeLayered || move == TMove::ReporterFreesLayered) && !asLayer)
        continue;
      SCOPED_TRACE(std::string(asLayer ? "drawn as a layer: " : "drawn alone: ") + moveName);
      MakeSource();
      TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
      layered->AddLayer("a", FSource.get());
      TObjectPtr<TKarvonaDefaultMaterialSource> second(new TKarvonaDefaultMaterialSource(nullptr));
      layered->AddLayer("b", second.get());
      const TStringList own = *FSource->GetSurfaceShader();
      TStringList broken;
      broken.Add("this is not GLSL;");
      FSource->SetSurfaceShader(&broken);
      int told = 0;
      ContextErrorHandler = [&, move = move](TObject*, uint8_t, const std::string&) {
        if (told++ > 0)
          return;
        switch (move)
        {
        case TMove::FreeSource: FSource.reset(); break;
        case TMove::FreeLayered: layered.reset(); break;
        case TMove::FreeContext: FContext.reset(); break;
        case TMove::Raise: throw Exception("raised");
        case TMove::FreeContextAndRaise: FContext.reset(); throw Exception("raised");
        case TMove::ReporterFreesSource:
        case TMove::ReporterFreesLayered: break;
        }
      };
      const bool reported = move == TMove::ReporterFreesSource || move == TMove::ReporterFreesLayered;
      if (reported)
      {
        FSource->SetDesigning(true);
        SetMaterialErrorReporter([this, &layered, move = move](const std::string&, const std::string&, bool) {
          if (move == TMove::ReporterFreesSource)
            FSource.reset();
          else
            layered.reset();
        });
      }
      TMaterial* drawn = asLayer ? layered->Material() : FSource->Material();
      ASSERT_TRUE(FContext->BeginSceneRendering());
      bool raised = false;
      try
      {
        FMesh.Render(*FContext, drawn, 1);
      }
      catch (const Exception&)
      {
        raised = true;
      }
      if (FContext)
        FContext->EndSceneRendering();
      ContextErrorHandler = nullptr;
      SetMaterialErrorReporter(nullptr);
      EXPECT_GE(told, 1);
      EXPECT_EQ(FSource == nullptr, move == TMove::FreeSource || move == TMove::ReporterFreesSource);
      EXPECT_EQ(layered == nullptr, move == TMove::FreeLayered || move == TMove::ReporterFreesLayered);
      EXPECT_EQ(FContext == nullptr, move == TMove::FreeContext || move == TMove::FreeContextAndRaise);
      // A pair that did not link raises from the draw, unless the context
      // went first or the designed source's reporter took the error.
      EXPECT_EQ(raised, move != TMove::FreeContext && !reported);
      // The draw leaves no attribute reading the caller's memory enabled.
      for (GLuint location = 0; location < 16; ++location)
      {
        GLint enabled = 1;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << "attribute " << location;
      }
      if (!FContext)
        MakeContext();
      if (!FSource)
        MakeSource();
      else
        FSource->SetSurfaceShader(&own);
      ExpectNear(Centre(), {128, 64, 0});
    }
}

// A game's own material with shaders of its text.
class TGamesMaterial : public TCustomMaterial
{
public:
  explicit TGamesMaterial(const std::string& vertexText)
  {
    TContextShaderVariable mvp{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4};
    mvp.ShaderKind = TContextShaderKind::VertexShader;
    FVertexShader = TShaderManager::RegisterShaderFromData(
      "Tests.GamesMaterial.fvs", TContextShaderKind::VertexShader, {},
      {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(vertexText), {mvp})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
      "Tests.GamesMaterial.fps", TContextShaderKind::PixelShader, {},
      {TContextShaderSource(TContextShaderArch::GLSL,
                            ShaderCodeFromText("#version 430\nlayout(location = 0) out vec4 o;\nvoid main() { o = "
                                               "vec4(1.0); }\n"))});
  }
};

// A game's own material whose vertex shader fails to compile while the game
// runs: ContextErrorHandler frees the viewport with the context, or the
// material; the apply touches neither afterwards.
TEST_F(DefaultMaterialDraw, AGamesMaterialWhoseShaderFailsMayLoseItsContextOrItself)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  for (const bool freeContext : {true, false})
  {
    SCOPED_TRACE(freeContext ? "the context freed" : "the material freed");
    TObjectPtr<TGamesMaterial> material(
      TMaterial::Create<TGamesMaterial>("#version 430\nuniform vec4 _MVPMatrix[4];\nthis is not GLSL;\n"));
    int told = 0;
    ContextErrorHandler = [&](TObject*, uint8_t, const std::string&) {
      if (told++ > 0)
        return;
      if (freeContext)
        FContext.reset();
      else
        material.reset();
    };
    ASSERT_TRUE(FContext->BeginSceneRendering());
    bool raised = false;
    try
    {
      FMesh.Render(*FContext, material.get(), 1);
    }
    catch (const Exception&)
    {
      raised = true;
    }
    ContextErrorHandler = nullptr;
    EXPECT_EQ(told, freeContext ? 1 : 2);
    // Its pair did not link: the draw raises, unless the context went first.
    EXPECT_EQ(raised, !freeContext);
    if (FContext)
      FContext->EndSceneRendering();
    else
      MakeContext();
  }
  ExpectNear(Centre(), {128, 64, 0});
}

// A behaviour whose block "Extra" both shaders declare, so a program pushes
// it at every draw.
class TDeclaredBlockBehaviour : public TBlockBehaviour
{
public:
  using TBlockBehaviour::TBlockBehaviour;
  void DoOnCreateShader(TKarvonaNodeBuilder& builder, TContextShaderKind) override
  {
    auto block = std::make_unique<TKarvonaGLSLUBO>(builder, GetReferenceID());
    block->SetId("Extra");
    block->AddDeclaration("_Extra", TKarvonaShaderNodeVariableType::stVec4);
    builder.Globals()->Uniforms()->Add(std::move(block));
  }
  void DoOnRemoveShader(TKarvonaNodeBuilder& builder, TContextShaderKind) override
  {
    TKarvonaUniformsNode& uniforms = *builder.Globals()->Uniforms();
    const int index = uniforms.IndexOfReference<TKarvonaGLSLUBO>(GetReferenceID());
    if (index >= 0)
      uniforms.Delete(index);
  }
};

// The uniform blocks a cached program pushes at each draw belong to a
// material or to a behaviour item: a block that goes (the behaviour
// detached, the behaviours cleared, the material's source freed) reads nil
// in the program, and the program's next push, by the draw or by a draw
// that takes the cached program again, uploads nothing freed.
TEST_F(DefaultMaterialDraw, AProgramPushesNoUniformBlockThatWent)
{
  using namespace GuardedReferences;
  struct TWorld
  {
    TGuarded<TKarvonaDefaultMaterialSource> Source;
    TKarvonaDefaultMaterialSource* Made = nullptr;
    TDeclaredBlockBehaviour* Behaviour = nullptr;
    TShaderProgram* Program = nullptr;
  };
  // A drawn source on root with a behaviour whose block is declared; the
  // program stays in the context's cache while the material's shaders are
  // unchanged, freed material or not.
  const auto make = [this](TComponent* root) {
    auto world = std::make_shared<TWorld>();
    world->Made = new TKarvonaDefaultMaterialSource(root);
    world->Source = world->Made;
    world->Behaviour = new TDeclaredBlockBehaviour(root);
    world->Made->AttachMaterialBehaviour(world->Behaviour);
    EngineQuad::Centre(world->Made->Material());
    world->Program = TKarvonaContext::GetCurrentProgram();
    return world;
  };
  const auto use = [this](const std::shared_ptr<TWorld>& world) {
    return [this, world] {
      if (TKarvonaDefaultMaterialSource* source = world->Source.Get())
        EngineQuad::Centre(source->Material());
      world->Program->Use();
      world->Program->PushUniformBuffers();
    };
  };
  const auto read = [](const std::shared_ptr<TWorld>& world, const char* block) {
    return [world, block]() -> const void* {
      const TUniformBufferStruct* entry = world->Program->GetUniformBufferByName(block);
      return entry ? entry->CurrentData() : nullptr;
    };
  };
  const auto behaviourBlock = [=](const char* name, std::function<void(TWorld&)> go) {
    return TObjectReference{name, [=](TComponent* root) {
                              std::shared_ptr<TWorld> world = make(root);
                              return TObjectReferenceWorld{world->Made->DefaultMaterial()->Behaviours()->Items(0)->UBO(),
                                                           read(world, "Extra"), use(world), [world, go] { go(*world); }};
                            }};
  };
  RunObjectReferences({
    behaviourBlock("a behaviour's block, the behaviour detached",
                   [](TWorld& w) { w.Source->DetachMaterialBehaviour(w.Behaviour); }),
    behaviourBlock("a behaviour's block, the behaviours cleared",
                   [](TWorld& w) { w.Source->ClearMaterialsBehaviours(); }),
    behaviourBlock("a behaviour's block, the material's source freed", [](TWorld& w) { w.Source->Free(); }),
    {"the material's own block, its source freed",
     [=](TComponent* root) {
       std::shared_ptr<TWorld> world = make(root);
       return TObjectReferenceWorld{&world->Made->DefaultMaterial()->ShaderData(), read(world, "ShaderData"),
                                    use(world), [world] { world->Source->Free(); }};
     }},
  });
}
} // namespace
