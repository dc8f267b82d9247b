// Frame compression of the animation frame cache: one vertex attribute of a
// vertex buffer (or raw bytes) as a stream, packed and unpacked with zlib at
// the highest level. A compressed frame is a bare zlib stream of exactly the
// frame's bytes.
#pragma once

#include "platform/fmx/VertexData.h"

#include <cstdint>
#include <memory>

class TMemoryStream;

class TAnimationFrameCompression
{
public:
  TAnimationFrameCompression() = delete;

  // Every returned stream belongs to the caller.
  static std::unique_ptr<TMemoryStream> GetSourceStream(TVertexFormat format, const TVertexBuffer& buffer);
  static std::unique_ptr<TMemoryStream> GetSourceStream(const void* data, int64_t size);
  // Appends the attribute of every vertex (the context's SetSourceStream),
  // or the bytes, then rewinds stream to 0.
  static void SetSourceStream(TVertexFormat format, const TVertexBuffer& buffer, TMemoryStream& stream);
  static void SetSourceStream(const void* data, int64_t size, TMemoryStream& stream);
  // zlib of the attribute stream or the bytes, left positioned at its end.
  static std::unique_ptr<TMemoryStream> Compress(TVertexFormat format, const TVertexBuffer& buffer);
  static std::unique_ptr<TMemoryStream> Compress(const void* data, int64_t size);
  // Inflates the zlib data from stream's position into a new stream at
  // position 0. Corrupt or cut data, or more than expectedSize bytes, raise
  // EZDecompressionError.
  static std::unique_ptr<TMemoryStream> Decompress(TMemoryStream& stream, int64_t expectedSize);
};
