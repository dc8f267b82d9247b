#include "lib/animation/Karvona.Animation.Caching.h"

#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/scene/Karvona.Model.h"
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

// The meshes of model's tree, depth first, each read nil once freed.
std::vector<TGuarded<TKarvonaMesh>> MeshesOf(TKarvonaMesh& model)
{
  std::vector<TGuarded<TKarvonaMesh>> meshes;
  ForEachMesh(model, [&meshes](TKarvonaMesh& mesh) { meshes.emplace_back(&mesh); });
  return meshes;
}

// What a frame-cache run plays; a hook may free the model or the
// animation, and the run then ends where it is.
struct TRunTargets
{
  TGuarded<TKarvonaMesh> Model;
  TGuarded<TKarvonaAnimation> Animation;
  bool Alive() const { return Model && Animation && Animation->Skeleton(); }
};

class TFrameCacheDriver final : public IAnimationCachingDriver
{
public:
  void CheckModel(TComponent* model) override
  {
    if (!dynamic_cast<TKarvonaMesh*>(model))
      throw Exception("failed to cache model animations - model not a valid TKarvonaModel");
  }

  std::shared_ptr<const void> HoldModelDefinition(TComponent* model) override
  {
    auto* control = dynamic_cast<TKarvonaControl*>(model);
    return control ? control->OwnedDef() : nullptr;
  }

  // A model without owner built from the definition, for a caching run that
  // was given no model. It only borrows the definition, which stays the
  // caller's; the caching object frees the model.
  TComponent* CreateModel(TModelDef* def) override
  {
    if (!def)
      return nullptr;
    auto* model = new TKarvonaModel(nullptr);
    try
    {
      model->LoadFromDefinition(std::shared_ptr<TModelDef>(std::shared_ptr<TModelDef>(), def));
    }
    catch (...)
    {
      model->Free();
      throw;
    }
    return model;
  }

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

    const TRunTargets run{model, animation};
    if (!run.Alive())
      return;
    TAnimationTimer& timer = TAnimationTimer::Instance();
    const bool timerEnabled = timer.Enabled();
    const bool autoRepaint = animation->Skeleton()->AutoRepaint();
    // The skeleton runs for the run's sake only: the manager's current
    // animation stays as it is. Its handlers (at its start) and the hooks
    // may free the model or the animation: after each call out the run
    // looks again. A raise, the hooks' too, puts everything back first.
    try
    {
      animation->Skeleton()->SetEnabled(true);
      timer.SetEnabled(false);
      if (run.Alive())
        animation->Skeleton()->SetAutoRepaint(false);
      if (run.Alive())
        (void)FireEvent({&caching}, caching.OnBeginAnimation, &def, animation, TAnimationCachingState::Started);
      if (run.Alive())
        Prepare(caching, def, *model);
      ResetClocks(run);
      for (int32_t current = 0; current < frames && run.Alive(); ++current)
      {
        caching.BeginFrame(current, frames);
        if (!run.Alive())
          break;
        try
        {
          // The skeleton's own time, copied into every key animation, gives
          // the pose at exactly LastTime.
          TSkeletonKeyAnimation* skeleton = animation->Skeleton();
          skeleton->SetCurrentTime(static_cast<float>(caching.LastTime()));
          skeleton->ProcessAnimation();
          const TArmatureMeshBuffers* buffers = Buffers(caching);
          for (int i = 0; run.Alive() && i < model->ComponentCount(); ++i)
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
      Finish(caching, def, run, timerEnabled, autoRepaint);
      throw;
    }
    const bool completed = run.Alive();
    Finish(caching, def, run, timerEnabled, autoRepaint);
    if (completed && run.Alive())
      (void)FireEvent({&caching}, caching.OnEndAnimation, &def, animation, TAnimationCachingState::Finished);
  }

  void StoreFrame(TAnimationCaching& caching, int32_t current) override
  {
    auto* model = dynamic_cast<TKarvonaMesh*>(caching.Model());
    TAnimationDef* def = caching.AnimDef();
    if (!model || !def)
      return;
    // OnCached may free meshes, the model or the animation: each mesh is
    // looked at again before its turn (the run itself stops at the frame's
    // end), and the definition is held by the caching object.
    for (const TGuarded<TKarvonaMesh>& guarded : MeshesOf(*model))
    {
      TKarvonaMesh* mesh = guarded.Get();
      auto* meshDef = mesh ? dynamic_cast<TMeshDef*>(mesh->Def()) : nullptr;
      TAnimationBuffer* buffer = meshDef ? def->StartCaching(meshDef) : nullptr;
      if (!buffer || !mesh->GetMeshData())
        continue;
      try
      {
        const TVertexBuffer* vertices = &mesh->GetMeshData()->VertexBuffer();
        if (TAnimationCaching::TMeshBuffers* copies = caching.MeshBuffers())
          if (copies->ContainsKey(meshDef))
            vertices = copies->Items(meshDef).get();
        def->CacheFrame(buffer, vertices, &mesh->GetMeshData()->IndexBuffer(), caching.Flags());
        (void)FireEvent({&caching}, caching.OnCached, def, caching.Animation(), current, buffer); // looked at below
      }
      catch (...)
      {
        if (def->BufferingState() == TAnimationBufferingState::Cached)
          def->StopCaching(buffer);
        throw;
      }
      if (def->BufferingState() == TAnimationBufferingState::Cached)
        def->StopCaching(buffer);
    }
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

  static void ResetClocks(const TRunTargets& run)
  {
    if (!run.Alive())
      return;
    for (TPropertyKeyAnimation* interpolator : run.Animation->Skeleton()->Interpolators())
      interpolator->ResetCaching();
  }

  // Whatever the run reached: what is left of the model and the animation
  // is put back.
  static void Finish(TAnimationCaching& caching, TAnimationDef& def, const TRunTargets& run, bool timerEnabled,
                     bool autoRepaint)
  {
    ResetClocks(run);
    caching.SetMeshBuffers(nullptr);
    def.FinalizeCaching();
    if (run.Animation)
      run.Animation->Stop();
    if (run.Animation && run.Animation->Skeleton())
      run.Animation->Skeleton()->SetAutoRepaint(autoRepaint);
    TAnimationTimer::Instance().SetEnabled(timerEnabled);
  }
};
} // namespace

IAnimationCachingDriver& AnimationFrameCacheDriver()
{
  static TFrameCacheDriver driver;
  return driver;
}
