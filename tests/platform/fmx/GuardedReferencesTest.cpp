// Every guarded reference of the class library: set it, free its target by
// each path, then use the holder the ordinary way. The reference reads nil
// and the holder goes on without touching freed memory.
#include "FakeContext3D.h"
#include "tests/support/GuardedReferences.h"
#include "tests/support/ManualClockScope.h"

#include "platform/fmx/Animation.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/ValueTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace GuardedReferences;

// Writes the running time into the TPoint3D its path names.
class TPointWriter : public TCustomPropertyAnimation
{
public:
  using TCustomPropertyAnimation::TCustomPropertyAnimation;
  void ProcessAnimation() override
  {
    if (FindProperty() && Property()->Writable())
      Property()->Write(*Instance(), TValue::From(TPoint3D(CurrentTime(), 0, 0)));
  }
};

class FmxGuardedReferences : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
    FContext.reset(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
    FViewport.Context = FContext.get();
    FTimer.SetEnabled(true);
    FTimer.Step(FNow);
  }
  void TearDown() override
  {
    FContext.reset();
    TShaderManager::UnregisterShaders();
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }

  // A form (under holderOwner) and the target control, a child of the form
  // at 0..10 that can take the focus; hold puts the form's reference on it,
  // other puts another of the form's references on it and takes it off.
  TReferenceWorld FormWorld(TComponent* holderOwner, TComponent* targetOwner, const std::function<void(TForm&)>& hold,
                            TControl* (TForm::*read)() const, const std::function<void(TForm&)>& other)
  {
    auto* form = new TForm(holderOwner);
    form->SetClientSize(40, 20);
    auto* control = new TControl(targetOwner);
    control->SetParent(form);
    control->SetBounds(0, 0, 10, 10);
    control->SetCanFocus(true);
    hold(*form);
    return {control, [form, read] { return static_cast<TComponent*>((form->*read)()); },
            // Input that keeps the reference under test where it is.
            [form] {
              uint16_t key = 65;
              char32_t keyChar = U'a';
              form->MouseMove({}, 5, 5);
              form->MouseWheel({}, 120);
              form->KeyDown(key, keyChar, {});
              form->KeyUp(key, keyChar, {});
              form->PaintRects();
            },
            [form, other] { other(*form); }};
  }
  static void Press(TForm& form)
  {
    form.MouseDown(TMouseButton::mbLeft, {}, 5, 5);
    form.MouseUp(TMouseButton::mbLeft, {}, 5, 5);
  }
  static void HoverInAndOut(TForm& form)
  {
    form.MouseMove({}, 5, 5);
    form.MouseMove({}, 35, 15);
  }

  TManualClockScope FClock;
  TAnimationTimer& FTimer = TAnimationTimer::Instance();
  double FNow = 0;
  TObjectPtr<TContext3D> FContext;
  TFakeViewport FViewport;
};
} // namespace

TEST_F(FmxGuardedReferences, ReadNilHoweverTheTargetGoes)
{
  const std::vector<TReference> references = {
    {"TCamera::FTarget",
     [](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* camera = new TCamera(holderOwner);
       auto* target = new TDummy(targetOwner);
       target->Position().SetX(5);
       camera->SetTarget(target);
       return {target, [camera] { return camera->Target(); }, [camera] { (void)camera->CameraMatrix(); },
               [holderOwner, target] {
                 auto* other = new TCamera(holderOwner);
                 other->SetTarget(target);
                 other->SetTarget(nullptr);
               }};
     }},
    {"TProxyObject::FSourceObject",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* proxy = new TProxyObject(holderOwner);
       proxy->SetNewViewport(&FViewport);
       auto* source = new TDummy(targetOwner);
       (new TDummy(source))->SetParent(source); // a tree to draw
       proxy->SetSourceObject(source);
       return {source, [proxy] { return proxy->SourceObject(); }, [proxy] { proxy->RenderInternal(); },
               [holderOwner, source] {
                 auto* other = new TProxyObject(holderOwner);
                 other->SetSourceObject(source);
                 other->Free();
               }};
     }},
    {"TForm::FCaptured",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       return FormWorld(
         holderOwner, targetOwner, [](TForm& f) { f.MouseDown(TMouseButton::mbLeft, {}, 5, 5); }, &TForm::Captured,
         HoverInAndOut);
     }},
    {"TForm::FHovered",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       return FormWorld(holderOwner, targetOwner, [](TForm& f) { f.MouseMove({}, 5, 5); }, &TForm::Hovered, Press);
     }},
    {"TForm::FFocused",
     [this](TComponent* holderOwner, TComponent* targetOwner) {
       return FormWorld(holderOwner, targetOwner, Press, &TForm::Focused, HoverInAndOut);
     }},
    {"TCustomPropertyAnimation, a child found by name",
     [this](TComponent* holderOwner, TComponent* targetOwner) -> TReferenceWorld {
       auto* top = new TRootObject(holderOwner);
       auto* child = new TDummy(targetOwner);
       child->SetName("Child");
       child->SetParent(top);
       const auto animate = [top, holderOwner] {
         auto* animation = new TPointWriter(holderOwner);
         animation->SetParent(top);
         animation->SetPropertyName("Child.Position.Point");
         animation->SetDuration(10);
         animation->Start();
         return animation;
       };
       TPointWriter* animation = animate();
       // The child, as long as the animation holds the position it owns.
       return {child, [animation, child]() -> TComponent* { return animation->Instance() ? child : nullptr; },
               [this] {
                 FNow += 0.25;
                 FTimer.Step(FNow);
               },
               [animate] { animate()->Free(); }};
     }},
  };
  RunReferences(references);
}
