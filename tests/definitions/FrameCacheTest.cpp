// The data side of the animation frame cache: frame buffers per mesh, the
// buffering states, storing frames by caching flags, and the attribute
// extraction and zlib packing of frames.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Cache.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/definitions/DefTestSupport.h"
#include "tests/definitions/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Takes 72 bytes per vertex: 12 each for position, normal, binormal and tangent, 16 for the float
// colour and 8 for the texture coordinates.
const TVertexFormats EngineFormat = {TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                     TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};

std::vector<uint8_t> BytesOf(const void* data, int64_t size)
{
  const auto* bytes = static_cast<const uint8_t*>(data);
  return {bytes, bytes + size};
}

std::vector<uint8_t> BytesOf(TMemoryStream& stream)
{
  return BytesOf(stream.Memory(), stream.GetSize());
}

// Gathers the positions one by one, because in the vertex buffer they lie between the other
// attributes and can't be copied as one block.
std::vector<uint8_t> PositionBytes(const TVertexBuffer& vertices)
{
  std::vector<uint8_t> bytes;
  for (int i = 0; i < vertices.Length(); ++i)
  {
    const TPoint3D p = vertices.Vertices(i);
    const auto* raw = reinterpret_cast<const uint8_t*>(&p);
    // Relies on TPoint3D starting with its three floats, 12 bytes in all.
    bytes.insert(bytes.end(), raw, raw + 12);
  }
  return bytes;
}

// Engine vertices with distinct positions, normals and colours.
void FillEngineVertices(TVertexBuffer& vertices)
{
  for (int i = 0; i < vertices.Length(); ++i)
  {
    // Every vertex gets its own values: vertex 2 sits at (2, 2.5, -2) with blue 0.5, so a mixed-up
    // stride or attribute shows in the bytes.
    const float f = static_cast<float>(i);
    vertices.SetVertices(i, {f, f + 0.5f, -f});
    vertices.SetNormals(i, {0, 0, 1});
    vertices.SetColorF0(i, {1, 0, f / 4, 1});
  }
}

// A model with mesh "body" (engine format, three vertices) holding mesh
// "sub", and a plain node holding mesh "deep"; an animation of one second at
// two frames per second.
struct TCachedModel
{
  // Has to stay the first member: it is then built before the model and destroyed after it, and
  // cached frames are buffer objects that need it until the end.
  TFakeMeshBuffers Fake;
  TModelDef Model;
  // This pointer and the three mesh pointers below refer to objects inside Model and are valid
  // only as long as it lives.
  TAnimationDef* Animation;
  TMeshDef* Body;
  TMeshDef* Sub;
  TMeshDef* Deep;

  TCachedModel()
  {
    Model.FromJSON(*ParseObject(R"({"Id": "M", "Children": [
        {"Type": "Karvona.DefTypes.TMeshDef", "Id": "body",
         "Children": [{"Type": "Karvona.DefTypes.TMeshDef", "Id": "sub"}]},
        {"Type": "Karvona.DefTypes.TTransformDef", "Id": "node",
         "Children": [{"Type": "Karvona.DefTypes.TMeshDef", "Id": "deep"}]}],
      "Animations": [{"Id": "walk", "Stages": [{"Id": "s1", "Interpolators": [
        {"Type": "TPoint3DInterpolatorDef", "Path": "Position.Point", "Duration": 1}]}]}]})"));
    Body = dynamic_cast<TMeshDef*>(Model.FindChildById("body", true));
    Sub = dynamic_cast<TMeshDef*>(Model.FindChildById("sub", true));
    Deep = dynamic_cast<TMeshDef*>(Model.FindChildById("deep", true));
    FillMesh(*Body, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, EngineFormat);
    // Replaces the positions set by FillMesh, so the cases compare against these values.
    FillEngineVertices(*Body->GetVertexSource());
    Animation = Model.FindAnimationById("walk");
    // One second at two frames per second gives two frames, the fewest that let the test see a
    // state between the first and the last stored frame.
    Animation->SetFrameRate(2);
  }
};
} // namespace

TEST(TAnimationDef, FrameCacheRunsThroughItsStates)
{
  TCachedModel cached;
  TAnimationDef& animation = *cached.Animation;
  EXPECT_EQ(animation.BufferingState(), TAnimationBufferingState::None);
  EXPECT_FALSE(animation.IsCached());
  EXPECT_EQ(animation.FrameCount(), 2);

  animation.InitializeCaching(&cached.Model);
  EXPECT_EQ(animation.BufferingState(), TAnimationBufferingState::Started);
  ASSERT_NE(animation.Buffers(), nullptr);
  // One buffer each for "body" and "sub". "deep" gets none, since it hangs below a plain node and
  // not below a mesh.
  EXPECT_EQ(animation.Buffers()->Count(), 2);
  EXPECT_FALSE(animation.Buffers()->ContainsKey(cached.Deep));
  EXPECT_TRUE(cached.Body->IsStatic());
  // The body already has a buffer from the call for the whole model, and a second entry for it is
  // refused.
  EXPECT_THROW(animation.InitializeCaching(cached.Body), EListError);

  TAnimationBuffer* buffer = animation.StartCaching(cached.Body);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Frames().size(), 2u);
  // Each frame starts out sharing the mesh's own buffer object as its static buffer.
  EXPECT_EQ(buffer->Frames()[0]->StaticBuffer(), cached.Body->BufferObject());
  // The model has no buffer of its own, so there is nothing to start.
  EXPECT_EQ(animation.StartCaching(&cached.Model), nullptr);

  const TVertexBuffer& vertices = *cached.Body->GetVertexSource();
  const TIndexBuffer& indices = *cached.Body->GetIndexSource();
  animation.CacheFrame(buffer, &vertices, &indices, {TAnimationCachingFlag::VertexPosition});
  EXPECT_EQ(animation.BufferingState(), TAnimationBufferingState::Caching);
  animation.CacheFrame(buffer, &vertices, &indices, {TAnimationCachingFlag::VertexPosition});
  // Two frames for the body are enough to reach this state, although nothing was stored for "sub".
  EXPECT_EQ(animation.BufferingState(), TAnimationBufferingState::Cached);
  EXPECT_EQ(buffer->BufferedFrames(), 2);
  animation.StopCaching(buffer);
  EXPECT_TRUE(buffer->IsBuffered());
  // Frames are all stored by now but are handed out only after FinalizeCaching.
  EXPECT_EQ(animation.GetNextCacheFrame(cached.Body, 0), nullptr);

  animation.FinalizeCaching();
  EXPECT_EQ(animation.BufferingState(), TAnimationBufferingState::Ready);
  // Once ready, the cache can't be started again this way.
  EXPECT_EQ(animation.StartCaching(cached.Body), nullptr);
  EXPECT_EQ(animation.GetNextCacheFrame(cached.Body, 1), buffer->Frames()[1].get());
  // An index outside 0 to 1 falls back to the first frame, below the range as well as above it.
  EXPECT_EQ(animation.GetNextCacheFrame(cached.Body, -1), buffer->Frames()[0].get());
  EXPECT_EQ(animation.GetNextCacheFrame(cached.Body, 2), buffer->Frames()[0].get());
  EXPECT_EQ(animation.GetNextCacheFrame(cached.Deep, 0), nullptr);

  // A pushed position frame holds 12 bytes per vertex.
  auto* frame = dynamic_cast<TFakeMeshBuffers::TObject*>(buffer->Frames()[1].get());
  EXPECT_EQ(frame->Data[TMeshBufferComponent::Vertex], PositionBytes(vertices));
}

TEST(TAnimationDef, CachingFlagsChooseWhatAFrameKeeps)
{
  // Only VertexPosition narrows a frame to positions; no flags at all means the same as
  // AllAttributes. Compressed changes how the data is kept and not which data it is.
  const struct
  {
    TAnimationCachingFlags Flags;
    TMeshBufferComponent Component;
    bool Compressed;
    bool PositionsOnly;
  } cases[] = {
    {{TAnimationCachingFlag::VertexPosition}, TMeshBufferComponent::Vertex, false, true},
    {{}, TMeshBufferComponent::All, false, false},
    {{TAnimationCachingFlag::AllAttributes}, TMeshBufferComponent::All, false, false},
    {{TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition}, TMeshBufferComponent::Vertex, true,
     true},
    {{TAnimationCachingFlag::Compressed}, TMeshBufferComponent::All, true, false},
  };
  for (const auto& c : cases)
  {
    // A new model for each case, because caching for a mesh can be initialized only once.
    TCachedModel cached;
    cached.Animation->InitializeCaching(cached.Body);
    TAnimationBuffer* buffer = cached.Animation->StartCaching(cached.Body);
    const TVertexBuffer& vertices = *cached.Body->GetVertexSource();
    cached.Animation->CacheFrame(buffer, &vertices, cached.Body->GetIndexSource(), c.Flags);
    auto* frame = dynamic_cast<TFakeMeshBuffers::TObject*>(buffer->Frames()[0].get());
    // With three vertices, a position frame has 3 * 12 = 36 bytes and a full one 3 * 72 = 216.
    const std::vector<uint8_t> expected =
      c.PositionsOnly ? PositionBytes(vertices) : BytesOf(vertices.Buffer(), static_cast<int64_t>(vertices.Size()));
    const auto label = ::testing::Message() << static_cast<int>(c.Component) << " " << c.Compressed;
    if (c.Compressed)
    {
      // A compressed frame must not also push its plain bytes.
      EXPECT_TRUE(frame->Data.empty()) << label;
      // The unpacked size isn't taken from the stream; the caller has to supply it.
      std::unique_ptr<TMemoryStream> inflated =
        frame->Decompress(c.Component, static_cast<int64_t>(expected.size()));
      ASSERT_NE(inflated, nullptr) << label;
      EXPECT_EQ(BytesOf(*inflated), expected) << label;
    }
    else
    {
      EXPECT_EQ(frame->Data[c.Component], expected) << label;
      EXPECT_EQ(frame->GetCompressed(c.Component), nullptr) << label;
    }
  }
  // Without vertices the frame stays empty and uncounted.
  TCachedModel cached;
  cached.Animation->InitializeCaching(cached.Body);
  TAnimationBuffer* buffer = cached.Animation->StartCaching(cached.Body);
  cached.Animation->CacheFrame(buffer, nullptr, cached.Body->GetIndexSource(), {});
  EXPECT_EQ(buffer->BufferedFrames(), 0);
}

TEST(TAnimationFrameCompression, CompressesWithZlibAtTheHighestLevel)
{
  // The pattern repeats after 251 bytes, so it packs well yet still shows a shift or a lost byte.
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  std::unique_ptr<TMemoryStream> packed = TAnimationFrameCompression::Compress(bytes.data(), 5000);
  const std::vector<uint8_t> packedBytes = BytesOf(*packed);
  ASSERT_GE(packedBytes.size(), 2u);
  // The two-byte zlib header: 0x78 stands for deflate with a 32 KB window, and 0xDA marks the
  // highest compression level.
  EXPECT_EQ(packedBytes[0], 0x78);
  EXPECT_EQ(packedBytes[1], 0xDA);
  // Compress leaves the stream at its end, so a reader has to seek to the start first, as is done
  // before each unpacking below. Decompress, in contrast, returns its stream at 0.
  EXPECT_EQ(packed->Position(), packed->GetSize());

  packed->Seek(0, TSeekOrigin::soBeginning);
  std::unique_ptr<TMemoryStream> unpacked = TAnimationFrameCompression::Decompress(*packed, 5000);
  EXPECT_EQ(unpacked->Position(), 0);
  EXPECT_EQ(BytesOf(*unpacked), bytes);

  packed->Seek(0, TSeekOrigin::soBeginning);
  // The size has to match exactly; one byte too few is an error and not a shortened result.
  EXPECT_THROW(TAnimationFrameCompression::Decompress(*packed, 4999), EZDecompressionError);
  TMemoryStream cut;
  cut.WriteBuffer(packedBytes.data(), static_cast<int64_t>(packedBytes.size() / 2));
  cut.Seek(0, TSeekOrigin::soBeginning);
  // Input that ends early throws as well, so no partly filled frame is returned.
  EXPECT_THROW(TAnimationFrameCompression::Decompress(cut, 5000), EZDecompressionError);
}

TEST(TAnimationFrameCompression, SourceStreamsTakeOneAttribute)
{
  TVertexBuffer vertices(EngineFormat, 3);
  ASSERT_EQ(vertices.VertexSize(), 72u);
  FillEngineVertices(vertices);

  std::unique_ptr<TMemoryStream> positions =
    TAnimationFrameCompression::GetSourceStream(TVertexFormat::Vertex, vertices);
  EXPECT_EQ(positions->Position(), 0);
  EXPECT_EQ(BytesOf(*positions), PositionBytes(vertices));

  std::unique_ptr<TMemoryStream> colors =
    TAnimationFrameCompression::GetSourceStream(TVertexFormat::ColorF0, vertices);
  // The float colours are reduced to packed 32-bit ones, 3 * 4 bytes in place of 3 * 16.
  ASSERT_EQ(colors->GetSize(), 12);
  uint32_t argb[3];
  std::memcpy(argb, colors->Memory(), 12);
  // Vertex 0 is opaque red: alpha and red are FF, green and blue are 0.
  EXPECT_EQ(argb[0], 0xFFFF0000u);
  EXPECT_EQ(argb[2], vertices.Color0(2));

  // A buffer of the attribute's size is copied whole, whatever it holds.
  TVertexBuffer twelve({TVertexFormat::Vertex}, 2);
  twelve.SetVertices(0, {1, 2, 3});
  twelve.SetVertices(1, {4, 5, 6});
  // The buffer's vertex size is 12, the same as a normal's, so its 24 bytes of positions are
  // returned although normals were asked for.
  std::unique_ptr<TMemoryStream> normals =
    TAnimationFrameCompression::GetSourceStream(TVertexFormat::Normal, twelve);
  EXPECT_EQ(BytesOf(*normals), BytesOf(twelve.Buffer(), 24));

  // A packed buffer object pushes the one attribute.
  TFakeMeshBuffers fake;
  // The fake has to exist before this call, which then creates one of its objects; the reference
  // cast below depends on that.
  std::unique_ptr<TMeshBufferObject> object = CreateMeshBufferObject();
  object->PushData(TMeshBufferComponent::Normal, &vertices);
  object->PushData(TMeshBufferComponent::TexCoord0, &vertices);
  auto& data = dynamic_cast<TFakeMeshBuffers::TObject&>(*object).Data;
  // Three normals of 12 bytes each; the texture coordinates below take 8 bytes each.
  EXPECT_EQ(data[TMeshBufferComponent::Normal].size(), 36u);
  EXPECT_EQ(data[TMeshBufferComponent::TexCoord0].size(), 24u);
}
