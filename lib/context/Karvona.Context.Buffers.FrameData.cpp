/*
 * Packs one attribute of an interleaved vertex buffer into a stream and inflates such frames
 * again. Writing goes straight from the buffer's memory when the attribute is all it holds;
 * otherwise ReadAttribute fetches one value per vertex into a block that is flushed when full.
 * VertexAttributeSize and the byte counts copied in ReadAttribute must agree, since the first
 * decides how much of each value reaches the stream.
 */
#include "lib/context/Karvona.Context.Buffers.FrameData.h"

#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Frames are copied through blocks of this size.
constexpr int64_t BlockSize = 1048576;

// Maps both colour families to a set number from 0 to 3: Color3 is 5 - 2 = 3 and ColorF2 is 8 - 6
// = 2. The test works because the ColorF ordinals follow the Color ones; other formats must not
// come here.
int ColorSet(TVertexFormat format)
{
  const int ordinal = static_cast<int>(format);
  return ordinal >= static_cast<int>(TVertexFormat::ColorF0) ? ordinal - static_cast<int>(TVertexFormat::ColorF0)
                                                              : ordinal - static_cast<int>(TVertexFormat::Color0);
}

// The attribute of one vertex in its stored form.
void ReadAttribute(TVertexFormat format, const TVertexBuffer& buffer, int index, uint8_t* out)
{
  switch (format)
  {
  case TVertexFormat::Vertex:
  case TVertexFormat::Normal:
  case TVertexFormat::BiNormal:
  case TVertexFormat::Tangent:
  {
    const TPoint3D point = format == TVertexFormat::Vertex    ? buffer.Vertices(index)
                           : format == TVertexFormat::Normal  ? buffer.Normals(index)
                           : format == TVertexFormat::BiNormal ? buffer.BiNormals(index)
                                                              : buffer.Tangents(index);
    std::memcpy(out, &point, 12);
    return;
  }
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
  {
    const TPointF coord =
      buffer.TexCoord(static_cast<int>(format) - static_cast<int>(TVertexFormat::TexCoord0), index);
    std::memcpy(out, &coord, 8);
    return;
  }
  default:
  {
    const TAlphaColor color = buffer.Color(ColorSet(format), index);
    std::memcpy(out, &color, 4);
    return;
  }
  }
}
} // namespace

uint32_t VertexAttributeSize(TVertexFormat format)
{
  switch (format)
  {
  case TVertexFormat::Vertex:
  case TVertexFormat::Normal:
  case TVertexFormat::BiNormal:
  case TVertexFormat::Tangent:
    return 12;
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
    return 8;
  default:
    return 4;
  }
}

void WriteVertexAttribute(TVertexFormat format, const TVertexBuffer& buffer, TStream& stream)
{
  const uint32_t size = VertexAttributeSize(format);
  if (buffer.VertexSize() == size)
  {
    if (buffer.Size() > 0)
      stream.WriteBuffer(buffer.Buffer(), static_cast<int64_t>(buffer.Size()));
    return;
  }
  std::vector<uint8_t> block;
  // The product is taken in 64 bits so that a large mesh cannot wrap it before the cap applies.
  block.reserve(static_cast<size_t>(std::min<int64_t>(BlockSize, int64_t(size) * buffer.Length())));
  uint8_t value[16];
  for (int i = 0; i < buffer.Length(); ++i)
  {
    ReadAttribute(format, buffer, i, value);
    block.insert(block.end(), value, value + size);
    // Tested after the append, so a block may pass the limit by part of a value: 12-byte
    // attributes flush after 87382 vertices, at 1048584 bytes.
    if (static_cast<int64_t>(block.size()) >= BlockSize)
    {
      stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
      block.clear();
    }
  }
  // The remainder below one full block; with no vertices nothing is written.
  if (!block.empty())
    stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
}

std::unique_ptr<TMemoryStream> InflateFrameData(TStream& source, int64_t expectedSize)
{
  auto result = std::make_unique<TMemoryStream>();
  // A negative expectedSize becomes a limit of 0.
  TZDecompressionStream inflater(source, 15, expectedSize < 0 ? 0 : expectedSize);
  std::vector<uint8_t> block(static_cast<size_t>(BlockSize));
  for (int64_t read; (read = inflater.Read(block.data(), BlockSize)) > 0;)
    result->WriteBuffer(block.data(), read);
  // Writing left the position at the end, where a caller would read nothing.
  result->Seek(0, TSeekOrigin::soBeginning);
  return result;
}
