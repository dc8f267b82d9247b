/*
 * Checks how a mesh buffer object creates, fills, lends and inflates its per-component GPU
 * buffers, reading the contents back through GL. Data goes in either as raw bytes or from a vertex
 * buffer, from which one component or the whole interleaved block is taken. A separate compressed
 * stream can be held for a component, and another object can borrow the buffers without owning
 * them. The last test follows the same path from a static mesh definition.
 */
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"
#include "tests/support/ExceptionMessage.h"

#include "GLTestContext.h"

#include <numeric>
#include <vector>

namespace
{
using MeshBufferObject = GLContextTest;
using C = TMeshBufferComponent;

// The bytes a component's GPU buffer holds.
std::vector<uint8_t> Contents(TMeshBufferObject& object, C component)
{
  TBufferObject& buffer = object.GetComponent(component);
  // Binding returns the buffer's size in bytes, which sizes the read-back; the buffer must stay
  // bound until glGetBufferSubData has run.
  const int64_t size = buffer.Bind();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  glGetBufferSubData(component == C::Indices ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, 0, size, bytes.data());
  buffer.Unbind();
  return bytes;
}

std::unique_ptr<TStream> Deflated(const std::vector<uint8_t>& bytes)
{
  // The inner block ends the compressor's life before the stream is handed out, because its
  // destructor writes the rest of the compressed data.
  auto stream = std::make_unique<TMemoryStream>();
  {
    TZCompressionStream deflater(*stream);
    deflater.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  return stream;
}
} // namespace

TEST_F(MeshBufferObject, ComponentsAreMadeOnFirstUse)
{
  TMeshBufferObject object;
  for (int i = 0; i < MeshBufferComponentCount; ++i)
  {
    // Asking whether a component exists must not create it; only GetComponent does.
    EXPECT_FALSE(object.ComponentAvailable(static_cast<C>(i))) << i;
    EXPECT_FALSE(object.GetIsCompressed(static_cast<C>(i))) << i;
  }
  TBufferObject& indices = object.GetComponent(C::Indices);
  EXPECT_EQ(indices.Target(), TBufferBindingTarget::ElementArray);
  EXPECT_EQ(indices.Usage(), TBufferUsage::StaticDraw);
  EXPECT_EQ(object.GetComponent(C::Normal).Target(), TBufferBindingTarget::_Array);
  EXPECT_TRUE(object.ComponentAvailable(C::Indices));
  // A second request returns the same object, so references handed out earlier stay good.
  EXPECT_EQ(&object.GetComponent(C::Indices), &indices);
}

TEST_F(MeshBufferObject, PushingFromAVertexBuffer)
{
  TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::Color0,
                          TVertexFormat::TexCoord0},
                         3);
  for (int i = 0; i < 3; ++i)
  {
    vertices.SetVertices(i, {float(i), 0, 0});
    vertices.SetNormals(i, {0, 0, float(i)});
    vertices.SetColor0(i, 0xFF000000u + static_cast<uint32_t>(i));
    vertices.SetTexCoord0(i, {float(i), 1});
  }
  TMeshBufferObject object;
  // A vertex buffer holds no indices, so asking it for them is an error rather than a no-op.
  EXPECT_EQ(MessageOf([&] { object.PushData(C::Indices, &vertices); }),
            "failed to push index data to mesh buffer object");
  // The cast selects the vertex buffer overload. A null buffer is ignored and creates no
  // component.
  object.PushData(C::All, static_cast<const TVertexBuffer*>(nullptr));
  EXPECT_FALSE(object.ComponentAvailable(C::All));

  object.PushData(C::Normal, &vertices);
  object.PushData(C::TexCoord0, &vertices);
  object.PushData(C::Color0, &vertices);
  object.PushData(C::All, &vertices);
  const std::vector<uint8_t> normals = Contents(object, C::Normal);
  // Three normals of three 4-byte floats, packed without the other vertex fields: 3 * 12 = 36.
  ASSERT_EQ(normals.size(), 36u);
  float z2;
  // The third normal starts at byte 24 and its Z lies 8 bytes further; the loop above set it to 2.
  std::memcpy(&z2, normals.data() + 24 + 8, 4);
  EXPECT_EQ(z2, 2);
  EXPECT_EQ(Contents(object, C::TexCoord0).size(), 24u);
  const std::vector<uint8_t> colours = Contents(object, C::Color0);
  ASSERT_EQ(colours.size(), 12u);
  // Byte 8 opens the third colour, 0xFF000002, whose lowest byte is stored first.
  EXPECT_EQ(colours[8], 2);
  EXPECT_EQ(Contents(object, C::All).size(), vertices.Size());
}

TEST_F(MeshBufferObject, StaticBindingOfAnEmptySelfStaticObject)
{
  TMeshBufferObject object;
  EXPECT_EQ(MessageOf([&] { object.BindStaticIndices(); }), "failed to bind indices - static buffer not assigned");
  EXPECT_EQ(MessageOf([&] { object.UnbindStaticVertices(); }),
            "failed to unbind vertices - static buffer not assigned");
  // An object may serve as its own static buffer. Binding then works even with no data and reports
  // 0 bytes, where an unassigned one raises.
  object.SetStaticBuffer(&object);
  EXPECT_EQ(object.BindStaticIndices(), 0);
  object.UnbindStaticIndices();
}

TEST_F(MeshBufferObject, ABorrowerNeverFreesTheLendersBuffers)
{
  const std::vector<uint8_t> bytes(48, 9);
  TMeshBufferObject lender;
  lender.PushData(C::All, bytes.data(), 48);
  lender.SetCompressed(C::Vertex, Deflated(bytes));
  // A borrower can let go explicitly or simply be destroyed while still borrowing; neither may
  // touch the lender's buffers or compressed data.
  for (bool clearFirst : {true, false})
  {
    auto borrower = std::make_unique<TMeshBufferObject>();
    borrower->AssignBufferObject(&lender);
    // Borrowing shares the very same buffer objects; nothing is copied.
    EXPECT_EQ(&borrower->GetComponent(C::All), &lender.GetComponent(C::All));
    if (clearFirst)
      borrower->ClearAssignedBufferObject();
    borrower.reset();
    EXPECT_EQ(Contents(lender, C::All), bytes) << clearFirst;
    EXPECT_TRUE(lender.GetIsCompressed(C::Vertex));
  }
}

TEST_F(MeshBufferObject, DecompressIsBoundedByTheExpectedSize)
{
  std::vector<uint8_t> bytes(1000);
  // Values wrap at 256, so byte 300 holds 44.
  std::iota(bytes.begin(), bytes.end(), 0);
  TMeshBufferObject object;
  object.SetCompressed(C::Vertex, Deflated(bytes));
  std::unique_ptr<TMemoryStream> inflated = object.Decompress(C::Vertex, 1000);
  // The result comes back rewound, ready to be read from its start.
  EXPECT_EQ(inflated->Position(), 0);
  ASSERT_EQ(inflated->GetSize(), 1000);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(inflated->Memory()),
                                 static_cast<const uint8_t*>(inflated->Memory()) + 1000),
            bytes);
  // Inflating leaves the compressed data in place, so it can be done again.
  EXPECT_TRUE(object.GetIsCompressed(C::Vertex));

  // One byte less than the real 1000 is enough to raise: the expected size is an upper bound, and
  // the output is not cut to fit.
  EXPECT_THROW(object.Decompress(C::Vertex, 999), EZDecompressionError);
  auto corrupt = std::make_unique<TMemoryStream>();
  const uint8_t garbage[] = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0x00};
  corrupt->Write(garbage, sizeof garbage);
  object.SetCompressed(C::Vertex, std::move(corrupt));
  EXPECT_THROW(object.Decompress(C::Vertex, 1000), EZDecompressionError);
  // A component without compressed data raises a different error from one whose data is corrupt.
  EXPECT_EQ(MessageOf([&] { object.Decompress(C::Normal, 10); }),
            "failed to decompress mesh buffer - component holds no compressed data");
}

TEST_F(MeshBufferObject, AStaticMeshDefinitionHoldsOne)
{
  TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
  TIndexBuffer indices(3);
  for (int i = 0; i < 3; ++i)
  {
    vertices.SetVertices(i, {float(i), float(i % 2), 0});
    indices.SetIndices(i, static_cast<uint32_t>(i));
  }
  TMeshDef mesh;
  mesh.SetVertices(&vertices);
  mesh.SetIndices(&indices);
  // Turned static once vertices and indices are set, the definition holds a buffer object that is
  // its own static buffer.
  mesh.SetIsStatic(true);
  TMeshBufferObject* object = mesh.BufferObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(typeid(*object), typeid(TMeshBufferObject));
  EXPECT_EQ(object->StaticBuffer(), object);
  // Three vertices of three 4-byte floats make 36 bytes.
  EXPECT_EQ(object->BindStaticVertices(), 36);
  object->UnbindStaticVertices();
  // Three indices take 6 bytes, so they are stored as 16-bit values.
  EXPECT_EQ(object->BindStaticIndices(), 6);
  object->UnbindStaticIndices();
}
