#include "lib/definitions/Karvona.DefTypes.Controller.h"

#include "lib/definitions/Karvona.DefTypes.Transform.h"

std::unique_ptr<TJSONObject> TControllerDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Target", Target ? Target->Id() : std::string());
  return json;
}
