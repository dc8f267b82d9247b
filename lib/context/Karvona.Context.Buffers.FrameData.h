// Frame data of mesh buffers: one vertex attribute taken out of an
// interleaved vertex buffer, and the bounded inflation of zlib frames. The
// mesh buffer object pushes single attributes with the first; the animation
// frame cache stores and restores frames with both.
#pragma once

#include "platform/fmx/VertexData.h"

#include <cstdint>
#include <memory>

class TStream;
class TMemoryStream;

// Bytes per vertex of an attribute as frames store it: 12 for positions and
// directions, 4 for colours (float colours become 32-bit ARGB), 8 for
// texture coordinates.
uint32_t VertexAttributeSize(TVertexFormat format);

// Writes format's attribute of every vertex of buffer to stream, in vertex
// order. A buffer whose vertex size equals the attribute's holds only that
// attribute and is written in one piece. A buffer without the attribute
// raises.
void WriteVertexAttribute(TVertexFormat format, const TVertexBuffer& buffer, TStream& stream);

// Inflates the zlib data from source's position into a new stream at
// position 0. Corrupt or truncated data and output beyond expectedSize
// raise EZDecompressionError.
std::unique_ptr<TMemoryStream> InflateFrameData(TStream& source, int64_t expectedSize);
