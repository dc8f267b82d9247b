#include "platform/fmx/MaterialSource.h"

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/FirstRaise.h"

#include <algorithm>

TMaterialSource::TMaterialSource(TComponent* owner) : TFmxObject(owner) {}

TMaterialSource::~TMaterialSource()
{
  // Its material goes with it, and by it alone.
  if (FMaterial)
    FMaterial->FHeldBySource = false;
}

TMaterial* TMaterialSource::Material()
{
  if (!FMaterial)
  {
    FMaterial.reset(CreateMaterial());
    if (FMaterial)
    {
      // Its settings are this source's: a game that frees it is refused.
      FMaterial->FHeldBySource = true;
      FMaterial->OnChange = [this](TMaterial&) { NotifyUsers(); };
    }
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
      static_cast<void>(FireEvent({this}, [this, user] { user->MaterialChanged(*this); }));
  }
}

void TMaterialSource::FreeBegun()
{
  // Before any component is told, so what rebuilds on the removal notice
  // finds its users without the source. Each user is told once, taken from
  // the live list: a user freed by an earlier one's notice has left it. One
  // that raises keeps no other user from being told; the first raise goes
  // on once they all were (and the free goes on).
  TFirstRaise raised;
  while (!FUsers.empty())
  {
    IMaterialSourceUser* user = FUsers.front();
    FUsers.erase(FUsers.begin());
    raised.Run([this, user] {
      static_cast<void>(FireEvent({this}, [this, user] { user->MaterialSourceFreed(*this); }));
    });
  }
  // The material goes with the farewell, and by the source alone: a draw
  // under way that applies it sees it went, also where the source's memory
  // waits for a safe point.
  if (FMaterial)
    FMaterial->FHeldBySource = false;
  FMaterial.reset();
  raised.Rethrow();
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
