/*
 * Compresses animation frame data with zlib and unpacks it again. Both forms of Compress, for a
 * vertex buffer and for raw bytes, first copy their input into a temporary memory stream and then
 * share CompressStream. Decompress works block by block until the inflater has no more to give.
 */
#include "lib/definitions/Karvona.DefTypes.Cache.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int64_t BlockSize = 1048576;
constexpr int MaxCompressionLevel = 9;

std::unique_ptr<TMemoryStream> CompressStream(TMemoryStream& source)
{
  auto result = std::make_unique<TMemoryStream>();
  TZCompressionStream compressor(*result, MaxCompressionLevel);
  const auto* bytes = static_cast<const uint8_t*>(source.Memory());
  const int64_t size = source.GetSize();
  // The last block takes the remainder: 2500000 bytes go in as 1048576, 1048576 and 402848. An
  // empty source skips the loop.
  for (int64_t offset = 0; offset < size; offset += BlockSize)
    compressor.WriteBuffer(bytes + offset, std::min(BlockSize, size - offset));
  // Writes out what the compressor still holds back; without it the result could lack its end.
  compressor.Finish();
  return result;
}
} // namespace

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(TVertexFormat format,
                                                                           const TVertexBuffer& buffer)
{
  auto stream = std::make_unique<TMemoryStream>();
  SetSourceStream(format, buffer, *stream);
  return stream;
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::GetSourceStream(const void* data, int64_t size)
{
  auto stream = std::make_unique<TMemoryStream>();
  SetSourceStream(data, size, *stream);
  return stream;
}

// The leading :: selects the global function; without it the call would find this overload and
// recurse without end.
void TAnimationFrameCompression::SetSourceStream(TVertexFormat format, const TVertexBuffer& buffer,
                                                 TMemoryStream& stream)
{
  ::SetSourceStream(format, buffer, stream);
}

void TAnimationFrameCompression::SetSourceStream(const void* data, int64_t size, TMemoryStream& stream)
{
  // Null data or a size of 0 or less writes nothing, but the stream is still rewound.
  if (data != nullptr && size > 0)
    stream.WriteBuffer(data, size);
  stream.Seek(0, TSeekOrigin::soBeginning);
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(TVertexFormat format,
                                                                    const TVertexBuffer& buffer)
{
  return CompressStream(*GetSourceStream(format, buffer));
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Compress(const void* data, int64_t size)
{
  return CompressStream(*GetSourceStream(data, size));
}

std::unique_ptr<TMemoryStream> TAnimationFrameCompression::Decompress(TMemoryStream& stream, int64_t expectedSize)
{
  auto result = std::make_unique<TMemoryStream>();
  TZDecompressionStream inflater(stream, 15, std::max<int64_t>(expectedSize, 0));
  // The block is never larger than BlockSize nor smaller than 1 byte, since reading into an empty
  // block would end the loop at once. expectedSize does not limit the output: the loop runs until
  // Read returns 0 or less.
  std::vector<uint8_t> block(static_cast<size_t>(std::min(BlockSize, std::max<int64_t>(expectedSize, 1))));
  for (int64_t read; (read = inflater.Read(block.data(), static_cast<int64_t>(block.size()))) > 0;)
    result->WriteBuffer(block.data(), read);
  // Rewound so that the caller reads from the first byte.
  result->Seek(0, TSeekOrigin::soBeginning);
  return result;
}
