// Mesh fixtures: a CPU stand-in for the GPU mesh buffer object that records
// what happens to it, and small meshes built in code.
#pragma once

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/rtl/DeferredFree.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Every fake made while it is installed appends to Events: "push All 96"
// (or Indices, Vertex, "component N"),
// "assign", "clear", "free" (or "free shared" for an object destroyed while
// still sharing another's buffers).
class TFakeMeshBuffers
{
public:
  class TObject : public TMeshBufferObject
  {
  public:
    TObject(TMeshBufferObject* staticBuffer, std::vector<std::string>& events)
      : TMeshBufferObject(staticBuffer), FEvents(events)
    {
    }
    ~TObject() override { FEvents.push_back(FLender ? "free shared" : "free"); }

    void PushData(TMeshBufferComponent component, const void* data, int64_t size) override
    {
      const auto* bytes = static_cast<const uint8_t*>(data);
      Data[component].assign(bytes, bytes + size);
      FEvents.push_back("push " + Name(component) + " " + std::to_string(size));
    }
    using TMeshBufferObject::PushData;
    void AssignBufferObject(TMeshBufferObject* buffer) override
    {
      TMeshBufferObject::AssignBufferObject(buffer);
      FLender = buffer;
      FEvents.push_back("assign");
    }
    void ClearAssignedBufferObject() override
    {
      TMeshBufferObject::ClearAssignedBufferObject();
      FLender = nullptr;
      FEvents.push_back("clear");
    }

    std::map<TMeshBufferComponent, std::vector<uint8_t>> Data;

  private:
    static std::string Name(TMeshBufferComponent component)
    {
      switch (component)
      {
      case TMeshBufferComponent::All:
        return "All";
      case TMeshBufferComponent::Indices:
        return "Indices";
      case TMeshBufferComponent::Vertex:
        return "Vertex";
      default:
        return "component " + std::to_string(static_cast<int>(component));
      }
    }

    std::vector<std::string>& FEvents;
    TMeshBufferObject* FLender = nullptr;
  };

  TFakeMeshBuffers()
  {
    FPrevious = SetMeshBufferObjectFactory([this](TMeshBufferObject* staticBuffer) {
      return std::make_unique<TObject>(staticBuffer, Events);
    });
  }
  // Fakes whose owners a handler freed are destroyed first, while Events
  // lives.
  ~TFakeMeshBuffers()
  {
    ProcessDeferredFrees();
    SetMeshBufferObjectFactory(std::move(FPrevious));
  }
  TFakeMeshBuffers(const TFakeMeshBuffers&) = delete;
  TFakeMeshBuffers& operator=(const TFakeMeshBuffers&) = delete;

  std::vector<std::string> Events;

private:
  TMeshBufferObjectFactory FPrevious;
};

// Positions only plus the format's other members zero, and the indices.
inline void FillMesh(TCustomMeshDef& mesh, const std::vector<TPoint3D>& positions,
                     const std::vector<uint32_t>& indices,
                     TVertexFormats format = {TVertexFormat::Vertex, TVertexFormat::Normal})
{
  TVertexBuffer vertices(format, static_cast<int>(positions.size()));
  for (size_t i = 0; i < positions.size(); ++i)
    vertices.SetVertices(static_cast<int>(i), positions[i]);
  mesh.SetVertices(&vertices);
  mesh.AddIndices(indices, 0, static_cast<int32_t>(indices.size()), 0);
}

inline std::vector<uint32_t> IndicesOf(const TCustomMeshDef& mesh)
{
  std::vector<uint32_t> result;
  if (const TIndexBuffer* indices = mesh.GetIndexSource())
    for (int i = 0; i < indices->Length(); ++i)
      result.push_back(indices->Indices(i));
  return result;
}
