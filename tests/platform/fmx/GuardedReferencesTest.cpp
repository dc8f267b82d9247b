// Every guarded reference of the class library: set it, free its target by
// each path, then use the holder the ordinary way. The reference reads nil
// and the holder goes on without touching freed memory.
#include "FakeContext3D.h"
#include "tests/support/GuardedReferences.h"
#include "tests/support/ManualClockScope.h"

#include "platform/fmx/Animation.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Filter.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/ValueTypes.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <memory>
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

namespace
{
// Whether code outside the class may delete a T through a pointer to it.
template <class T>
constexpr bool DeletableThrough = requires(T* p) { delete p; };
} // namespace

// A bitmap's canvas is the bitmap's: the compiler refuses a delete of the
// canvas a bitmap hands out (or a paint handler is given), so no paint and
// no end of the bitmap meets a freed one. A canvas lent to a bitmap is
// freed through its own class by whoever made it.
static_assert(!DeletableThrough<TCanvas>);

// The parts a holder owns and hands out through a public accessor, freed by
// a game each way it can free an object: the holder makes a part whose
// settings it keeps itself again when next asked (a texture bitmap's
// texture, a filter context), and refuses the free of one that keeps its
// holder's settings (a material source's material: Free raises, a delete,
// which cannot, is logged and left undone). The holder is then used the
// ordinary way, and its end frees what it holds once.
TEST_F(FmxGuardedReferences, APartAGameFreesIsMadeAgainOrItsFreeIsRefused)
{
  struct TWay
  {
    const char* Name;
    std::function<void(TObject*)> Free;
    // Free raises where the free is refused; the others cannot.
    bool Raises;
  };
  const TWay ways[] = {
    {"Free", [](TObject* o) { o->Free(); }, true},
    {"delete", [](TObject* o) { delete o; }, false},
    {"an owning pointer", [](TObject* o) { TObjectPtr<TObject> held(o); }, false},
    {"a std::shared_ptr that ends", [](TObject* o) { std::shared_ptr<TObject> held(o); }, false},
  };
  struct TPart
  {
    const char* Name;
    // The part, as the holder's accessor hands it out.
    std::function<TObject*()> HandOut;
    // The holder's ordinary use once the part was freed; it checks the
    // part it then holds.
    std::function<void(TObject* freed)> Use;
    bool Refused;
  };
  TColorMaterialSource* source = nullptr;
  std::unique_ptr<TTextureBitmap> bitmap;
  const std::vector<TPart> parts = {
    {"TMaterialSource::Material",
     [&source] {
       source = new TColorMaterialSource(nullptr);
       return static_cast<TObject*>(source->Material());
     },
     [&source](TObject* freed) {
       source->SetColor(0xFF112233);
       auto* material = dynamic_cast<TColorMaterial*>(source->Material());
       ASSERT_NE(material, nullptr);
       EXPECT_EQ(material, freed) << "the source keeps its material";
       EXPECT_EQ(material->Color(), 0xFF112233u);
       source->Free();
     },
     true},
    {"TTextureBitmap::Texture",
     [&bitmap] {
       bitmap = std::make_unique<TTextureBitmap>(2, 1);
       bitmap->Clear(0xFF405060);
       return static_cast<TObject*>(bitmap->Texture());
     },
     [&bitmap, this](TObject*) {
       TFakeLog::Get().Uploads.clear();
       // A draw samples it: made again, with the bitmap's pixels.
       TTexture* texture = bitmap->Texture();
       ASSERT_NE(texture, nullptr);
       FContext->SetShaderVariable("Texture0", texture);
       EXPECT_NE(texture->Handle(), 0u);
       EXPECT_EQ(texture->Width(), 2);
       ASSERT_EQ(TFakeLog::Get().Uploads.size(), 1u);
       EXPECT_EQ(TFakeLog::Get().Uploads[0].Bytes.at(0), 0x60);
       EXPECT_EQ(bitmap->Texture(), texture);
       bitmap.reset();
     },
     false},
    {"TFilterManager::FilterContext",
     [] {
       TFilterManager::ResizeContext(4, 4);
       return static_cast<TObject*>(TFilterManager::FilterContext(0));
     },
     [](TObject*) {
       EXPECT_EQ(TFilterManager::ContextCount(), 0);
       TContext3D* context = TFilterManager::FilterContext(0);
       ASSERT_NE(context, nullptr);
       EXPECT_EQ(context->Width(), 4);
       EXPECT_EQ(TFilterManager::ContextCount(), 1);
       TFilterManager::SetContextCount(0);
       EXPECT_EQ(TFilterManager::ContextCount(), 0);
       TFilterManager::ResizeContext(0, 0);
     },
     false},
  };
  for (const TPart& part : parts)
    for (const TWay& way : ways)
    {
      SCOPED_TRACE(std::string(part.Name) + ", freed by " + way.Name);
      TObject* handed = part.HandOut();
      ASSERT_NE(handed, nullptr);
      TLogCapture log;
      if (part.Refused && way.Raises)
        EXPECT_THROW(way.Free(handed), EInvalidOperation);
      else
        way.Free(handed);
      EXPECT_EQ(log.Lines().size(), part.Refused && !way.Raises ? 1u : 0u);
      part.Use(handed);
    }
}
