/*
 * Registers the scene-node classes and the services that build nodes from definitions, and takes
 * both away again. The two functions mirror each other: classes go in first and services last,
 * while removal starts with the services and then drops the classes in reverse order. A class
 * added to one function needs its counterpart in the other.
 */
#include "lib/scene/Karvona.Scene.Registration.h"

#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Cube.h"
#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Mesh.VertexGroup.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Plane.h"
#include "lib/scene/Karvona.Segment.h"
#include "lib/scene/Karvona.SkyBox.h"

void RegisterSceneClasses()
{
  RegisterClass(TKarvonaControl::StaticClassInfo());
  RegisterClass(TKarvonaTransform::StaticClassInfo());
  RegisterClass(TKarvonaSegment::StaticClassInfo());
  RegisterClass(TKarvonaGroup::StaticClassInfo());
  RegisterClass(TKarvonaMesh::StaticClassInfo());
  RegisterClass(TKarvonaVertexGroup::StaticClassInfo());
  RegisterClass(TKarvonaModel::StaticClassInfo());
  RegisterClass(TKarvonaCamera::StaticClassInfo());
  RegisterClass(TKarvonaSmoothCameraController::StaticClassInfo());
  RegisterClass(TKarvonaLight::StaticClassInfo());
  RegisterClass(TKarvonaCube::StaticClassInfo());
  RegisterClass(TKarvonaPlane::StaticClassInfo());
  RegisterClass(TKarvonaSkyBox::StaticClassInfo());
  // Factories and loader services come after the classes, so the node classes are registered by
  // the time the services are installed.
  RegisterMeshNodeFactory();
  RegisterModelServices();
}

void UnregisterSceneClasses()
{
  UnregisterModelServices();
  // From here on a segment can build nested segments only; another child definition raises its
  // "not supported yet" exception.
  SetSegmentChildFactory(nullptr);
  UnregisterClass(TKarvonaSkyBox::StaticClassInfo());
  UnregisterClass(TKarvonaPlane::StaticClassInfo());
  UnregisterClass(TKarvonaCube::StaticClassInfo());
  UnregisterClass(TKarvonaLight::StaticClassInfo());
  UnregisterClass(TKarvonaSmoothCameraController::StaticClassInfo());
  UnregisterClass(TKarvonaCamera::StaticClassInfo());
  UnregisterClass(TKarvonaModel::StaticClassInfo());
  UnregisterClass(TKarvonaVertexGroup::StaticClassInfo());
  UnregisterClass(TKarvonaMesh::StaticClassInfo());
  UnregisterClass(TKarvonaGroup::StaticClassInfo());
  UnregisterClass(TKarvonaSegment::StaticClassInfo());
  UnregisterClass(TKarvonaTransform::StaticClassInfo());
  UnregisterClass(TKarvonaControl::StaticClassInfo());
}
