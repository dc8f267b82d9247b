// Materials: what a context applies before a draw and resets after it.
//
// A material is built in two phases because a C++ constructor cannot
// dispatch to overrides: TMaterial::Create<T>(args...) constructs T, then
// runs DoInitialize, then AfterConstruction (where a class puts what follows
// its base's construction). Materials are TObjects; free them with Free or
// hold them in a TObjectPtr.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Object.h"
#include "platform/math/AlphaColor.h"

#include <functional>
#include <new>
#include <string>
#include <utility>

class TContext3D;
class TContextShader;
class TMaterialSource;

class TMaterial : public TObject
{
  KARVONA_CLASS(TMaterial, TObject, "Platform.Materials")

public:
  // A new material of class T; a failure in either phase frees it.
  template <class T, class... Args>
  static T* Create(Args&&... args)
  {
    TObjectPtr<T> material(new T(std::forward<Args>(args)...));
    TMaterial& base = *material;
    base.DoInitialize();
    base.AfterConstruction();
    return material.release();
  }

  ~TMaterial() override { FLifetime.End(); }

  // A delete is a Free. The material of a material source goes with its
  // source only, which keeps its settings in it: its Free raises
  // EInvalidOperation and changes nothing, and a delete of it (through any
  // pointer or owning pointer), which cannot raise, is logged and left
  // undone.
  void operator delete(TMaterial* material, std::destroying_delete_t) noexcept;

  void Apply(TContext3D& context) { DoApply(context); }
  void Reset(TContext3D& context) { DoReset(context); }

  // Ends with the material. Applying one and drawing with it may run a
  // game's code (a behaviour, a pass's handler) that frees its source and
  // the material with it: a draw watches it across those calls.
  const TLifetime& Lifetime() const { return FLifetime; }

  // Names of the shader variables that receive the standard matrices; an
  // empty name receives nothing.
  const std::string& ModelViewProjection() const { return FModelViewProjection; }
  void SetModelViewProjection(const std::string& name) { FModelViewProjection = name; }
  const std::string& ModelView() const { return FModelView; }
  void SetModelView(const std::string& name) { FModelView = name; }
  const std::string& ModelViewInverseTranspose() const { return FModelViewInverseTranspose; }
  void SetModelViewInverseTranspose(const std::string& name) { FModelViewInverseTranspose = name; }

  // Called by DoChange, e.g. so that a material source tells its users.
  TEvent<void(TMaterial&)> OnChange;

protected:
  // References read nil from the farewell on, also where the memory waits
  // for a safe point.
  void BeforeDestruction() override { FLifetime.End(); }

  TMaterial() = default;

  virtual void DoInitialize() {}
  virtual void AfterConstruction() {}
  virtual void DoApply(TContext3D& context);
  virtual void DoReset(TContext3D& context);
  // Fires OnChange.
  virtual void DoChange();

  bool DeferFree() override;
  // Destroys in place: the destroying delete above would be found again.
  void Destroy() override;

private:
  friend class TMaterialSource;

  TLifetime FLifetime;
  // Held by a material source, which alone frees it.
  bool FHeldBySource = false;
  std::string FModelViewProjection = "MVPMatrix";
  std::string FModelView;
  std::string FModelViewInverseTranspose;
};

// A material with a vertex and a pixel shader.
class TCustomMaterial : public TMaterial
{
  KARVONA_CLASS(TCustomMaterial, TMaterial, "Platform.Materials")

public:
  TContextShader* VertexShader() const { return FVertexShader; }
  TContextShader* PixelShader() const { return FPixelShader; }

protected:
  // Sets the shader pair on the context, then the model-view-projection
  // matrix when the vertex shader declares a variable of that name.
  void DoApply(TContext3D& context) override;

  TContextShader* FVertexShader = nullptr;  // registered with the shader manager
  TContextShader* FPixelShader = nullptr;
};

// One colour, no lighting; its shaders read "a_Position" and the variables
// "MVPMatrix" (four vectors) and "Color".
class TColorMaterial : public TCustomMaterial
{
  KARVONA_CLASS(TColorMaterial, TCustomMaterial, "Platform.Materials")

public:
  TColorMaterial() = default;

  TAlphaColor Color() const { return FColor; }
  // A different colour fires DoChange.
  void SetColor(TAlphaColor color);

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& context) override;

private:
  TAlphaColor FColor = 0xFF808080;
};
