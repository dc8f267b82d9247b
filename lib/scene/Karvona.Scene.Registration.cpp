#include "lib/scene/Karvona.Scene.Registration.h"

#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Mesh.VertexGroup.h"
#include "lib/scene/Karvona.Segment.h"

void RegisterSceneClasses()
{
  RegisterClass(TKarvonaControl::StaticClassInfo());
  RegisterClass(TKarvonaTransform::StaticClassInfo());
  RegisterClass(TKarvonaSegment::StaticClassInfo());
  RegisterClass(TKarvonaGroup::StaticClassInfo());
  RegisterClass(TKarvonaMesh::StaticClassInfo());
  RegisterClass(TKarvonaVertexGroup::StaticClassInfo());
  RegisterMeshNodeFactory();
}

void UnregisterSceneClasses()
{
  SetSegmentChildFactory(nullptr);
  UnregisterClass(TKarvonaVertexGroup::StaticClassInfo());
  UnregisterClass(TKarvonaMesh::StaticClassInfo());
  UnregisterClass(TKarvonaGroup::StaticClassInfo());
  UnregisterClass(TKarvonaSegment::StaticClassInfo());
  UnregisterClass(TKarvonaTransform::StaticClassInfo());
  UnregisterClass(TKarvonaControl::StaticClassInfo());
}
