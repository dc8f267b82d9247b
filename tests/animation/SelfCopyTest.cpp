// Every call of the animation library that copies from an argument, given
// its target itself or a part of its target: each row runs the call twice,
// on a target given its own part and on one given the same part of an
// equal target held elsewhere, and compares what the two hold afterwards.
#include "tests/animation/StripFixture.h"

#include "platform/fmx/Animation.h"

#include <functional>
#include <string>

namespace
{
std::string Text(const TPoint3D& p)
{
  return "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + "," + std::to_string(p.Z) + ")";
}

class AnimationSelfCopy : public StripTest
{
protected:
  void SetUp() override
  {
    StripTest::SetUp();
    Build();
  }

  // The strip and the model by role, anything else by class.
  std::string NameOf(const TComponent* component) const
  {
    return component == FStrip ? "strip" : component == FModel ? "model" : component ? component->ClassName() : "*";
  }

  // A key animation's elements, then each key's time and values (by
  // element, "*" for the value every element shares).
  std::string Outline(const TPoint3DKeyAnimation& keys) const
  {
    std::string text = "elements";
    for (const auto& pair : keys.Elements())
      text += " " + NameOf(pair.Key) + (pair.Value ? "+" : "-");
    for (const auto& key : keys.Keys())
    {
      text += "\nkey " + std::to_string(key->Key);
      for (const auto& pair : key->Values())
        text += " " + NameOf(pair.Key) + Text(pair.Value);
    }
    return text;
  }

  // A key animation of the strip and the model with two keys, a shared
  // value and one of the strip's own.
  TPoint3DKeyAnimation* Keys()
  {
    auto* keys = new TPoint3DKeyAnimation(FModel);
    keys->SetParent(FStrip);
    keys->AddElement(FStrip, true);
    keys->AddElement(FModel, false);
    keys->AddKey(0)->SetDefaultValue({1, 2, 3});
    TPoint3DKeyAnimation::TKeyType* last = keys->AddKey(1);
    last->SetDefaultValue({4, 5, 6});
    last->SetValue(FStrip, {7, 8, 9});
    return keys;
  }
};
} // namespace

TEST_F(AnimationSelfCopy, EveryCopyFromItselfOrItsOwnPartGivesWhatAnEqualCopyGives)
{
  const auto same = [](TComponent* component) { return component; };
  const struct
  {
    const char* Call;
    // What the target holds once the call ran given its own part (self) or
    // the same part of an equal target.
    std::function<std::string(bool self)> Run;
  } rows[] = {
    {"TPoint3DAnimation::Assign, the animation itself",
     [this](bool self) {
       TPoint3DAnimation* animations[2];
       for (TPoint3DAnimation*& a : animations)
       {
         a = new TPoint3DAnimation(FModel);
         a->StartValue().SetPoint({1, 2, 3});
         a->StopValue().SetPoint({4, 5, 6});
         a->SetStartFromCurrent(true);
         a->SetDuration(2);
         a->SetLoop(true);
         a->SetPropertyName("Position.Point");
       }
       animations[0]->Assign(animations[self ? 0 : 1]);
       TPoint3DAnimation& a = *animations[0];
       return Text(a.StartValue().Point()) + Text(a.StopValue().Point()) + std::to_string(a.StartFromCurrent()) +
              std::to_string(a.Duration()) + std::to_string(a.Loop()) + a.PropertyName();
     }},
    {"TPropertyKeyAnimation::CopyKeysAndElements, the key animation itself",
     [this, same](bool self) {
       TPoint3DKeyAnimation* keys = Keys();
       TPoint3DKeyAnimation* twin = Keys();
       keys->CopyKeysAndElements(self ? *keys : *twin, same);
       return Outline(*keys);
     }},
    {"TPropertyKeyAnimation::AddElements, its own elements",
     [this](bool self) {
       TPoint3DKeyAnimation* keys = Keys();
       TPoint3DKeyAnimation* twin = Keys();
       keys->AddElements(&(self ? keys : twin)->Elements());
       return Outline(*keys);
     }},
    {"TKarvonaAnimationManager::AddAnimation, an animation it lists, under another id; then its Clear",
     [this](bool self) {
       TKarvonaAnimation* walk = AddWalk();
       // An equal animation held by another manager of the model.
       auto* other = new TKarvonaAnimationManager(FModel);
       TKarvonaAnimation* twin = TKarvonaAnimation::CreateEx(other);
       twin->SetParent(FModel);
       twin->LoadFromAnimationDef(FAnimDef.get());
       FManager->AddAnimation("alias", self ? walk : twin);
       std::string text;
       for (const auto& pair : FManager->Animations())
         text += pair.Key + "=" + pair.Value->Id() + " ";
       const TGuarded<TKarvonaAnimation> listed(self ? walk : twin);
       FManager->Clear();
       return text + "left " + std::to_string(FManager->Animations().Count()) + ", freed " +
              std::to_string(!listed);
     }},
    // Given its own manager, an animation changes nothing: it stays listed
    // where it was and stays current (what a model saves as its current
    // animation).
    {"TKarvonaAnimation::SetManager, its own manager, changes nothing",
     [this](bool self) {
       TAnimationDef runDef(&FModelDef);
       runDef.SetId("run");
       FManager = new TKarvonaAnimationManager(FModel);
       TKarvonaAnimation* run = TKarvonaAnimation::CreateEx(FManager);
       run->SetParent(FModel);
       run->LoadFromAnimationDef(&runDef);
       FManager->AddAnimation("run", run);
       TKarvonaAnimation* walk = AddWalk();
       FManager->PlayAnimation("walk");
       if (self)
         walk->SetManager(walk->Manager());
       std::string text;
       for (const auto& pair : FManager->Animations())
         text += pair.Key + " ";
       TKarvonaAnimation* current = FManager->Current();
       return text + "current " + FManager->CurrentAnimationName() + "/" + (current ? current->Id() : "none") +
              ", running " + std::to_string(walk->IsRunning()) + ", owner " + NameOf(walk->Owner());
     }},
    {"TKarvonaAnimation::SetTransformMatrix, its own matrix",
     [this](bool self) {
       TKarvonaAnimation* walk = AddWalk();
       auto* other = new TKarvonaAnimationManager(FModel);
       TKarvonaAnimation* twin = TKarvonaAnimation::CreateEx(other);
       for (TKarvonaAnimation* a : {walk, twin})
         a->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 3}));
       walk->SetTransformMatrix((self ? walk : twin)->TransformMatrix());
       const TMatrix3D& m = walk->TransformMatrix();
       return Text({m.m41, m.m42, m.m43});
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Call);
    const std::string self = row.Run(true);
    // Each run on a model of its own.
    FModel->Free();
    FManager = nullptr;
    Build();
    const std::string copy = row.Run(false);
    FModel->Free();
    FManager = nullptr;
    Build();
    EXPECT_EQ(self, copy);
  }
}
