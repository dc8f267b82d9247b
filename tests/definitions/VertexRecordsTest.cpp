/*
 * Checks the value types behind vertex data: the packed bytes, hash, tolerant comparison and JSON
 * form of a vertex, the text key and hash of an index tuple, a map from a key to a list of
 * indices, and a small list container. Two helpers serve the vertex tests, one building a sample
 * vertex and one reading typed values out of raw bytes. Offsets and several hashes are written as
 * literals, so a change to the layout or the hash function shows up as a failure here.
 */
#include "lib/definitions/Karvona.DefTypes.Vertex.h"

#include "DefTestSupport.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
TVertexData SampleVertex()
{
  TVertexData v;
  v.Position = {1, 2, 3};
  v.Normal = {0, 0, 1};
  v.TexCoords = {{0.5f, 0.25f}};
  v.Colors = {{1, 0, 0, 1}};
  v.SmoothGroup = 3;
  v.Flags = {TVertexDataFlag::CalcNormals};
  return v;
}

// Copies the bytes instead of casting the pointer, because a byte buffer promises no alignment for
// T. T has to be trivially copyable.
template <class T>
T At(const uint8_t* bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}
} // namespace

TEST(TVertexData, ZeroVertexHashesOverZeroBytes)
{
  const TVertexData a = TVertexData::Create(), b = TVertexData::Create();
  EXPECT_EQ(a.GetHash(), 0xD71F022Fu);
  EXPECT_TRUE(a.Equals(b));
}

TEST(TVertexData, PackingPlacesSetsGroupAndFlags)
{
  const TVertexData v = SampleVertex();
  uint8_t packed[TVertexData::PackedSize];
  v.Pack(packed);
  // Position starts at 0, so its Z is at 8, and the normal's Z is at 12 + 8 = 20. Four vectors of
  // 12 bytes end at 48, where the first texture set begins; the first colour takes 56 to 71.
  EXPECT_EQ(At<float>(packed, 8), 3.0f);
  EXPECT_EQ(At<float>(packed, 20), 1.0f); // normal Z
  EXPECT_EQ(At<float>(packed, 48), 0.5f);
  EXPECT_EQ(At<float>(packed, 52), 0.25f);
  EXPECT_EQ(At<float>(packed, 56), 1.0f); // red
  EXPECT_EQ(At<float>(packed, 68), 1.0f); // alpha
  EXPECT_EQ(At<int32_t>(packed, 72), 3);
  EXPECT_EQ(At<uint32_t>(packed, 76), 1u);
  // The packed array starts uninitialised, so the zeros in this tail have to be written by Pack
  // itself.
  for (size_t i = 80; i < TVertexData::PackedSize; ++i)
    EXPECT_EQ(packed[i], 0) << i;
  EXPECT_EQ(v.GetHash(), 0xD73F1E78u);
}

TEST(TVertexData, HashIsExactWhileEqualityTolerates)
{
  const TVertexData base = SampleVertex();

  // These two differ in their third texture set alone, which gives equal hashes for unequal
  // vertices. A hash match therefore still needs Equals to confirm it.
  TVertexData third = base, otherThird = base;
  third.TexCoords = {{0, 0}, {0, 0}, {0.1f, 0.1f}};
  otherThird.TexCoords = {{0, 0}, {0, 0}, {0.9f, 0.9f}};
  EXPECT_EQ(third.GetHash(), otherThird.GetHash()) << "sets beyond the second do not enter the hash";
  EXPECT_FALSE(third.Equals(otherThird));

  TVertexData near = base;
  // The step of 5e-5 is within the tolerance of Equals but changes the stored float, so the hash
  // changes too. Vertices that compare equal can thus have different hashes, and a lookup by hash
  // does not find near matches.
  near.Position.X += 5e-5f;
  EXPECT_TRUE(near.Equals(base));
  EXPECT_NE(near.GetHash(), base.GetHash());

  struct TCase
  {
    const char* Name;
    void (*Change)(TVertexData&);
  };
  // Each entry changes one thing on a fresh copy of the base, so a failure names the field that
  // Equals overlooked. The coordinate, colour and tangent steps are about 1e-4 to 2e-4, above the
  // 5e-5 accepted for the position.
  const TCase differences[] = {
    {"smooth group", [](TVertexData& v) { v.SmoothGroup = 4; }},
    {"flags", [](TVertexData& v) { v.Flags.Include(TVertexDataFlag::CalcTangents); }},
    {"texture set count", [](TVertexData& v) { v.TexCoords.push_back({}); }},
    {"texture coordinate", [](TVertexData& v) { v.TexCoords[0].X = 0.5001f; }},
    {"colour count", [](TVertexData& v) { v.Colors.clear(); }},
    {"colour", [](TVertexData& v) { v.Colors[0].G = 1e-4f; }},
    {"tangent", [](TVertexData& v) { v.Tangent.Y = 2e-4f; }},
  };
  for (const TCase& c : differences)
  {
    TVertexData changed = base;
    c.Change(changed);
    EXPECT_FALSE(changed.Equals(base)) << c.Name;
  }
}

TEST(TVertexData, JSONRoundTripKeepsFlagsOutOfIt)
{
  TVertexData written = SampleVertex();
  written.Colors.push_back({0.25f, 0.5f, 0.75f, 0.5f});
  const auto json = written.ToJSON();
  EXPECT_EQ(json->ToJSON(), R"({"Position":"1.0000000 2.0000000 3.0000000","Normal":"0.0000000 0.0000000 1.0000000",)"
                            R"("Binormal":"0.0000000 0.0000000 0.0000000","Tangent":"0.0000000 0.0000000 0.0000000",)"
                            R"("TexCoords":["0.5000000 0.2500000"],)"
                            R"("Colors":["1.0000 0.0000 0.0000 1.0000","0.2500 0.5000 0.7500 0.5000"],"SmoothGroup":3})");

  TVertexData read;
  // The reader starts with a flag the written vertex lacks, so finding it unchanged shows that
  // FromJSON leaves Flags alone. Equals compares flags, which is why they are copied over before
  // the round trip is judged.
  read.Flags = {TVertexDataFlag::CalcTexCoords};
  read.FromJSON(*json);
  EXPECT_EQ(read.Flags, TVertexDataFlags{TVertexDataFlag::CalcTexCoords});
  read.Flags = written.Flags;
  EXPECT_TRUE(read.Equals(written));

  TVertexData bare;
  bare.Position = {1, 1, 1};
  const auto bareJson = bare.ToJSON();
  EXPECT_EQ(bareJson->GetValue("TexCoords"), nullptr);
  EXPECT_EQ(bareJson->GetValue("Colors"), nullptr);
  // The reader still holds the texture set and colours of the first load, so this shows that
  // absent arrays empty the lists instead of keeping old entries.
  read.FromJSON(*bareJson);
  EXPECT_TRUE(read.TexCoords.empty());
  EXPECT_TRUE(read.Colors.empty());
}

TEST(TVertexData, FromJSONFailures)
{
  const std::string full = R"("Position":"0 0 0","Normal":"0 0 0","Binormal":"0 0 0","Tangent":"0 0 0")";
  struct TCase
  {
    std::string Json;
    const char* Message;
  };
  // The fields are checked in a fixed order, and each of the first five texts stops one field
  // later than the one before, so the message names the first field missing. In the last case the
  // group is present, but as a string instead of a number.
  const TCase cases[] = {
    {R"({"Normal":"0 0 0"})", "failed to load vertexdata from json - position not found"},
    {R"({"Position":"0 0 0"})", "failed to load vertexdata from json - normal not found"},
    {R"({"Position":"0 0 0","Normal":"0 0 0"})", "failed to load vertexdata from json - binormal not found"},
    {R"({"Position":"0 0 0","Normal":"0 0 0","Binormal":"0 0 0"})",
     "failed to load vertexdata from json - tangent not found"},
    {"{" + full + "}", "failed to load vertexdata from json - smoothgroup not found"},
    {"{" + full + R"(,"SmoothGroup":"3"})", "failed to load vertexdata from json - smoothgroup contains invalid value"},
  };
  for (const TCase& c : cases)
  {
    TVertexData v;
    EXPECT_EQ(MessageOf([&] { v.FromJSON(*ParseObject(c.Json)); }), c.Message) << c.Json;
  }

  TVertexData v;
  // A fractional group is rounded, 3.6 to 4, and TexCoords that is no array does not make the load
  // fail.
  v.FromJSON(*ParseObject("{" + full + R"(,"SmoothGroup":3.6,"TexCoords":"x"})"));
  EXPECT_EQ(v.SmoothGroup, 4);
}

TEST(TVertexID, KeyTextAndHash)
{
  TVertexID id;
  id.Position = 4;
  id.Normal = 2;
  id.Binormal = -1;
  id.Tangent = -1;
  id.Textures.Count = 2;
  id.Textures.Indices[0] = 7;
  id.Textures.Indices[1] = 8;
  // The key lists position, normal, binormal, tangent and smooth group, then the texture indices
  // and after them the colour indices, each number closed by a semicolon. The counts themselves
  // are not written.
  EXPECT_EQ(id.KeyText(), "4;2;-1;-1;0;7;8;");
  EXPECT_EQ(id.GetHash(), 0xC87DD4F4FD7DF7F4ull);
  EXPECT_EQ(TVertexID::HashText("4;2;-1;-1;0;7;8;"), 0xC87DD4F4FD7DF7F4ull);

  id.Textures.Count = 0;
  id.SmoothGroup = 12;
  // The indices 7 and 8 are still in the array; the count of 0 alone keeps them out of the key.
  EXPECT_EQ(id.KeyText(), "4;2;-1;-1;12;");
  id.Colors.Count = 1;
  id.Colors.Indices[0] = 3;
  EXPECT_EQ(id.KeyText(), "4;2;-1;-1;12;3;");
  EXPECT_EQ(id.GetHash(), TVertexID::HashText(id.KeyText()));

  // Letter case does not affect the hash.
  EXPECT_EQ(TVertexID::HashText("AbZ"), TVertexID::HashText("abz"));
}

TEST(TVertexID, CountsBeyondTheArraysStayInside)
{
  TVertexID id;
  id.Textures.Count = 100;
  id.Textures.Indices.fill(1);
  id.Colors.Count = 5;
  id.Colors.Indices.fill(2);
  // A count of 100 is cut to the 32 texture slots and a count of 5 to the 4 colour slots, so the
  // key never reads past either array.
  std::string expected = "0;0;0;0;0;";
  for (int i = 0; i < 32; ++i)
    expected += "1;";
  expected += "2;2;2;2;";
  EXPECT_EQ(id.KeyText(), expected);
  EXPECT_EQ(id.GetHash(), TVertexID::HashText(expected));
}

TEST(TVertexIndexMap, AddIndexKeepsInsertionOrderWithoutDuplicates)
{
  TVertexIndexMap map;
  map.AddIndex(5, 9);
  map.AddIndex(5, 9);
  map.AddIndex(1, 0);
  map.AddIndex(5, 2);
  std::vector<uint32_t> list;
  ASSERT_TRUE(map.TryGetValue(5, list));
  EXPECT_EQ(list, (std::vector<uint32_t>{9, 2}));
  // AddIndex appends to an existing key, whereas Add refuses a key that is already present.
  EXPECT_THROW(map.Add(5, {}), EListError);

  TVertexIndexMap copy;
  copy.AddIndex(7, 7);
  // Assign replaces the content, so key 7 is gone, and the keys keep their insertion order 5, 1
  // rather than being sorted. Assigning null empties the map.
  copy.Assign(&map);
  std::vector<uint32_t> keys(copy.Keys().begin(), copy.Keys().end());
  EXPECT_EQ(keys, (std::vector<uint32_t>{5, 1}));
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
}

TEST(TInlineList, KeepsValuesAcrossCopiesMovesAndGrowth)
{
  using TList = TInlineList<TPointF, 2>;
  // The counts lie below, at and above the list's template argument of 2, so copies and moves run
  // with different amounts of storage.
  for (size_t count : {0u, 1u, 2u, 3u, 9u})
  {
    TList list;
    for (size_t i = 0; i < count; ++i)
      list.push_back(TPointF(static_cast<float>(i), 1));
    ASSERT_EQ(list.size(), count);
    const TList copy = list;
    TList moved = std::move(list);
    EXPECT_TRUE(moved == copy) << count;
    EXPECT_TRUE(list.empty()) << count;
    list = copy; // a moved-from list is usable again
    list.resize(count + 2);
    EXPECT_EQ(list[count + 1], TPointF(0, 0)) << count;
    list = moved;
    EXPECT_TRUE(list == copy) << count;
    for (size_t i = 0; i < count; ++i)
      EXPECT_EQ(moved[i], TPointF(static_cast<float>(i), 1)) << count;
  }
  TList self = {{1, 2}, {3, 4}, {5, 6}};
  // The argument refers to an element of the list that is growing. It must be copied before the
  // old storage is given up, or the new last element would be read from released memory.
  self.push_back(self[0]);
  const std::vector<TPointF> expected = {{1, 2}, {3, 4}, {5, 6}, {1, 2}};
  EXPECT_TRUE(self == TList(expected));
}
