/*
 * Gives null for every mesh, so a non-null argument proves nothing.
 */
#include "lib/definitions/Karvona.DefTypes.ModelSeam.h"

TCustomDef* MeshAsDef(TCustomMeshDef*)
{
  return nullptr;
}
