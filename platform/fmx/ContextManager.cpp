/*
 * Keeps the process-wide registry of context classes, living contexts and open scenes, all behind
 * one lock. Creation and shader calls look up the default class and forward to it, while contexts
 * report their own construction, scenes and destruction back here. The lock covers only the lists,
 * never a call into a context class.
 */
#include "platform/fmx/ContextManager.h"

#include "platform/fmx/Context3D.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <mutex>

namespace
{
// The lists hold plain pointers and own nothing, so a class must unregister, and a context must
// report its end, before it goes.
struct TManagerState
{
  TNamedMutex Lock{"the context manager's lock"};
  std::vector<const TContext3DClass*> Classes;
  const TContext3DClass* Default = nullptr;
  std::vector<TContext3D*> Living;  // in creation order
  std::vector<TContext3D*> Scenes;  // contexts with an open scene, innermost last
};

TManagerState& State()
{
  // Built on first use, so registration also works from static initialisers in any order.
  static TManagerState state;
  return state;
}

template <class T, class U>
void Erase(std::vector<T>& list, const U* item)
{
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

const TContext3DClass& RequireDefaultClass()
{
  const TContext3DClass* c = TContextManager::DefaultContextClass();
  if (!c)
    throw EContext3DException("No 3D context class is registered");
  return *c;
}
} // namespace

TObjectPtr<TTexture> TContext3DClass::DoBitmapToTexture(const TBitmap& bitmap) const
{
  TObjectPtr<TTexture> texture(new TTexture());
  texture->Assign(bitmap);
  return texture;
}

void TContextManager::RegisterContext(const TContext3DClass& contextClass, bool isDefault)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  if (std::find(s.Classes.begin(), s.Classes.end(), &contextClass) == s.Classes.end())
    s.Classes.push_back(&contextClass);
  // Passing false leaves an existing default in place, even when it is this class.
  if (isDefault)
    s.Default = &contextClass;
}

void TContextManager::UnregisterContext(const TContext3DClass& contextClass)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  Erase(s.Classes, &contextClass);
  if (s.Default == &contextClass)
    s.Default = nullptr;
}

std::vector<const TContext3DClass*> TContextManager::ContextClasses()
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  return s.Classes;
}

const TContext3DClass* TContextManager::DefaultContextClass()
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  if (s.Default)
    return s.Default;
  // Without an explicit default, the class registered first serves.
  return s.Classes.empty() ? nullptr : s.Classes.front();
}

TContext3D* TContextManager::CreateFromWindow(TWindowHandle* parent, int width, int height,
                                              TMultisample multisample, bool depthStencil)
{
  // The lookup has released the lock by now, which the new context needs when its constructor
  // calls ContextCreated.
  return RequireDefaultClass().CreateFromWindow(parent, width, height, multisample, depthStencil);
}

TContext3D* TContextManager::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
  return RequireDefaultClass().CreateFromTexture(texture, multisample, depthStencil);
}

void TContextManager::InitializeShader(TContextShader* shader)
{
  if (shader)
    RequireDefaultClass().DoInitializeShader(*shader);
}

void TContextManager::FinalizeShader(TContextShader* shader)
{
  if (!shader)
    return;
  // Unlike initialising, finalising without a class is no error; the handle is cleared either way.
  if (const TContext3DClass* c = DefaultContextClass())
    c->DoFinalizeShader(*shader);
  shader->SetHandle(0);
}

TContext3D* TContextManager::CurrentContext()
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  // The innermost open scene wins; outside scenes it is the newest living context.
  if (!s.Scenes.empty())
    return s.Scenes.back();
  return s.Living.empty() ? nullptr : s.Living.back();
}

void TContextManager::ContextCreated(TContext3D* context)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  s.Living.push_back(context);
}

void TContextManager::ContextDestroyed(TContext3D* context)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  Erase(s.Living, context);
  // Covers a context destroyed before its EndScene, so CurrentContext cannot return it later.
  Erase(s.Scenes, context);
}

void TContextManager::SceneBegun(TContext3D* context)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  s.Scenes.push_back(context);
}

void TContextManager::SceneEnded(TContext3D* context)
{
  TManagerState& s = State();
  std::lock_guard lock(s.Lock);
  // Scenes of different contexts may end out of order; drop the innermost
  // entry of this context.
  const auto it = std::find(s.Scenes.rbegin(), s.Scenes.rend(), context);
  if (it != s.Scenes.rend())
    s.Scenes.erase(std::next(it).base());
}
