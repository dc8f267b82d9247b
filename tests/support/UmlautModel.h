// A one-triangle model with an umlaut in its own Id and in its mesh's, for
// tests that store models and read them back.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/loader/Karvona.Loader.h"

#include <memory>
#include <vector>

inline std::unique_ptr<TModelDef> MakeUmlautModel()
{
  auto model = std::make_unique<TModelDef>();
  model->SetId("Würfel");
  auto mesh = std::make_unique<TMeshDef>(model.get());
  mesh->SetId("Grün");
  std::vector<TVertexData> vertices(3);
  vertices[1].Position = TPoint3D(1, 0, 0);
  vertices[2].Position = TPoint3D(0, 1, 0.25f);
  TVertexCache cache;
  cache.NormalsAvailable = cache.TangentsAvailable = cache.TexCoordsAvailable = true;
  TKarvonaLoader::LoadDefFromData(mesh.get(), &cache, vertices, std::vector<TTriangleIndex>{{0, 1, 2}});
  model->AddMesh(std::move(mesh));
  return model;
}
