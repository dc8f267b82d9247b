#include "lib/definitions/Karvona.DefTypes.Animation.h"

void TAnimationDef::Cache(TAnimationCaching& caching)
{
  std::lock_guard lock(FLock);
  FCachingFlags = caching.Flags();
  caching.ComputeFrames(*this);
}

TAnimationCaching::TAnimationCaching(TModelDef* def, TAnimationCachingFlags flags, TComponent* model)
  : TComponent(nullptr), FDef(def), FFlags(flags), FModel(model)
{
}

void TAnimationCaching::ComputeFrames(TAnimationDef& animation)
{
  animation.FBufferingState = TAnimationBufferingState::Cached;
}
