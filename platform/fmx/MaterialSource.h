// Material sources: components that make and own a material and tell the
// objects drawing with it when it changes or goes away.
#pragma once

#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Material.h"
#include "platform/math/AlphaColor.h"

#include <vector>

class TMaterialSource;

// An object that draws with a material source.
class IMaterialSourceUser
{
public:
  virtual ~IMaterialSourceUser() = default;
  // The source's material changed (a user repaints).
  virtual void MaterialChanged(TMaterialSource& source) = 0;
  // The source is being freed; the user must forget it.
  virtual void MaterialSourceFreed(TMaterialSource& source) = 0;
};

class TMaterialSource : public TFmxObject
{
  KARVONA_CLASS(TMaterialSource, TFmxObject, "Platform.MaterialSources")

public:
  explicit TMaterialSource(TComponent* owner);
  ~TMaterialSource() override;

  // The material, made by CreateMaterial on the first request. It is the
  // source's, freed with it: a game's free of it is refused (see TMaterial).
  TMaterial* Material();
  // source's material, or null for a null source.
  static TMaterial* ValidMaterial(TMaterialSource* source) { return source ? source->Material() : nullptr; }

  // Users are told of changes and of the source's end; adding one twice
  // keeps one entry. A user that goes away first removes itself.
  void AddUser(IMaterialSourceUser* user);
  void RemoveUser(IMaterialSourceUser* user);

protected:
  // A new material for this source (made through TMaterial::Create).
  virtual TMaterial* CreateMaterial() = 0;
  // Tells every user that the material changed.
  void NotifyUsers();
  // The material if it was made already, else null.
  TMaterial* CurrentMaterial() const { return FMaterial.get(); }

  // Tells the users of the free.
  void FreeBegun() override;

private:
  TObjectPtr<TMaterial> FMaterial;
  std::vector<IMaterialSourceUser*> FUsers;
};

class TColorMaterialSource : public TMaterialSource
{
  KARVONA_CLASS(TColorMaterialSource, TMaterialSource, "Platform.MaterialSources")

public:
  using TMaterialSource::TMaterialSource;

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor color);

protected:
  TMaterial* CreateMaterial() override;

private:
  TAlphaColor FColor = 0xFF808080;
};
