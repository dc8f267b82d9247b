// Every event the class library fires, times the moves a game makes from a
// handler: free the sender, free its owner or parent, free a sibling, stop
// or restart the sender, clear the container it sits in, raise. The call
// that fired returns (or passes the raise on), what was freed reads nil, the
// rest goes on (firing again is harmless).
#include "FakeContext3D.h"
#include "tests/support/HandlerMoves.h"
#include "tests/support/ManualClockScope.h"

#include "platform/fmx/Animation.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Filter.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace HandlerMoves;

// An animation whose frame writes nothing, or runs Write as a property's
// setter would run the property's handler; with StartFromCurrent its first
// frame takes a new start value, which tells the value's handlers, as a
// point animation's does.
struct TAnimationProbe : TAnimation
{
  using TAnimation::TAnimation;
  void FirstFrame() override
  {
    if (StartFromCurrent)
      StartValue.SetPoint(StartValue.Point() + TPoint3D(1, 1, 1));
  }
  void ProcessAnimation() override
  {
    // Through a copy: it may free the animation.
    if (const TEvent<void()> write = Write; write)
      (void)FireEvent({}, write);
  }
  TEvent<void()> Write;
  TPosition3D StartValue;
  bool StartFromCurrent = false;
};

// A component holding a bitmap, as a texture or an image control does.
struct TBitmapHolder : TComponent
{
  using TComponent::TComponent;
  TBitmap Bitmap;
};

// A component drawing with a material source, as a mesh does: it forgets
// the source when told of its free, and leaves its users when freed first.
// It holds the source guarded, so one gone untold (its notice raised) reads
// nil.
struct TSourceUserComponent : TComponent, IMaterialSourceUser
{
  using TComponent::TComponent;
  void Use(TMaterialSource* source)
  {
    Source = source;
    source->AddUser(this);
  }
  void MaterialChanged(TMaterialSource&) override {}
  void MaterialSourceFreed(TMaterialSource& source) override
  {
    if (Source.Get() == &source)
    {
      Source.Reset();
      ToldOfFree = true;
    }
    (void)FireEvent({}, OnSourceFreed);
  }
  void BeforeDestruction() override
  {
    if (Source)
      Source->RemoveUser(this);
    Source.Reset();
    TComponent::BeforeDestruction();
  }
  TGuarded<TMaterialSource> Source;
  bool ToldOfFree = false;
  TEvent<void()> OnSourceFreed;
};

// A component that runs a handler whenever it is told of a component
// inserted or removed (by its owner, or by a component it watches).
struct TNotified : TComponent
{
  using TComponent::TComponent;
  void Notification(TComponent* component, TOperation operation) override
  {
    TComponent::Notification(component, operation);
    (void)FireEvent({}, OnNotify);
  }
  TEvent<void()> OnNotify;
};

// Writes its own part once its base is made: a free during its owner's
// insert must not leave this to run on freed memory.
struct TMadeAfterItsBase : TComponent
{
  explicit TMadeAfterItsBase(TComponent* owner) : TComponent(owner) { Label = "made"; }
  std::string Label;
};

// A filter of one or two passes with a bitmap value beside its input; the
// fake context takes its program as it is.
class TProbeFilter : public TFilter
{
public:
  TProbeFilter()
  {
    static const std::string name = "probe.fps";
    TContextShader* shader = TShaderManager::FindShader(name);
    if (shader == nullptr)
      shader = TShaderManager::RegisterShaderFromData(
        name, PixelShaderKind, "",
        {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText("void main() {}\n"))});
    FShaders[0] = FShaders[1] = shader;
  }
  static TFilterRec FilterAttr() { return {"Probe", "Draws its input.", {TFilterValueRec::Bitmap("Second", "")}}; }
  void SetPassCount(int count) { FPassCount = count; }
};

class FmxHandlerMoves : public ::testing::Test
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
    FRoot.Reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }

  // An animation of 1 s under parent (its owner and parent), in a shown tree.
  TAnimationProbe* Animation(TFmxObject* parent, bool start)
  {
    auto* a = new TAnimationProbe(parent);
    a->SetParent(parent);
    a->SetDuration(1);
    if (start)
      a->Start();
    return a;
  }
  void Step(double seconds)
  {
    FNow += seconds;
    FTimer.Step(FNow);
  }

  // Which of the sender animation's handlers the row installs: a frame's
  // writes its property (as a setter would run the property's handler),
  // the start value's is told by the first frame.
  enum class THandled { OnProcess, OnFinish, FrameWrite, StartValue };
  // The sender animation and a running sibling under one parent; fire
  // names the ordinary call that fires the event.
  TWorld AnimationWorld(THandled handled, bool startFirst, std::function<void(TAnimation&)> fire)
  {
    auto* top = new TRootObject(FRoot.Get());
    auto* parent = new TFmxObject(top);
    parent->SetParent(top);
    auto* sender = Animation(parent, startFirst);
    Animation(parent, true);
    TWorld w{sender, parent, parent->Components(1)};
    const TGuarded<TAnimationProbe> a(sender);
    w.Handle = [a, handled](TMoveAction act) {
      const auto any = [act](auto&&...) { act(); };
      switch (handled)
      {
      case THandled::OnProcess:
        a->OnProcess = any;
        break;
      case THandled::OnFinish:
        a->OnFinish = any;
        break;
      case THandled::FrameWrite:
        a->Write = act;
        break;
      case THandled::StartValue:
        a->StartFromCurrent = true;
        a->StartValue.OnChange = any;
        break;
      }
    };
    w.Fire = [a, fire] {
      if (a)
        fire(*a);
    };
    w.Stop = [a] { a->Stop(); };
    w.Restart = [a] { a->Start(); };
    w.Running = [a] { return a && a->Running(); };
    // A run a raise left going is on the timer, which ends it.
    w.Whole = [this, a] {
      Step(2);
      EXPECT_FALSE(a->Running());
    };
    return w;
  }

  // A 40 x 20 form under the root owning controls A (at 0..10) and B (at
  // 20..30).
  TForm* TwoControlForm(TControl* (&controls)[2])
  {
    auto* form = new TForm(FRoot.Get());
    form->SetClientSize(40, 20);
    for (int i = 0; i < 2; ++i)
    {
      controls[i] = new TControl(form);
      controls[i]->SetParent(form);
      controls[i]->SetBounds(20.0f * i, 0, 10, 10);
    }
    return form;
  }

  // Controls A (the sender, at 0..10) and B (at 20..30) on a form that owns
  // them; fire drives the form as its host does.
  TWorld FormWorld(const std::function<void(TControl&, TMoveAction)>& handle,
                   const std::function<void(TForm&)>& fire)
  {
    TControl* controls[2];
    TForm* form = TwoControlForm(controls);
    for (TControl* control : controls)
      control->SetCanFocus(true);
    TWorld w{controls[0], form, controls[1]};
    const TGuarded<TControl> a(controls[0]);
    const TGuarded<TForm> f(form);
    w.Handle = [a, handle](TMoveAction act) { handle(*a, std::move(act)); };
    w.Fire = [f, fire] {
      if (f)
        fire(*f);
    };
    return w;
  }

  // A child control C, client-aligned in its parent control P (which owns
  // C and the sibling D, and sits on a form); P's new size realigns C.
  TWorld ChildResizeWorld()
  {
    auto* form = new TForm(FRoot.Get());
    auto* parent = new TControl(form);
    parent->SetParent(form);
    TControl* children[2];
    for (TControl*& child : children)
    {
      child = new TControl(parent);
      child->SetParent(parent);
      child->SetAlign(TAlignLayout::Client);
    }
    TWorld w{children[0], parent, children[1]};
    const TGuarded<TControl> p(parent), c(children[0]);
    w.Handle = [c](TMoveAction act) { c->OnResize = [act](TObject*) { act(); }; };
    w.Fire = [p] {
      if (p)
        p->SetSize(p->Width() + 1, 10);
    };
    return w;
  }

  // Control A (the sender), client-aligned and not yet in the tree, joins
  // the form that owns it and B: ParentChanged realigns it.
  TWorld JoinParentWorld()
  {
    auto* form = new TForm(FRoot.Get());
    form->SetClientSize(40, 20);
    auto* joining = new TControl(form);
    joining->SetAlign(TAlignLayout::Client);
    auto* sibling = new TControl(form);
    sibling->SetParent(form);
    TWorld w{joining, form, sibling};
    const TGuarded<TControl> a(joining);
    const TGuarded<TForm> f(form);
    w.Handle = [a](TMoveAction act) { a->OnResize = [act](TObject*) { act(); }; };
    w.Fire = [a, f] {
      if (a && f && a->Parent() != f.Get())
        a->SetParent(f);
    };
    w.Whole = [a, f] {
      EXPECT_EQ(a->Parent(), f.Get());
      EXPECT_EQ(a->Width(), 40);
    };
    return w;
  }

  // Form F (the sender) and a sibling form under one owner; F's canvas
  // bitmap tells of SetClientSize, which then realigns F's client control;
  // or, painted, of the clear that begins PaintRects, which then paints it;
  // or of what the client control's OnPaint draws on it after that clear.
  enum class TCanvasChange { Resize, Clear, ControlDraws };
  TWorld FormCanvasWorld(TCanvasChange change = TCanvasChange::Resize)
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* form = new TForm(owner);
    auto* client = new TControl(form);
    client->SetParent(form);
    client->SetAlign(TAlignLayout::Client);
    if (change == TCanvasChange::ControlDraws)
      client->OnPaint = [](TObject*, TCanvas& canvas, const TRectF& rect) { canvas.FillRect(rect, 1); };
    form->SetClientSize(20, 20);
    TWorld w{form, owner, new TForm(owner)};
    const TGuarded<TForm> f(form);
    const TGuarded<TControl> c(client);
    w.Handle = [f, change](TMoveAction act) {
      // Past the clear, when the control's drawing is the change handled
      // (the event is fired through a copy: the count is shared).
      const auto cleared = std::make_shared<bool>(change != TCanvasChange::ControlDraws);
      f->CanvasBitmap().OnChange = [act, cleared](TBitmap&) {
        if (std::exchange(*cleared, true))
          act();
      };
    };
    w.Fire = [f, change] {
      if (f && change != TCanvasChange::Resize)
        f->PaintRects();
      else if (f)
        f->SetClientSize(f->ClientWidth() + 10, 20);
    };
    w.Whole = [f, c] {
      EXPECT_EQ(c->Width(), f->ClientWidth());
      EXPECT_EQ(f->CanvasBitmap().Width(), f->ClientWidth());
      // The form still needs its paint, and no scene is left begun.
      EXPECT_TRUE(f->NeedsPaint());
      EXPECT_EQ(f->GetCanvas()->BeginSceneCount(), 0);
    };
    return w;
  }

  // A bitmap's own canvas draws on it: the drawing tells the bitmap's
  // OnChange once it is done.
  TWorld CanvasDrawWorld()
  {
    TWorld w = HolderWorld<TBitmapHolder>(
      [](TBitmapHolder& h, TMoveAction act) { h.Bitmap.OnChange = [act](TBitmap&) { act(); }; },
      [](TBitmapHolder& h) {
        // The handler may free the bitmap, and its canvas with it.
        const TGuarded<TCanvas> canvas(h.Bitmap.Canvas());
        canvas->BeginScene();
        canvas->SetFillColor(0xFF102030);
        try
        {
          canvas->FillRect({0, 0, 2, 2}, 1);
        }
        catch (...)
        {
          if (canvas)
            canvas->EndScene();
          throw;
        }
        if (canvas)
          canvas->EndScene();
      });
    for (TComponent* holder : {w.Sender, w.Sibling})
      dynamic_cast<TBitmapHolder&>(*holder).Bitmap.SetSize(4, 4);
    return w;
  }

  // A control S and its sibling T under a drawn parent P that owns them;
  // fire renders P or calls into S as the viewport does.
  TWorld Control3DWorld(const std::function<void(TControl3D&, TMoveAction)>& handle,
                        const std::function<void(TControl3D& parent, TControl3D& sender)>& fire)
  {
    auto* parent = new TDummy(FRoot.Get());
    auto* sender = new TDummy(parent);
    auto* sibling = new TDummy(parent);
    sender->SetParent(parent);
    sibling->SetParent(parent);
    parent->SetNewViewport(&FViewport);
    TWorld w{sender, parent, sibling};
    const TGuarded<TControl3D> p(parent), s(sender);
    w.Handle = [s, handle](TMoveAction act) { handle(*s, std::move(act)); };
    w.Fire = [p, s, fire] {
      if (p && s)
        fire(*p, *s);
    };
    return w;
  }

  // The sender is a hidden source drawn by proxy X (the sibling) under P.
  TWorld ProxySourceWorld()
  {
    auto* parent = new TDummy(FRoot.Get());
    auto* source = new TDummy(parent);
    auto* proxy = new TProxyObject(parent);
    proxy->SetParent(parent);
    proxy->SetSourceObject(source);
    parent->SetNewViewport(&FViewport);
    TWorld w{source, parent, proxy};
    const TGuarded<TControl3D> p(parent), s(source);
    w.Handle = [s](TMoveAction act) { s->OnRender = [act](TObject*, TContext3D*) { act(); }; };
    w.Fire = [p] {
      if (p)
        p->RenderInternal();
    };
    return w;
  }

  // A timer and an enabled sibling under one owner, on the manual clock.
  TWorld TimerWorld()
  {
    auto* owner = new TComponent(FRoot.Get());
    TTimer* timers[2];
    for (TTimer*& timer : timers)
    {
      timer = new TTimer(owner);
      timer->SetInterval(10);
      timer->SetOnTimer([](TObject*) {});
    }
    TWorld w{timers[0], owner, timers[1]};
    const TGuarded<TTimer> t(timers[0]);
    w.Handle = [t](TMoveAction act) { t->SetOnTimer([act](TObject*) { act(); }); };
    w.Fire = [this] {
      FClock->Advance(0.011);
      TTimerService::Instance().FireDueTimers();
    };
    w.Stop = [t] { t->SetEnabled(false); };
    w.Restart = [t] {
      t->SetEnabled(false);
      t->SetEnabled(true);
    };
    w.Running = [t] { return t && t->Enabled(); };
    return w;
  }

  // A component holding the object that fires (a position, a bitmap, a
  // material source's material), with a sibling under one owner.
  template <class Holder>
  TWorld HolderWorld(const std::function<void(Holder&, TMoveAction)>& handle, const std::function<void(Holder&)>& fire)
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* holder = new Holder(owner);
    TWorld w{holder, owner, new Holder(owner)};
    const TGuarded<Holder> h(holder);
    w.Handle = [h, handle](TMoveAction act) { handle(*h, std::move(act)); };
    w.Fire = [h, fire] {
      if (h)
        fire(*h);
    };
    return w;
  }

  // A material source's user whose change notice runs a handler.
  struct TMaterialUser : IMaterialSourceUser
  {
    TMoveAction OnChanged;
    void MaterialChanged(TMaterialSource&) override
    {
      if (OnChanged)
        OnChanged();
    }
    void MaterialSourceFreed(TMaterialSource&) override {}
  };

  // Source S (the sender) with two users, and a sibling source under one
  // owner; a new colour tells the users, the first of which handles it.
  TWorld MaterialUsersWorld()
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* source = new TColorMaterialSource(owner);
    (void)TMaterialSource::ValidMaterial(source);
    TMaterialUser& first = FUsers.emplace_back();
    source->AddUser(&first);
    source->AddUser(&FUsers.emplace_back());
    TWorld w{source, owner, new TColorMaterialSource(owner)};
    const TGuarded<TColorMaterialSource> s(source);
    w.Handle = [&first](TMoveAction act) { first.OnChanged = std::move(act); };
    w.Fire = [s] {
      if (s)
        s->SetColor(s->Color() + 1);
    };
    return w;
  }

  // Source S (the sender) and its users U (the first told) and V (the
  // sibling) under owner O, which owns the users only (S stays listed with
  // its owner while its free tells the users, so a loop freeing O's last
  // component until none is left would meet S again and again); freeing S
  // tells its users.
  TWorld SourceFreedWorld()
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* source = new TColorMaterialSource(FRoot.Get());
    auto* first = new TSourceUserComponent(owner);
    auto* second = new TSourceUserComponent(owner);
    first->Use(source);
    second->Use(source);
    TWorld w{source, owner, second};
    const TGuarded<TColorMaterialSource> s(source);
    const TGuarded<TSourceUserComponent> u(first), v(second);
    w.Handle = [u](TMoveAction act) { u->OnSourceFreed = [act] { act(); }; };
    w.Fire = [s] {
      if (s)
        s->Free();
    };
    w.FiringFreesSender = true;
    // Every user forgot the source, also those told after the raise.
    w.Whole = [u, v] {
      EXPECT_TRUE(u->ToldOfFree);
      EXPECT_TRUE(v->ToldOfFree);
    };
    return w;
  }

  // Component S (the sender) and sibling T under owner O; S hears of a
  // component made with O as its owner, of component X moving in from
  // another owner E or away to E, or of X, which S watches, freed; X
  // belongs to E, or to T (so freeing the sibling frees X's owner while X
  // is being freed).
  enum class TNotice { Create, MoveIn, MoveAway, LinkedFreed, LinkedFreedOfSibling };
  TWorld NotificationWorld(TNotice notice)
  {
    auto* owner = new TComponent(FRoot.Get());
    auto* sender = new TNotified(owner);
    auto* sibling = new TComponent(owner);
    auto* other = new TComponent(FRoot.Get());
    const bool linked = notice == TNotice::LinkedFreed || notice == TNotice::LinkedFreedOfSibling;
    auto* subject = new TComponent(notice == TNotice::MoveAway               ? owner
                                   : notice == TNotice::LinkedFreedOfSibling ? sibling
                                                                             : other);
    if (linked)
      sender->FreeNotification(subject);
    TWorld w{sender, owner, sibling};
    const TGuarded<TNotified> s(sender);
    const TGuarded<TComponent> o(owner), x(subject), elsewhere(other);
    w.Handle = [s](TMoveAction act) { s->OnNotify = [act] { act(); }; };
    w.Fire = [notice, linked, o, x, elsewhere] {
      if (notice == TNotice::Create && o)
      {
        // A handler that frees the new component (or its owner) makes
        // the making raise.
        try
        {
          new TMadeAfterItsBase(o);
        }
        catch (const EComponentError&)
        {
        }
      }
      else if (notice == TNotice::MoveIn && x && o)
        o->InsertComponent(x);
      else if (notice == TNotice::MoveAway && x && elsewhere)
        elsewhere->InsertComponent(x);
      else if (linked && x)
        x->Free();
    };
    // The move, or the free, that told S was done all the same; a component
    // whose making raised never was, and its owner keeps no trace of it.
    w.Whole = [notice, linked, o, x, elsewhere] {
      if (notice == TNotice::Create)
      {
        EXPECT_EQ(o->ComponentCount(), 2);
      }
      if (notice == TNotice::MoveIn || notice == TNotice::MoveAway)
      {
        ASSERT_TRUE(x);
        EXPECT_EQ(x->Owner(), notice == TNotice::MoveIn ? o.Get() : elsewhere.Get());
      }
      if (linked)
      {
        EXPECT_FALSE(x);
      }
    };
    return w;
  }

  // Declared first: the animation timer creates its step timer on the clock
  // in place when it is first used.
  TManualClockScope FClock;
  TAnimationTimer& FTimer = TAnimationTimer::Instance();
  double FNow = 0;
  TObjectPtr<TContext3D> FContext;
  TFakeViewport FViewport;
  // Users outlive the sources they were added to.
  std::deque<TMaterialUser> FUsers;
  // A form held by value; its owner is under the root, freed first.
  std::optional<TScoped<TForm>> FScopedForm;
  TRootHolder FRoot;
};

// Key and mouse arguments for the form and the controls.
uint16_t GKey = 65;
char32_t GChar = U'a';
bool GHandled = false;
TDragObject GDrag;
TDragOperation GOperation = TDragOperation::None;

void PressOnA(TForm& form)
{
  form.MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  form.MouseUp(TMouseButton::mbLeft, {}, 5, 5);
}
} // namespace

TEST_F(FmxHandlerMoves, EveryEventTimesEveryMove)
{
  using T3DHandle = std::function<void(TControl3D&, TMoveAction)>;
  const auto any = [](TMoveAction act) { return [act](auto&&...) { act(); }; };
  const T3DHandle onRender = [any](TControl3D& c, TMoveAction act) { c.OnRender = any(act); };

  const std::vector<TRoom> rooms = {
    {"TAnimation.OnProcess, timer step",
     [&] { return AnimationWorld(THandled::OnProcess, true, [&](TAnimation&) { Step(0.25); }); }},
    {"TAnimation.OnProcess, first frame at Start",
     [&] { return AnimationWorld(THandled::OnProcess, false, [](TAnimation& a) { a.Start(); }); }},
    {"TAnimation.OnProcess, Stop",
     [&] { return AnimationWorld(THandled::OnProcess, true, [](TAnimation& a) { a.Stop(); }); }},
    {"TAnimation.OnFinish, last step",
     [&] { return AnimationWorld(THandled::OnFinish, true, [&](TAnimation&) { Step(1.5); }); }},
    {"TAnimation.OnFinish, Stop",
     [&] { return AnimationWorld(THandled::OnFinish, true, [](TAnimation& a) { a.Stop(); }); }},
    {"TAnimation.OnProcess, TAnimation::SetEnabled starts it",
     [&] { return AnimationWorld(THandled::OnProcess, false, [](TAnimation& a) { a.SetEnabled(true); }); }},
    {"TAnimation.OnFinish, TAnimation::SetEnabled stops it", [&] {
       return AnimationWorld(THandled::OnFinish, false, [](TAnimation& a) {
         // Through a guard: a handler of the start may free it.
         const TGuarded<TAnimation> alive(&a);
         a.SetEnabled(true);
         if (alive)
           a.SetEnabled(false);
       });
     }},
    {"TAnimation::ProcessAnimation writes a property whose handler runs, timer step",
     [&] { return AnimationWorld(THandled::FrameWrite, true, [&](TAnimation&) { Step(0.25); }); }},
    {"TAnimation::ProcessAnimation writes a property whose handler runs, first frame at Start",
     [&] { return AnimationWorld(THandled::FrameWrite, false, [](TAnimation& a) { a.Start(); }); }},
    {"TAnimation::ProcessAnimation writes a property whose handler runs, last step",
     [&] { return AnimationWorld(THandled::FrameWrite, true, [&](TAnimation&) { Step(1.5); }); }},
    {"TAnimation::ProcessAnimation writes a property whose handler runs, Stop",
     [&] { return AnimationWorld(THandled::FrameWrite, true, [](TAnimation& a) { a.Stop(); }); }},
    {"TPosition3D.OnChange of the start value, first frame at Start",
     [&] { return AnimationWorld(THandled::StartValue, false, [](TAnimation& a) { a.Start(); }); }},
    {"TPosition3D.OnChange of the start value, first frame once the delay passed, timer step", [&] {
       return AnimationWorld(THandled::StartValue, false, [&](TAnimation& a) {
         if (!a.Running())
         {
           a.SetDelay(0.1f);
           a.Start();
         }
         Step(0.25);
       });
     }},
    {"TControl.OnMouseDown", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseDown = any(act); },
                        [](TForm& f) { f.MouseDown(TMouseButton::mbLeft, {}, 5, 5); });
     }},
    {"TControl.OnMouseUp",
     [&] { return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseUp = any(act); }, PressOnA); }},
    {"TControl.OnMouseMove", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseMove = any(act); },
                        [](TForm& f) { f.MouseMove({}, 5, 5); });
     }},
    {"TControl.OnMouseEnter", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseEnter = any(act); }, [](TForm& f) {
         f.MouseMove({}, 35, 15);
         f.MouseMove({}, 5, 5);
       });
     }},
    {"TControl.OnMouseLeave", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseLeave = any(act); }, [](TForm& f) {
         f.MouseMove({}, 5, 5);
         f.MouseMove({}, 35, 15);
       });
     }},
    {"TControl.OnMouseWheel", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnMouseWheel = any(act); }, [](TForm& f) {
         f.MouseMove({}, 5, 5);
         f.MouseWheel({}, 120);
       });
     }},
    {"TControl.OnKeyDown", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnKeyDown = any(act); }, [](TForm& f) {
         PressOnA(f);
         f.KeyDown(GKey, GChar, {});
       });
     }},
    {"TControl.OnKeyUp", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnKeyUp = any(act); }, [](TForm& f) {
         PressOnA(f);
         f.KeyUp(GKey, GChar, {});
       });
     }},
    {"TControl.OnResize", [&] {
       return FormWorld(
         [any](TControl& c, TMoveAction act) {
           c.SetAlign(TAlignLayout::Client);
           c.OnResize = any(act);
         },
         [](TForm& f) { f.SetClientSize(f.ClientWidth() + 1, 20); });
     }},
    {"TControl.OnResize, realigned by its parent control", [&] { return ChildResizeWorld(); }},
    {"TControl.OnResize, TControl::SetAlign realigns the form", [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnResize = any(act); },
                        [](TForm& f) {
                          if (f.ChildrenCount() == 0)
                            return;
                          auto* first = dynamic_cast<TControl*>(f.Children().front());
                          first->SetAlign(first->Align() == TAlignLayout::Client ? TAlignLayout::None
                                                                                 : TAlignLayout::Client);
                        });
     }},
    {"TControl.OnResize, TControl::ParentChanged as it joins its parent", [&] { return JoinParentWorld(); }},
    {"TBitmap.OnChange, TForm::SetClientSize on the form's canvas", [&] { return FormCanvasWorld(); }},
    {"TBitmap.OnChange, TForm::PaintRects clears the form's canvas",
     [&] { return FormCanvasWorld(TCanvasChange::Clear); }},
    {"TBitmap.OnChange, TCanvas::FillRect from a control's OnPaint on the form's canvas",
     [&] { return FormCanvasWorld(TCanvasChange::ControlDraws); }},
    {"TControl.OnPaint",
     [&] {
       return FormWorld([any](TControl& c, TMoveAction act) { c.OnPaint = any(act); },
                        [](TForm& f) { f.PaintRects(); });
     }},
    {"TForm.OnCreate", [&] {
       return HolderWorld<TForm>([any](TForm& f, TMoveAction act) { f.OnCreate = any(act); },
                                 [](TForm& f) { f.DoCreate(); });
     }},
    {"TForm.OnCreate, a form held by value (TScoped) under an owner", [&] {
       // The end of the last row's scope: it destroys what a handler or its
       // owner's free left of that form.
       FScopedForm.reset();
       auto* owner = new TComponent(FRoot.Get());
       TForm& form = FScopedForm.emplace(owner);
       TWorld w{&form, owner, new TForm(owner)};
       const TGuarded<TForm> f(&form);
       w.Handle = [any, f](TMoveAction act) { f->OnCreate = any(act); };
       w.Fire = [f] {
         if (f)
           f->DoCreate();
       };
       return w;
     }},
    {"TForm.OnDestroy", [&] {
       TWorld w = HolderWorld<TForm>([any](TForm& f, TMoveAction act) { f.OnDestroy = any(act); },
                                     [](TForm& f) { f.Free(); });
       w.FiringFreesSender = true;
       return w;
     }},
    {"TForm.OnDestroy, a form in a tree", [&] {
       auto* parent = new TFmxObject(FRoot.Get());
       auto* form = new TForm(parent);
       form->SetParent(parent);
       TWorld w{form, parent, new TForm(parent)};
       const TGuarded<TForm> f(form);
       const TGuarded<TFmxObject> p(parent);
       w.Handle = [f](TMoveAction act) { f->OnDestroy = [act](TObject*) { act(); }; };
       w.Fire = [f] {
         if (f)
           f->Free();
       };
       // Freed all the same: it left its parent.
       w.Whole = [p] { EXPECT_EQ(p->ChildrenCount(), 0); };
       w.FiringFreesSender = true;
       return w;
     }},
    {"TControl3D.OnRender", [&] { return Control3DWorld(onRender, [](TControl3D& p, TControl3D&) { p.RenderInternal(); }); }},
    {"TControl3D.OnRender, a source drawn by a proxy", [&] { return ProxySourceWorld(); }},
    {"TControl3D.OnClick", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnClick = any(act); },
                             [](TControl3D&, TControl3D& s) { s.Click(); });
     }},
    {"TControl3D.OnDblClick", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDblClick = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DblClick(); });
     }},
    {"TControl3D.OnMouseWheel", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnMouseWheel = any(act); },
                             [](TControl3D&, TControl3D& s) { s.MouseWheel({}, 120, GHandled); });
     }},
    {"TControl3D.OnMouseEnter", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnMouseEnter = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DoMouseEnter(); });
     }},
    {"TControl3D.OnMouseLeave", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnMouseLeave = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DoMouseLeave(); });
     }},
    {"TControl3D.OnKeyDown", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnKeyDown = any(act); },
                             [](TControl3D&, TControl3D& s) { s.KeyDown(GKey, GChar, {}); });
     }},
    {"TControl3D.OnKeyUp", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnKeyUp = any(act); },
                             [](TControl3D&, TControl3D& s) { s.KeyUp(GKey, GChar, {}); });
     }},
    {"TControl3D.OnDragEnter", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDragEnter = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DragEnter(GDrag, {1, 1}); });
     }},
    {"TControl3D.OnDragOver", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDragOver = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DragOver(GDrag, {1, 1}, GOperation); });
     }},
    {"TControl3D.OnDragDrop", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDragDrop = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DragDrop(GDrag, {1, 1}); });
     }},
    {"TControl3D.OnDragLeave", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDragLeave = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DragLeave(); });
     }},
    {"TControl3D.OnDragEnd", [&] {
       return Control3DWorld([any](TControl3D& c, TMoveAction act) { c.OnDragEnd = any(act); },
                             [](TControl3D&, TControl3D& s) { s.DragEnd(); });
     }},
    {"TTimer.OnTimer", [&] { return TimerWorld(); }},
    {"TPosition3D.OnChange", [&] {
       return HolderWorld<TDummy>([any](TDummy& c, TMoveAction act) { c.Position().OnChange = any(act); },
                                  [](TDummy& c) { c.Position().SetPoint(c.Position().Point() + TPoint3D(1, 1, 1)); });
     }},
    {"TPosition3D.OnChangeX", [&] {
       return HolderWorld<TDummy>([any](TDummy& c, TMoveAction act) { c.Position().OnChangeX = any(act); },
                                  [](TDummy& c) { c.Position().SetX(c.Position().X() + 1); });
     }},
    {"TPosition3D.OnChangeY", [&] {
       return HolderWorld<TDummy>([any](TDummy& c, TMoveAction act) { c.Position().OnChangeY = any(act); },
                                  [](TDummy& c) { c.Position().SetY(c.Position().Y() + 1); });
     }},
    {"TPosition3D.OnChangeZ", [&] {
       return HolderWorld<TDummy>([any](TDummy& c, TMoveAction act) { c.Position().OnChangeZ = any(act); },
                                  [](TDummy& c) { c.Position().SetZ(c.Position().Z() + 1); });
     }},
    {"TBitmap.OnChange, TCanvas::FillRect on the bitmap's own canvas", [&] { return CanvasDrawWorld(); }},
    {"TBitmap.OnChange", [&] {
       return HolderWorld<TBitmapHolder>([any](TBitmapHolder& h, TMoveAction act) { h.Bitmap.OnChange = any(act); },
                                         [](TBitmapHolder& h) { h.Bitmap.SetSize(h.Bitmap.Width() + 1, 2); });
     }},
    {"TMaterial.OnChange", [&] {
       return HolderWorld<TColorMaterialSource>(
         [any](TColorMaterialSource& s, TMoveAction act) { s.Material()->OnChange = any(act); },
         [](TColorMaterialSource& s) { s.SetColor(s.Color() + 1); });
     }},
    {"IMaterialSourceUser::MaterialChanged, TMaterialSource::NotifyUsers", [&] { return MaterialUsersWorld(); }},
    {"IMaterialSourceUser::MaterialSourceFreed, TMaterialSource::FreeBegun in its free",
     [&] { return SourceFreedWorld(); }},
    {"TComponent::Notification, TComponent::TComponent inserts it into its owner",
     [&] { return NotificationWorld(TNotice::Create); }},
    {"TComponent::Notification, TComponent::InsertComponent as a component moves in from another owner",
     [&] { return NotificationWorld(TNotice::MoveIn); }},
    {"TComponent::Notification, TComponent::RemoveComponent as a component moves to another owner",
     [&] { return NotificationWorld(TNotice::MoveAway); }},
    {"TComponent::Notification, TComponent::RemoveFreeNotifications as a watched component is freed",
     [&] { return NotificationWorld(TNotice::LinkedFreed); }},
    {"TComponent::Notification, TComponent::RemoveFreeNotifications as a watched component of the sibling is freed",
     [&] { return NotificationWorld(TNotice::LinkedFreedOfSibling); }},
  };
  RunRooms(rooms, [this] {
    // Between engine calls: what a handler freed is destroyed here.
    ProcessDeferredFrees();
    FRoot.Renew();
  });
  // A form freed from a paint handler ends the scene its canvas was in.
  EXPECT_THROW(TCanvas::Unlock(), EInvalidOperation) << "the canvas lock is still held";
}

// Each run of an animation reports OnFinish once, whatever its handlers
// stop or restart; a run that a handler restarts gives way to the new one.
TEST_F(FmxHandlerMoves, EachRunReportsOnFinishOnce)
{
  enum TWhen { FirstFrame, MidRun, LastStep, EveryFrame };
  enum TDo { Stop, Restart, RestartAndStop };
  struct TRow
  {
    const char* Name;
    TWhen When;
    TDo Do;
    int Finishes;
    bool Running;
  };
  const TRow rows[] = {
    {"OnProcess stops it on its first frame", FirstFrame, Stop, 1, false},
    {"OnProcess stops it on a step", MidRun, Stop, 1, false},
    {"OnProcess stops it on its last step", LastStep, Stop, 1, false},
    {"OnProcess stops it on every frame", EveryFrame, Stop, 1, false},
    {"OnProcess restarts it on a step", MidRun, Restart, 0, true},
    {"OnProcess restarts it on its last step", LastStep, Restart, 0, true},
    // The new run's Stop reports it; the run it replaced reports none.
    {"OnProcess restarts and stops it on its last step", LastStep, RestartAndStop, 1, false},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    FRoot.Renew();
    auto* top = new TRootObject(FRoot.Get());
    TAnimationProbe* a = Animation(top, false);
    int frames = 0;
    int finishes = 0;
    a->OnFinish = [&finishes](TObject*) { ++finishes; };
    a->OnProcess = [&, a](TObject*) {
      const int frame = frames++;
      const bool now = row.When == EveryFrame || (row.When == FirstFrame && frame == 0) ||
                       (row.When == MidRun && frame == 2) || (row.When == LastStep && frame == 4);
      if (!now || (row.Do != Stop && frame > 4))
        return;
      if (row.Do != Stop)
        a->Start();
      if (row.Do != Restart)
        a->Stop();
    };
    a->Start();
    for (int i = 0; i < 4 && (a->Running() || frames < 5); ++i)
      Step(0.25);
    EXPECT_EQ(finishes, row.Finishes);
    EXPECT_EQ(a->Running(), row.Running);
    // And a restarted run still reports its own end once.
    if (row.Running)
    {
      a->OnProcess = nullptr;
      Step(2);
      EXPECT_EQ(finishes, row.Finishes + 1);
    }
  }
}

// A handler sets the property whose change fired it (the same value, or
// another one), or reassigns or clears itself: the call that fired it
// returns, the value the handler set is the one that stays, and firing
// again is harmless.
TEST_F(FmxHandlerMoves, AHandlerMaySetThePropertyBeingApplied)
{
  enum TSet { SameValue, OtherValue, ClearHandler };
  struct TRow
  {
    const char* Event;
    std::function<TWorld()> Make;
    // Sets the property from the handler (the sender is the world's).
    std::function<void(TComponent& sender, TSet set)> Set;
    // Checks the outcome once the call that fired returned.
    std::function<void(TComponent& sender, TSet set)> Check;
  };
  const auto control = [](TComponent& c) -> TControl& { return dynamic_cast<TControl&>(c); };
  const auto form = [](TComponent& c) -> TForm& { return dynamic_cast<TForm&>(c); };
  const auto clientResize = [&] {
    return FormWorld(
      [](TControl& c, TMoveAction act) {
        c.SetAlign(TAlignLayout::Client);
        c.OnResize = [act](TObject*) { act(); };
      },
      [](TForm& f) { f.SetClientSize(f.ClientWidth() + 1, 20); });
  };
  // An OnResize handler that clears itself, or applies a value (the same
  // one, or another).
  const auto fromOnResize = [control](std::function<void(TControl&, bool same)> apply) {
    return [control, apply](TComponent& c, TSet set) {
      TControl& a = control(c);
      if (set == ClearHandler)
        a.OnResize = nullptr;
      else
        apply(a, set == SameValue);
    };
  };
  // The bounds a realign applies: the handler's own stay.
  const auto setBounds = fromOnResize([](TControl& a, bool same) {
    if (same)
      a.SetSize(a.Width(), a.Height());
    else
      a.SetSize(5, 5);
  });
  const auto checkBounds = [control](float applied) {
    return [control, applied](TComponent& c, TSet set) {
      if (set == OtherValue || applied > 0)
      {
        EXPECT_EQ(control(c).Width(), set == OtherValue ? 5 : applied);
      }
    };
  };
  const std::vector<TRow> rows = {
    {"TControl.OnResize, TForm::Realign", clientResize, setBounds, checkBounds(41)},
    {"TControl.OnResize, TControl::Realign of its parent control", [&] { return ChildResizeWorld(); }, setBounds,
     checkBounds(0)},
    {"TControl.OnResize, TControl::ParentChanged sets its align",
     [&] { return JoinParentWorld(); },
     fromOnResize([](TControl& a, bool same) { a.SetAlign(same ? TAlignLayout::Client : TAlignLayout::None); }),
     [control](TComponent& c, TSet set) {
       EXPECT_NE(control(c).Parent(), nullptr);
       EXPECT_EQ(control(c).Align(), set == OtherValue ? TAlignLayout::None : TAlignLayout::Client);
       EXPECT_EQ(control(c).Width(), 40);
     }},
    {"TControl.OnResize, TControl::ParentChanged, the parent set again",
     [&] { return JoinParentWorld(); },
     fromOnResize([](TControl& a, bool same) { a.SetParent(same ? a.Parent() : nullptr); }),
     [control](TComponent& c, TSet set) {
       EXPECT_EQ(control(c).Parent() == nullptr, set == OtherValue);
     }},
    {"TBitmap.OnChange, TForm::SetClientSize on the form's canvas",
     [&] { return FormCanvasWorld(); },
     [form](TComponent& c, TSet set) {
       TForm& f = form(c);
       if (set == ClearHandler)
         f.CanvasBitmap().OnChange = nullptr;
       else if (set == SameValue)
         f.SetClientSize(f.ClientWidth(), f.ClientHeight());
       else
         f.SetClientSize(70, 30);
     },
     [form](TComponent& c, TSet set) {
       TForm& f = form(c);
       if (set == OtherValue)
       {
         EXPECT_EQ(f.ClientWidth(), 70);
       }
       EXPECT_EQ(f.CanvasBitmap().Width(), f.ClientWidth());
       EXPECT_EQ(f.CanvasBitmap().Height(), f.ClientHeight());
       const auto* client = dynamic_cast<TControl*>(f.Children().front());
       ASSERT_NE(client, nullptr);
       EXPECT_EQ(client->Width(), f.ClientWidth());
       EXPECT_EQ(client->Height(), f.ClientHeight());
     }},
    {"TBitmap.OnChange, TBitmap::SetSize",
     [&] {
       return HolderWorld<TBitmapHolder>(
         [](TBitmapHolder& h, TMoveAction act) { h.Bitmap.OnChange = [act](TBitmap&) { act(); }; },
         [](TBitmapHolder& h) { h.Bitmap.SetSize(h.Bitmap.Width() + 1, 2); });
     },
     [](TComponent& c, TSet set) {
       TBitmap& b = dynamic_cast<TBitmapHolder&>(c).Bitmap;
       if (set == ClearHandler)
         b.OnChange = nullptr;
       else
         b.SetSize(set == SameValue ? b.Width() : 7, set == SameValue ? b.Height() : 7);
     },
     [](TComponent& c, TSet set) {
       const TBitmap& b = dynamic_cast<TBitmapHolder&>(c).Bitmap;
       EXPECT_EQ(b.Width(), set == OtherValue ? 7 : 1);
     }},
    {"TPosition3D.OnChange, TPosition3D::SetPoint",
     [&] {
       return HolderWorld<TDummy>(
         [](TDummy& d, TMoveAction act) { d.Position().OnChange = [act] { act(); }; },
         [](TDummy& d) { d.Position().SetPoint(d.Position().Point() + TPoint3D(1, 1, 1)); });
     },
     [](TComponent& c, TSet set) {
       TPosition3D& p = dynamic_cast<TDummy&>(c).Position();
       if (set == ClearHandler)
         p.OnChange = nullptr;
       else
         p.SetPoint(set == SameValue ? p.Point() : TPoint3D(9, 9, 9));
     },
     [](TComponent& c, TSet set) {
       auto& d = dynamic_cast<TDummy&>(c);
       EXPECT_EQ(d.Position().X(), set == OtherValue ? 9 : 1);
     }},
    {"TMaterial.OnChange, TColorMaterialSource::SetColor",
     [&] {
       return HolderWorld<TColorMaterialSource>(
         [](TColorMaterialSource& s, TMoveAction act) { s.Material()->OnChange = [act](auto&&...) { act(); }; },
         [](TColorMaterialSource& s) { s.SetColor(s.Color() + 1); });
     },
     [](TComponent& c, TSet set) {
       auto& s = dynamic_cast<TColorMaterialSource&>(c);
       if (set == ClearHandler)
         s.Material()->OnChange = nullptr;
       else
         s.SetColor(set == SameValue ? s.Color() : 0xFF102030);
     },
     [](TComponent& c, TSet set) {
       auto& s = dynamic_cast<TColorMaterialSource&>(c);
       EXPECT_EQ(s.Color() == 0xFF102030u, set == OtherValue);
     }},
    {"TTimer.OnTimer, its interval, enabling or handler set again",
     [&] { return TimerWorld(); },
     [](TComponent& c, TSet set) {
       auto& t = dynamic_cast<TTimer&>(c);
       if (set == ClearHandler)
         t.SetOnTimer(nullptr);
       else if (set == SameValue)
       {
         t.SetEnabled(true);
         t.SetInterval(t.Interval());
       }
       else
       {
         t.SetInterval(20);
         t.SetOnTimer([](TObject*) {});
       }
     },
     [](TComponent& c, TSet set) {
       auto& t = dynamic_cast<TTimer&>(c);
       EXPECT_TRUE(t.Enabled());
       EXPECT_EQ(t.Interval(), set == OtherValue ? 20u : 10u);
       EXPECT_EQ(static_cast<bool>(t.OnTimer()), set != ClearHandler);
     }},
  };
  for (const TRow& row : rows)
    for (TSet set : {SameValue, OtherValue, ClearHandler})
    {
      SCOPED_TRACE(std::string(row.Event) + (set == SameValue ? ": the same value" : set == OtherValue ? ": another value" : ": the handler cleared"));
      FRoot.Renew();
      TWorld w = row.Make();
      const TGuarded<TComponent> sender(w.Sender), owner(w.Owner), sibling(w.Sibling);
      int calls = 0;
      TComponent* s = w.Sender;
      w.Handle([&, s, set] {
        if (calls++ == 0)
          row.Set(*s, set);
      });
      w.Fire();
      EXPECT_GE(calls, 1) << "the event was not fired";
      ASSERT_TRUE(sender);
      EXPECT_TRUE(owner);
      EXPECT_TRUE(sibling);
      row.Check(*s, set);
      w.Fire();
    }
  FRoot.Renew();
}

// A control's PaintTo walks its children onto the canvas of the scene it
// was painted for: once an earlier child's OnPaint takes that canvas from
// the parent (the form freed while the parent is owned elsewhere, or the
// parent moved to another form), the later children are not painted on it.
TEST_F(FmxHandlerMoves, APaintThatTakesTheCanvasFromItsParentEndsItsWalk)
{
  struct TRow
  {
    const char* Name;
    std::function<void(TForm& form, TControl& parent, TForm& other)> Act;
  };
  const std::vector<TRow> rows = {
    {"the form freed", [](TForm& form, TControl&, TForm&) { form.Free(); }},
    {"the parent moved to another form", [](TForm&, TControl& parent, TForm& other) { parent.SetParent(&other); }},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    FRoot.Renew();
    auto* form = new TForm(FRoot.Get());
    form->SetClientSize(40, 20);
    auto* other = new TForm(FRoot.Get());
    other->SetClientSize(40, 20);
    // Owned apart from the form, so it outlives it.
    auto* parent = new TControl(FRoot.Get());
    parent->SetParent(form);
    parent->SetBounds(0, 0, 40, 20);
    TControl* children[2];
    for (TControl*& child : children)
    {
      child = new TControl(parent);
      child->SetParent(parent);
      child->SetBounds(0, 0, 10, 10);
    }
    int laterPaints = 0;
    const TGuarded<TForm> f(form), o(other);
    const TGuarded<TControl> p(parent);
    children[0]->OnPaint = [&row, f, p, o](TObject*, TCanvas&, const TRectF&) {
      if (f && p && o)
        row.Act(*f, *p, *o);
    };
    children[1]->OnPaint = [&laterPaints](TObject*, TCanvas&, const TRectF&) { ++laterPaints; };
    const TGuarded<TForm> painted(form);
    form->PaintRects();
    EXPECT_EQ(laterPaints, 0);
    ASSERT_TRUE(p);
    children[0]->OnPaint = nullptr;
    other->PaintRects();
    if (!painted)
      EXPECT_EQ(laterPaints, 0) << "a control on no form paints nowhere";
    else
      EXPECT_EQ(laterPaints, 1) << "the parent paints on its new form";
  }
  FRoot.Renew();
}

// The mouse moves from A to B: A's leave handler and B's enter handler may
// raise or free. The hover moves to B whatever A's handler does, B is told
// it is entered unless the form or B went, and a raise goes on afterwards
// (the leave handler's, when both raise).
TEST_F(FmxHandlerMoves, AHoverMovesAndTellsTheEnteredControlWhateverTheLeaveHandlerDoes)
{
  enum class TAct { None, Raise, FreeForm, FreeB, FreeBThenRaise };
  struct TRow
  {
    const char* Name;
    TAct Leave;
    TAct Enter;
    const char* Raised; // the message that reaches the caller, or null
    bool Entered;       // B's enter handler ran
  };
  const std::vector<TRow> rows = {
    {"the leave handler raises", TAct::Raise, TAct::None, "leave", true},
    {"both raise: the leave's goes on", TAct::Raise, TAct::Raise, "leave", true},
    {"the enter handler raises", TAct::None, TAct::Raise, "enter", true},
    {"the leave handler raises, the enter frees the form", TAct::Raise, TAct::FreeForm, "leave", true},
    {"the leave handler raises, the enter frees B", TAct::Raise, TAct::FreeB, "leave", true},
    {"the enter frees B and raises", TAct::None, TAct::FreeBThenRaise, "enter", true},
    {"the leave handler frees the form and raises", TAct::FreeForm, TAct::None, "leave", false},
    {"the leave handler frees B and raises", TAct::FreeBThenRaise, TAct::None, "leave", false},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    FRoot.Renew();
    TControl* controls[2];
    TForm* form = TwoControlForm(controls);
    const TGuarded<TForm> f(form);
    const TGuarded<TControl> a(controls[0]), b(controls[1]);
    const auto act = [f, b](TAct what, const char* message) {
      switch (what)
      {
      case TAct::None:
        return;
      case TAct::Raise:
        throw Exception(message);
      case TAct::FreeForm:
        f->Free();
        throw Exception(message);
      case TAct::FreeB:
        b->Free();
        return;
      case TAct::FreeBThenRaise:
        b->Free();
        throw Exception(message);
      }
    };
    form->MouseMove({}, 5, 5);
    ASSERT_EQ(form->Hovered(), controls[0]);
    int entered = 0;
    a->OnMouseLeave = [&row, act](TObject*) { act(row.Leave, "leave"); };
    b->OnMouseEnter = [&row, act, &entered](TObject*) {
      ++entered;
      act(row.Enter, "enter");
    };
    std::string raised;
    try
    {
      form->MouseMove({}, 25, 5);
    }
    catch (const Exception& e)
    {
      raised = e.Message();
    }
    EXPECT_EQ(raised, row.Raised ? row.Raised : "");
    EXPECT_EQ(entered, row.Entered ? 1 : 0);
    if (f)
    {
      EXPECT_EQ(f->Hovered(), b.Get()) << "the hover moved to B (nil once B went)";
    }
  }
  FRoot.Renew();
}

// A handler run by a free empties the owner by freeing its last component
// until none is left: the component being freed has left the list, so the
// loop ends, and each component is freed once (the sanitizer build sees a
// second free).
TEST_F(FmxHandlerMoves, AHandlerRunByAFreeMayEmptyTheOwnerOneByOne)
{
  enum class TTold { OwnerBroadcast, SourceUsers, OwnerFreed };
  struct TRow
  {
    const char* Name;
    TTold Told;
  };
  const std::vector<TRow> rows = {
    {"a component told by the owner of the last one's free", TTold::OwnerBroadcast},
    {"a material source's user told of its free before the owner is", TTold::SourceUsers},
    {"a component told of a linked sibling's free while their owner is freed", TTold::OwnerFreed},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    FRoot.Renew();
    // The owner freed in the last row has no owner, so nothing is told of its
    // own free; the handler runs only from the free of its last component.
    auto* owner = new TComponent(row.Told == TTold::OwnerFreed ? nullptr : FRoot.Get());
    bool ran = false, ended = false;
    // The owner lives while the handler runs (its own free, in the last row,
    // is freeing its components).
    const auto empty = [owner, &ran, &ended] {
      if (ran)
        return;
      ran = true;
      // Bounded, so a component that stays listed fails the test rather than
      // hanging it.
      for (int round = 0; round < 16 && owner->ComponentCount() > 0; ++round)
        owner->Components(owner->ComponentCount() - 1)->Free();
      ended = owner->ComponentCount() == 0;
    };
    std::vector<TGuarded<TComponent>> made;
    if (row.Told == TTold::SourceUsers)
    {
      auto* user = new TSourceUserComponent(owner);
      auto* plain = new TComponent(owner);
      auto* source = new TColorMaterialSource(owner);
      user->Use(source);
      user->OnSourceFreed = empty;
      made = {TGuarded<TComponent>(user), TGuarded<TComponent>(plain), TGuarded<TComponent>(source)};
      source->Free();
    }
    else
    {
      auto* told = new TNotified(owner);
      auto* plain = new TComponent(owner);
      auto* last = new TComponent(owner);
      made = {TGuarded<TComponent>(told), TGuarded<TComponent>(plain), TGuarded<TComponent>(last)};
      told->OnNotify = empty;
      if (row.Told == TTold::OwnerFreed)
      {
        told->FreeNotification(last);
        owner->Free();
      }
      else
        last->Free();
    }
    EXPECT_TRUE(ran);
    EXPECT_TRUE(ended) << "the loop ended with the owner empty";
    for (const auto& c : made)
      EXPECT_FALSE(c) << "every component went";
  }
  FRoot.Renew();
}

// The filters' texture factory is a game's code: it may replace or clear
// itself, free the filter rendering or the filter contexts, or raise. The
// render goes on with what is alive: the factory keeps its captures while it
// runs, a freed filter answers no output, a pass whose input went with the
// contexts raises, a raise reaches the caller; the next render is whole.
TEST_F(FmxHandlerMoves, AFilterRenderSurvivesWhatItsTextureFactoryDoes)
{
  enum class TOutcome { Rendered, FilterFreed, Refused, Raised };
  struct TRow
  {
    const char* Name;
    // The factory's call that acts: 1 makes the input's texture, 2 the
    // bitmap value's, 3 and 4 the targets of the passes' contexts.
    int Call;
    int Passes;
    std::function<void(std::unique_ptr<TProbeFilter>& filter)> Act;
    TOutcome Outcome;
  };
  const TFilterTextureFactory plain = [](TFilterTextureEdge) {
    return std::unique_ptr<TTexture, TObjectDeleter>(new TTexture());
  };
  const auto freeFilter = [](std::unique_ptr<TProbeFilter>& filter) { filter.reset(); };
  const auto freeContexts = [](std::unique_ptr<TProbeFilter>&) { TFilterManager::SetContextCount(0); };
  const TRow rows[] = {
    {"replaces itself", 1, 1, [&plain](auto&) { TFilterManager::SetTextureFactory(plain); }, TOutcome::Rendered},
    {"clears itself", 1, 1, [](auto&) { TFilterManager::SetTextureFactory(nullptr); }, TOutcome::Rendered},
    {"frees the filter as its input's texture is made", 1, 1, freeFilter, TOutcome::FilterFreed},
    {"frees the filter as its bitmap value's texture is made", 2, 1, freeFilter, TOutcome::FilterFreed},
    {"frees the filter as its first context is made", 3, 1, freeFilter, TOutcome::FilterFreed},
    {"frees the filter contexts as the first is made", 3, 1, freeContexts, TOutcome::Rendered},
    {"frees the filter contexts, the first pass's output, as the second's is made", 4, 2, freeContexts,
     TOutcome::Refused},
    {"raises", 1, 1, [](auto&) { RaiseFromHandler(); }, TOutcome::Raised},
  };
  TBitmap image(4, 2);
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    TFilterManager::SetContextCount(0);
    auto filter = TFilter::Create<TProbeFilter>();
    TProbeFilter* const rendering = filter.get();
    filter->SetPassCount(row.Passes);
    filter->SetValuesAsBitmap("Input", &image);
    filter->SetValuesAsBitmap("Second", &image);
    int calls = 0;
    // A capture that goes with the factory when it is replaced, read after
    // the act.
    const std::string label(40, 'f');
    TFilterManager::SetTextureFactory([&calls, &row, &filter, label](TFilterTextureEdge) {
      if (++calls == row.Call)
      {
        row.Act(filter);
        EXPECT_EQ(label, std::string(40, 'f'));
      }
      return std::unique_ptr<TTexture, TObjectDeleter>(new TTexture());
    });
    switch (row.Outcome)
    {
    case TOutcome::Rendered:
    {
      const TBitmap* output = rendering->ValuesAsBitmap("Output");
      EXPECT_EQ(output ? output->Width() : -1, 4);
      break;
    }
    case TOutcome::FilterFreed:
      EXPECT_EQ(rendering->ValuesAsBitmap("Output"), nullptr);
      EXPECT_FALSE(filter);
      break;
    case TOutcome::Refused:
      EXPECT_THROW((void)rendering->ValuesAsBitmap("Output"), EFilterException);
      break;
    case TOutcome::Raised:
      EXPECT_THROW((void)rendering->ValuesAsBitmap("Output"), EHandlerRaised);
      break;
    }
    TFilterManager::SetTextureFactory(plain);
    if (filter)
    {
      const TBitmap* output = filter->ValuesAsBitmap("Output");
      EXPECT_EQ(output ? output->Height() : -1, 2);
    }
  }
  TFilterManager::SetTextureFactory(nullptr);
  TFilterManager::UnInitialize();
}
