// The definition-like document the BSON and KMF benchmarks share: 40 meshes,
// each with 12,000 vertex floats, 6,000 indices and a material; about 10 MB
// as BSON. Deterministic: the same text on every machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench
{

// A small linear congruential generator, seeded the same every run.
inline uint32_t Next()
{
  static uint32_t state = 12345;
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// floatFormat is the printf format of the vertex values; diffuse is the JSON
// text of the material's "Diffuse" value.
inline std::string MeshDocumentText(const char* floatFormat, const char* diffuse)
{
  std::string out = R"({"Type":"Karvona.DefTypes.TModelDef","Id":"Model","Meshes":[)";
  char buffer[32];
  for (int mesh = 0; mesh < 40; ++mesh)
  {
    out += mesh ? "," : "";
    out += R"({"Type":"Karvona.DefTypes.TMeshDef","Id":"Mesh)" + std::to_string(mesh) + R"(","Vertices":[)";
    for (int i = 0; i < 12000; ++i)
    {
      const double v = (static_cast<double>(Next() % 2000000) - 1000000.0) / 1000.0;
      out += i ? "," : "";
      out.append(buffer, std::snprintf(buffer, sizeof buffer, floatFormat, v));
    }
    out += R"(],"Indices":[)";
    for (int i = 0; i < 6000; ++i)
      out += (i ? "," : "") + std::to_string(Next() % 65536);
    out += R"(],"Material":{"Name":"Material )" + std::to_string(mesh) + R"(","Diffuse":)" + diffuse +
           R"(,"Texture":"textures/wood.png","Shininess":32}})";
  }
  return out + "]}";
}

} // namespace bench
