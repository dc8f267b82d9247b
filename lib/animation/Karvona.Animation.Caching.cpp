#include "lib/animation/Karvona.Animation.Caching.h"

#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"

namespace
{
template <class Proc>
void ForEachMesh(TKarvonaMesh& mesh, Proc&& proc)
{
  proc(mesh);
  for (TKarvonaMesh* child : std::vector<TKarvonaMesh*>(mesh.Meshes()))
    ForEachMesh(*child, proc);
}

class TFrameCacheDriver final : public IAnimationCachingDriver
{
public:
  void CheckModel(TComponent* model) override
  {
    if (!dynamic_cast<TKarvonaMesh*>(model))
      throw Exception("failed to cache model animations - model not a valid TKarvonaModel");
  }

  // Building a model from its definition is the model component's share.
  TComponent* CreateModel(TModelDef*) override { return nullptr; }

  void Execute(TAnimationCaching& caching, TAnimationDef& def) override
  {
    def.PrepareAnimationData();
    auto* model = dynamic_cast<TKarvonaMesh*>(caching.Model());
    TKarvonaAnimationManager* manager = FindAnimationManager(model);
    TKarvonaAnimation* animation = manager ? manager->GetAnimation(&def) : nullptr;
    if (!animation || def.FrameCount() < 1)
      return;
    const int32_t frames = def.FrameCount();
    caching.SetAnimation(animation);
    caching.SetTotalTime(0);
    caching.SetLastTime(0);
    // Frame k is recorded at k × Duration / (FrameCount − 1): the last one
    // falls on the end of the animation.
    caching.SetFrameTime(frames > 1 ? def.Duration() / (frames - 1) : 0);

    TSkeletonKeyAnimation* skeleton = animation->Skeleton();
    animation->Start();
    TAnimationTimer& timer = TAnimationTimer::Instance();
    const bool timerEnabled = timer.Enabled();
    timer.SetEnabled(false);
    const bool autoRepaint = skeleton->AutoRepaint();
    skeleton->SetAutoRepaint(false);
    if (caching.OnBeginAnimation)
      caching.OnBeginAnimation(&def, animation, TAnimationCachingState::Started);

    const auto resetClocks = [skeleton] {
      for (TPropertyKeyAnimation* interpolator : skeleton->Interpolators())
        interpolator->ResetCaching();
    };
    try
    {
      Prepare(caching, def, *model);
      resetClocks();
      for (int32_t current = 0; current < frames; ++current)
      {
        caching.BeginFrame(current, frames);
        try
        {
          // The skeleton's own time, copied into every key animation, gives
          // the pose at exactly LastTime.
          skeleton->SetCurrentTime(static_cast<float>(caching.LastTime()));
          skeleton->ProcessAnimation();
          const TArmatureMeshBuffers* buffers = Buffers(caching);
          for (int i = 0; i < model->ComponentCount(); ++i)
            if (auto* armature = dynamic_cast<TKarvonaArmature*>(model->Components(i)))
              armature->AnimateSkin(buffers);
          caching.SetLastTime(caching.LastTime() + caching.FrameTime());
        }
        catch (...)
        {
          caching.EndFrame(current, frames);
          throw;
        }
        caching.EndFrame(current, frames);
      }
    }
    catch (...)
    {
      Finish(caching, def, *animation, timerEnabled, autoRepaint, resetClocks);
      throw;
    }
    Finish(caching, def, *animation, timerEnabled, autoRepaint, resetClocks);
    if (caching.OnEndAnimation)
      caching.OnEndAnimation(&def, animation, TAnimationCachingState::Finished);
  }

  void StoreFrame(TAnimationCaching& caching, int32_t current) override
  {
    auto* model = dynamic_cast<TKarvonaMesh*>(caching.Model());
    TAnimationDef* def = caching.AnimDef();
    if (!model || !def)
      return;
    ForEachMesh(*model, [&](TKarvonaMesh& mesh) {
      auto* meshDef = dynamic_cast<TMeshDef*>(mesh.Def());
      TAnimationBuffer* buffer = meshDef ? def->StartCaching(meshDef) : nullptr;
      if (!buffer || !mesh.GetMeshData())
        return;
      try
      {
        const TVertexBuffer* vertices = &mesh.GetMeshData()->VertexBuffer();
        if (TAnimationCaching::TMeshBuffers* copies = caching.MeshBuffers())
          if (copies->ContainsKey(meshDef))
            vertices = copies->Items(meshDef).get();
        def->CacheFrame(buffer, vertices, &mesh.GetMeshData()->IndexBuffer(), caching.Flags());
        if (caching.OnCached)
          caching.OnCached(def, caching.Animation(), current, buffer);
      }
      catch (...)
      {
        if (def->BufferingState() == TAnimationBufferingState::Cached)
          def->StopCaching(buffer);
        throw;
      }
      if (def->BufferingState() == TAnimationBufferingState::Cached)
        def->StopCaching(buffer);
    });
  }

private:
  // Position copies (with VertexPosition) and the frame buffers. Without
  // VertexPosition the buffers still come, so whole vertex buffers are
  // stored instead of none.
  static void Prepare(TAnimationCaching& caching, TAnimationDef& def, TKarvonaMesh& model)
  {
    if (caching.Flags().Contains(TAnimationCachingFlag::VertexPosition))
    {
      auto copies = std::make_unique<TAnimationCaching::TMeshBuffers>();
      ForEachMesh(model, [&](TKarvonaMesh& mesh) {
        auto* meshDef = dynamic_cast<TMeshDef*>(mesh.Def());
        const TMeshData* data = mesh.GetMeshData();
        if (!meshDef || !data || data->VertexBuffer().Length() < 1 || copies->ContainsKey(meshDef))
          return;
        const TVertexBuffer& source = data->VertexBuffer();
        auto copy = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, source.Length());
        for (int i = 0; i < source.Length(); ++i)
          copy->SetVertices(i, source.Vertices(i));
        copies->Add(meshDef, std::move(copy));
      });
      caching.SetMeshBuffers(std::move(copies));
    }
    if (auto* modelDef = dynamic_cast<TMeshDef*>(model.Def()))
      def.InitializeCaching(modelDef);
    else
      for (TKarvonaMesh* mesh : model.Meshes())
        def.InitializeCaching(dynamic_cast<TMeshDef*>(mesh->Def()));
  }

  static const TArmatureMeshBuffers* Buffers(TAnimationCaching& caching)
  {
    static thread_local TArmatureMeshBuffers view;
    view.Clear();
    if (!caching.MeshBuffers())
      return nullptr;
    for (const auto& pair : *caching.MeshBuffers())
      view.Add(pair.Key, pair.Value.get());
    return &view;
  }

  template <class Reset>
  static void Finish(TAnimationCaching& caching, TAnimationDef& def, TKarvonaAnimation& animation,
                     bool timerEnabled, bool autoRepaint, Reset& resetClocks)
  {
    resetClocks();
    caching.SetMeshBuffers(nullptr);
    def.FinalizeCaching();
    animation.Stop();
    animation.Skeleton()->SetAutoRepaint(autoRepaint);
    TAnimationTimer::Instance().SetEnabled(timerEnabled);
  }
};
} // namespace

IAnimationCachingDriver& AnimationFrameCacheDriver()
{
  static TFrameCacheDriver driver;
  return driver;
}
