// Members of a vertex buffer's vertices read and written in place, for
// passes over many vertices whose indices are known to be in range: the
// buffer's own accessors check member and index on every call, which costs
// more than the work of such a pass.
#pragma once

#include "platform/fmx/VertexData.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class TVertexMembers
{
public:
  explicit TVertexMembers(TVertexBuffer& buffer) : FData(buffer.Buffer()), FVertexSize(buffer.VertexSize())
  {
    for (const TVertexElement& e : buffer.GetVertexDeclarations())
      FOffsets[static_cast<int>(e.Format)] = e.Offset;
  }

  // member is part of the buffer's format and index below its length.
  template <class T>
  T Read(TVertexFormat member, int index) const
  {
    T value;
    std::memcpy(&value, At(member, index), sizeof value);
    return value;
  }

  template <class T>
  void Write(TVertexFormat member, int index, const T& value)
  {
    std::memcpy(At(member, index), &value, sizeof value);
  }

private:
  uint8_t* At(TVertexFormat member, int index) const
  {
    return FData + static_cast<size_t>(index) * FVertexSize + FOffsets[static_cast<int>(member)];
  }

  uint8_t* FData;
  size_t FVertexSize;
  uint32_t FOffsets[VertexFormatCount] = {};
};
