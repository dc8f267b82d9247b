// The model's animation services, installed by RegisterAnimationClasses
// when the model component is part of the build.
#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/scene/Karvona.Model.Animation.h"
#include "lib/scene/Karvona.Model.h"

namespace
{
// Looks only at components the model owns directly, not at armatures owned deeper down. The count
// is read again at each step, so proc should not add or remove components.
template <class Proc>
void ForEachArmature(TKarvonaModel& model, Proc&& proc)
{
  for (int i = 0; i < model.ComponentCount(); ++i)
    if (auto* armature = dynamic_cast<TKarvonaArmature*>(model.Components(i)))
      proc(*armature);
}

// Keeps no state, so one instance serves every model. The manager parameters arrive as plain
// TComponent and are cast unchecked: passing anything but a TKarvonaAnimationManager is undefined
// behaviour.
class TModelAnimationServices final : public IKarvonaModelAnimationServices
{
public:
  TComponent* CreateAnimationManager(TKarvonaModel& model) override
  {
    // Owned by the model, which frees it and lets FindAnimationManager find it among the model's
    // components.
    auto* manager = new TKarvonaAnimationManager(&model);
    manager->SetSubComponent(true);
    return manager;
  }
  void ClearAnimationManager(TComponent& manager) override { static_cast<TKarvonaAnimationManager&>(manager).Clear(); }
  const TClassInfo* AnimationManagerClass() override { return &TKarvonaAnimationManager::StaticClassInfo(); }
  const TClassInfo* AnimationClass() override { return &TKarvonaAnimation::StaticClassInfo(); }

  void BuildArmatures(TKarvonaModel& model, TModelDef& def) override
  {
    if (!def.Armatures())
      return;
    // An armature's load may tell the log's sink, a game's code, which may
    // free the model: the build stops there.
    const TGuarded<TKarvonaModel> live(&model);
    for (const auto& armatureDef : *def.Armatures())
    {
      if (!live)
        return;
      // The model as owner is what lets ForEachArmature and GetFirstArmature find the armature;
      // the parent is set separately below.
      auto* armature = new TKarvonaArmature(&model);
      // Not saved with the model, since it is rebuilt from the definition.
      armature->SetStored(false);
      armature->SetParent(&model);
      armature->LoadFromDefinition(armatureDef.get());
    }
  }

  TComponent* AddAnimation(TKarvonaModel& model, TComponent& manager, TAnimationDef& def) override
  {
    auto& typed = static_cast<TKarvonaAnimationManager&>(manager);
    TKarvonaAnimation* animation = TKarvonaAnimation::CreateEx(&typed);
    // Must come before the load, which looks for its targets under the parent and returns without
    // key animations when the parent is no mesh.
    animation->SetParent(&model);
    // Listed under the definition's id because the animation's own Id() stays empty until the load
    // below sets its definition.
    typed.AddAnimation(def.Id(), animation);
    animation->LoadFromAnimationDef(&def);
    return animation;
  }

  // An id that matches no animation does nothing, and so does a call made while the manager is
  // switching animations.
  void PlayAnimation(TComponent& manager, const std::string& id) override
  {
    static_cast<TKarvonaAnimationManager&>(manager).PlayAnimation(id);
  }
  bool HasAnimations(TComponent& manager) override
  {
    return static_cast<TKarvonaAnimationManager&>(manager).Animations().Count() > 0;
  }
  std::string CurrentAnimationId(TComponent& manager) override
  {
    // The lazy current: the first animation until another one is chosen.
    TKarvonaAnimation* current = static_cast<TKarvonaAnimationManager&>(manager).Current();
    return current ? current->Id() : std::string();
  }
  // The result tells whether there is a current animation, not whether a frame was found: with a
  // stopped animation it is true and frame is null. Asking may itself make the first animation
  // current.
  bool GetCurrentCachedFrame(TComponent& manager, TCustomDef* def, TMeshBufferObject*& frame) override
  {
    TKarvonaAnimation* current = static_cast<TKarvonaAnimationManager&>(manager).Current();
    frame = current ? current->GetCurrentCachedFrame(dynamic_cast<TMeshDef*>(def)) : nullptr;
    return current != nullptr;
  }

  // The first armature answers for the model, while the setter writes to all of them. Without
  // armatures the result is false.
  bool GetShowJoints(TKarvonaModel& model) override
  {
    auto* first = dynamic_cast<TKarvonaArmature*>(GetFirstArmature(model));
    return first && first->ShowJoints();
  }
  void SetShowJoints(TKarvonaModel& model, bool value) override
  {
    ForEachArmature(model, [value](TKarvonaArmature& a) { a.SetShowJoints(value); });
  }
  TAlphaColor GetJointsColor(TKarvonaModel& model) override
  {
    auto* first = dynamic_cast<TKarvonaArmature*>(GetFirstArmature(model));
    return first ? first->JointsRenderColor() : 0;
  }
  void SetJointsColor(TKarvonaModel& model, TAlphaColor value) override
  {
    ForEachArmature(model, [value](TKarvonaArmature& a) { a.SetJointsRenderColor(value); });
  }
  TCustomDef* InterpolatorDefinition(TComponent& interpolator) override
  {
    auto* key = dynamic_cast<TPropertyKeyAnimation*>(&interpolator);
    return key ? key->Def() : nullptr;
  }
  // Fills the copied key animations from the source's, pairing them through the duplicator.
  void FinishCopy(TKarvonaModel& source, TKarvonaDuplicator& duplicator) override
  {
    auto* manager = dynamic_cast<TKarvonaAnimationManager*>(source.AnimationManager());
    if (!manager)
      return;
    for (const auto& pair : manager->Animations())
    {
      TSkeletonKeyAnimation* skeleton = pair.Value ? pair.Value->Skeleton() : nullptr;
      if (!skeleton)
        continue;
      for (TPropertyKeyAnimation* interpolator : skeleton->Interpolators())
        if (auto* copy = dynamic_cast<TPropertyKeyAnimation*>(duplicator.FindCopy(interpolator));
            copy && copy != interpolator)
          copy->CopyKeysAndElements(*interpolator, duplicator);
    }
  }

  TComponent* GetFirstArmature(TKarvonaModel& model) override
  {
    for (int i = 0; i < model.ComponentCount(); ++i)
      if (auto* armature = dynamic_cast<TKarvonaArmature*>(model.Components(i)))
        return armature;
    return nullptr;
  }
};
} // namespace

void InstallModelAnimationServices()
{
  // Static because the registry is handed a bare pointer; a repeated call installs the same
  // object.
  static TModelAnimationServices services;
  SetModelAnimationServices(&services);
}
