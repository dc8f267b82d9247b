#include "lib/scene/Karvona.Scene.Registration.h"

#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Segment.h"

void RegisterSceneClasses()
{
  RegisterClass(TKarvonaControl::StaticClassInfo());
  RegisterClass(TKarvonaTransform::StaticClassInfo());
  RegisterClass(TKarvonaSegment::StaticClassInfo());
  RegisterClass(TKarvonaGroup::StaticClassInfo());
}

void UnregisterSceneClasses()
{
  UnregisterClass(TKarvonaGroup::StaticClassInfo());
  UnregisterClass(TKarvonaSegment::StaticClassInfo());
  UnregisterClass(TKarvonaTransform::StaticClassInfo());
  UnregisterClass(TKarvonaControl::StaticClassInfo());
}
