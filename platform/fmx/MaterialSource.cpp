#include "platform/fmx/MaterialSource.h"

#include <algorithm>

TMaterialSource::TMaterialSource(TComponent* owner) : TFmxObject(owner) {}

TMaterialSource::~TMaterialSource() = default;

TMaterial* TMaterialSource::Material()
{
  if (!FMaterial)
  {
    FMaterial.reset(CreateMaterial());
    if (FMaterial)
      FMaterial->OnChange = [this](TMaterial&) { NotifyUsers(); };
  }
  return FMaterial.get();
}

void TMaterialSource::AddUser(IMaterialSourceUser* user)
{
  if (user && std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end())
    FUsers.push_back(user);
}

void TMaterialSource::RemoveUser(IMaterialSourceUser* user)
{
  FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), user), FUsers.end());
}

void TMaterialSource::NotifyUsers()
{
  // A user may remove itself while it is told, or free the source.
  const std::vector<IMaterialSourceUser*> users = FUsers;
  const TGuarded<TMaterialSource> self(this);
  for (IMaterialSourceUser* user : users)
  {
    if (!self)
      return;
    if (std::find(FUsers.begin(), FUsers.end(), user) != FUsers.end())
      user->MaterialChanged(*this);
  }
}

void TMaterialSource::BeforeDestruction()
{
  std::vector<IMaterialSourceUser*> users;
  users.swap(FUsers);
  for (IMaterialSourceUser* user : users)
    user->MaterialSourceFreed(*this);
  TFmxObject::BeforeDestruction();
}

void TColorMaterialSource::SetColor(TAlphaColor color)
{
  FColor = color;
  if (auto* material = dynamic_cast<TColorMaterial*>(CurrentMaterial()))
    material->SetColor(color);
}

TMaterial* TColorMaterialSource::CreateMaterial()
{
  TColorMaterial* material = TMaterial::Create<TColorMaterial>();
  material->SetColor(FColor);
  return material;
}
