/*
 * Saves and loads vertices as JSON, packs and hashes them, builds keys from vertex index sets, and
 * maps 32-bit keys to index lists. Vertex fields travel through JSON as text made by the Utils
 * conversions, and are hashed as one zero-filled byte record. A TVertexID is hashed by streaming
 * the characters of its key text, without building that text. The map keeps its pairs in insertion
 * order in FPairs and finds them through FSlots, an open-addressed table of pair positions plus
 * one, so the two must change together.
 */
#include "lib/definitions/Karvona.DefTypes.Vertex.h"

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/definitions/Karvona.DefTypes.Crc32.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

namespace
{
// key is what gets looked up; name only appears in the error message.
const TJSONValue& RequiredValue(const TJSONObject& value, std::string_view key, const char* name)
{
  const TJSONValue* found = value.GetValue(key);
  if (found == nullptr)
    throw Exception(std::string("failed to load vertexdata from json - ") + name + " not found");
  return *found;
}

// The key text's characters are fed one at a time, so the hash needs no
// text buffer.
class TKeyHasher
{
public:
  void Add(char c)
  {
    // Going through unsigned char stops bytes from 0x80 up from sign-extending over the upper
    // bits. Setting 0x20 folds A-Z to lower case, so HashText ignores the case of these letters.
    uint64_t unit = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z')
      unit |= 0x20;
    FHash ^= unit;
    FHash = (FHash >> 27) | (FHash << 5);
  }
  void AddNumber(int32_t n)
  {
    // The longest value, -2147483648, takes 11 characters. to_chars writes no terminating null,
    // hence the loop up to end.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (const char* p = digits; p != end; ++p)
      Add(*p);
    // Keeps neighbouring numbers apart: 1 and 23 feed "1;23;", 12 and 3 feed "12;3;".
    Add(';');
  }
  uint64_t Hash() const { return FHash; }

private:
  uint64_t FHash = 0;
};

// The used indices of a TVertexID part, never more than the array holds.
template <size_t N>
std::span<const int32_t> UsedIndices(int8_t count, const std::array<int32_t, N>& indices)
{
  // The sign is tested before the cast, since -1 as size_t would be huge and select all N indices.
  const size_t used = count <= 0 ? 0 : std::min(static_cast<size_t>(count), N);
  return {indices.data(), used};
}

// The one place that fixes the order of the key's numbers. KeyText and GetHash both run it, so
// HashText(KeyText()) equals GetHash() as long as both sinks write a number the same way, ";"
// included.
template <class TSink>
void FeedKey(const TVertexID& id, TSink& sink)
{
  for (int32_t n : {id.Position, id.Normal, id.Binormal, id.Tangent, id.SmoothGroup})
    sink.AddNumber(n);
  for (int32_t n : UsedIndices(id.Textures.Count, id.Textures.Indices))
    sink.AddNumber(n);
  for (int32_t n : UsedIndices(id.Colors.Count, id.Colors.Indices))
    sink.AddNumber(n);
}

class TKeyText
{
public:
  void AddNumber(int32_t n)
  {
    Text += std::to_string(n);
    Text += ';';
  }
  std::string Text;
};
} // namespace

// Empty TexCoords and Colors are left out, which FromJSON reads back as empty lists. Flags is not
// part of the JSON, and FromJSON leaves it untouched.
std::unique_ptr<TJSONObject> TVertexData::ToJSON() const
{
  auto json = std::make_unique<TJSONObject>();
  json->AddPair("Position", Point3DToStr(Position, ' '));
  json->AddPair("Normal", Point3DToStr(Normal, ' '));
  json->AddPair("Binormal", Point3DToStr(Binormal, ' '));
  json->AddPair("Tangent", Point3DToStr(Tangent, ' '));
  if (!TexCoords.empty())
  {
    auto array = std::make_unique<TJSONArray>();
    for (const TPointF& t : TexCoords)
      array->Add(PointFToStr(t, ' '));
    json->AddPair("TexCoords", std::move(array));
  }
  if (!Colors.empty())
  {
    auto array = std::make_unique<TJSONArray>();
    for (const TAlphaColorF& c : Colors)
      array->Add(AlphaColorFToStr(c, true, ' '));
    json->AddPair("Colors", std::move(array));
  }
  json->AddPair("SmoothGroup", SmoothGroup);
  return json;
}

void TVertexData::FromJSON(const TJSONObject& value)
{
  // Each field is assigned as soon as it is read, so an exception further down leaves the earlier
  // ones already replaced.
  Position = StrToPoint3D(RequiredValue(value, "Position", "position").Value());
  Normal = StrToPoint3D(RequiredValue(value, "Normal", "normal").Value());
  Binormal = StrToPoint3D(RequiredValue(value, "Binormal", "binormal").Value());
  Tangent = StrToPoint3D(RequiredValue(value, "Tangent", "tangent").Value());

  TexCoords.clear();
  if (const auto* array = value.GetValue<TJSONArray>("TexCoords"))
    for (const TJSONChild& element : *array)
      TexCoords.push_back(StrToPointF(element->Value()));
  Colors.clear();
  if (const auto* array = value.GetValue<TJSONArray>("Colors"))
    for (const TJSONChild& element : *array)
      Colors.push_back(StrToAlphaColorF(element->Value()));

  const TJSONValue& smoothGroup = RequiredValue(value, "SmoothGroup", "smoothgroup");
  // Only a JSON number is accepted; a string such as "3" raises the error below.
  const auto* number = smoothGroup.TryAs<TJSONNumber>();
  if (number == nullptr)
    throw Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
  SmoothGroup = JSONNumberToInt(*number);
}

void TVertexData::Pack(uint8_t (&packed)[PackedSize]) const
{
  std::memset(packed, 0, PackedSize);
  PackInto(packed);
}

// Expects packed to be zeroed by the caller, because bytes behind the last field used are not
// written.
void TVertexData::PackInto(uint8_t* packed) const
{
  // Fixed-size copies only, so the packing stays a handful of moves.
  std::memcpy(packed, &Position, 12);
  std::memcpy(packed + 12, &Normal, 12);
  std::memcpy(packed + 24, &Binormal, 12);
  std::memcpy(packed + 36, &Tangent, 12);
  uint8_t* p = packed + 48;
  // p advances only for entries present, so what follows moves up: with one texture coordinate and
  // no colour, SmoothGroup sits at offset 56, with two of each at 96.
  for (size_t i = 0; i < TexCoords.size() && i < 2; ++i, p += 8)
    std::memcpy(p, &TexCoords[i], 8);
  for (size_t i = 0; i < Colors.size() && i < 2; ++i, p += 16)
    std::memcpy(p, &Colors[i], 16);
  std::memcpy(p, &SmoothGroup, 4);
  const uint32_t flags = Flags.Value();
  std::memcpy(p + 4, &flags, 4);
}

uint64_t TVertexData::GetHash() const
{
  // Eight zero bytes ahead of the record make it whole 16-byte blocks.
  constexpr size_t lead = 8;
  static_assert((lead + PackedSize) % 16 == 0);
  alignas(16) uint8_t buffer[lead + PackedSize] = {};
  PackInto(buffer + lead);
  return Crc32OfZeroLed(buffer, lead, PackedSize);
}

bool TVertexData::Equals(const TVertexData& v) const
{
  if (!(Position == v.Position && Normal == v.Normal && Binormal == v.Binormal && Tangent == v.Tangent))
    return false;
  if (SmoothGroup != v.SmoothGroup || Flags != v.Flags)
    return false;
  // Compares the whole lists, while PackInto stops after two entries; vertices differing only in a
  // third entry share a hash and are told apart here.
  return TexCoords == v.TexCoords && Colors == v.Colors;
}

std::string TVertexID::KeyText() const
{
  TKeyText sink;
  FeedKey(*this, sink);
  return sink.Text;
}

uint64_t TVertexID::GetHash() const
{
  TKeyHasher sink;
  FeedKey(*this, sink);
  return sink.Hash();
}

uint64_t TVertexID::HashText(std::string_view text)
{
  TKeyHasher hasher;
  for (char c : text)
    hasher.Add(c);
  return hasher.Hash();
}

namespace
{

// Fibonacci hashing: position indices are dense, so their products spread
// over the high bits.
size_t HomeSlotOf(uint32_t key, size_t mask)
{
  // The mask works as a remainder only because the table size is a power of two. With 16 slots,
  // key 1 starts at slot 9 and key 2 at slot 2.
  return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

int64_t TVertexIndexMap::Find(uint32_t key) const
{
  if (FSlots.empty())
    return -1;
  const size_t mask = FSlots.size() - 1;
  // Probes onward, wrapping at the end, until the key or a free slot turns up. It terminates
  // because the table is kept at most half full.
  for (size_t slot = HomeSlotOf(key, mask);; slot = (slot + 1) & mask)
  {
    const uint32_t entry = FSlots[slot];
    if (entry == 0)
      return -1;
    if (FPairs[entry - 1].Key == key)
      return entry - 1;
  }
}

// Rebuilds FSlots from FPairs with the smallest power of two, at least 16, that is no less than
// twice count: 9 gives 32. count must not be below the number of pairs, or the table could fill
// up.
void TVertexIndexMap::Rehash(size_t count)
{
  size_t size = 16;
  while (size < count * 2)
    size *= 2;
  FSlots.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < FPairs.size(); ++i)
  {
    size_t slot = HomeSlotOf(FPairs[i].Key, mask);
    while (FSlots[slot] != 0)
      slot = (slot + 1) & mask;
    FSlots[slot] = static_cast<uint32_t>(i + 1);
  }
}

void TVertexIndexMap::Reserve(size_t count)
{
  FPairs.reserve(count);
  if (FSlots.size() < count * 2)
    Rehash(count);
}

void TVertexIndexMap::Append(uint32_t key, std::vector<uint32_t>&& value)
{
  // Must run before push_back; otherwise Rehash would already enter the new pair and the code
  // below would enter it again. 16 slots take eight pairs, and the ninth doubles them to 32. The
  // key must be absent, which callers check with Find first.
  if ((FPairs.size() + 1) * 2 > FSlots.size())
    Rehash(std::max<size_t>(FPairs.size() + 1, FSlots.size()));
  FPairs.push_back(TPair{key, std::move(value)});
  const size_t mask = FSlots.size() - 1;
  size_t slot = HomeSlotOf(key, mask);
  while (FSlots[slot] != 0)
    slot = (slot + 1) & mask;
  // After push_back the size equals the new pair's position plus one, the form Find expects; 0
  // stays reserved for a free slot.
  FSlots[slot] = static_cast<uint32_t>(FPairs.size());
}

void TVertexIndexMap::Add(uint32_t key, std::vector<uint32_t> value)
{
  if (Find(key) >= 0)
    throw EListError("Duplicates not allowed");
  Append(key, std::move(value));
}

void TVertexIndexMap::AddOrSetValue(uint32_t key, std::vector<uint32_t> value)
{
  if (const int64_t found = Find(key); found >= 0)
    FPairs[static_cast<size_t>(found)].Value = std::move(value);
  else
    Append(key, std::move(value));
}

bool TVertexIndexMap::TryGetValue(uint32_t key, std::vector<uint32_t>& value) const
{
  const std::vector<uint32_t>* found = FindValue(key);
  if (!found)
    return false;
  value = *found;
  return true;
}

// The pointer leads into FPairs, so adding or removing pairs can invalidate it.
std::vector<uint32_t>* TVertexIndexMap::FindValue(uint32_t key)
{
  const int64_t found = Find(key);
  return found < 0 ? nullptr : &FPairs[static_cast<size_t>(found)].Value;
}

const std::vector<uint32_t>* TVertexIndexMap::FindValue(uint32_t key) const
{
  const int64_t found = Find(key);
  return found < 0 ? nullptr : &FPairs[static_cast<size_t>(found)].Value;
}

std::vector<uint32_t>& TVertexIndexMap::Items(uint32_t key)
{
  if (std::vector<uint32_t>* found = FindValue(key))
    return *found;
  throw EListError("Item not found");
}

const std::vector<uint32_t>& TVertexIndexMap::Items(uint32_t key) const
{
  if (const std::vector<uint32_t>* found = FindValue(key))
    return *found;
  throw EListError("Item not found");
}

void TVertexIndexMap::Remove(uint32_t key)
{
  const int64_t found = Find(key);
  if (found < 0)
    return;
  FPairs.erase(FPairs.begin() + found);
  // Erasing moves every later pair down by one, which makes their slot numbers stale, so the whole
  // table is rebuilt. Each removal therefore costs time in proportion to the map's size.
  Rehash(FPairs.size());
}

void TVertexIndexMap::Clear()
{
  FPairs.clear();
  // With no slots Find returns -1 at once, and the next Append builds a new table.
  FSlots.clear();
}

void TVertexIndexMap::AddIndex(uint32_t original, uint32_t current)
{
  std::vector<uint32_t>* found = FindValue(original);
  if (!found)
  {
    // Room for the four vertices a position of a faceted mesh has, in the
    // allocator's smallest block anyway, so such a list never regrows.
    std::vector<uint32_t> list;
    list.reserve(4);
    list.push_back(current);
    Append(original, std::move(list));
    return;
  }
  std::vector<uint32_t>& list = *found;
  // A linear search keeps the list free of duplicates and in order of first arrival.
  if (std::find(list.begin(), list.end(), current) == list.end())
    list.push_back(current);
}

void TVertexIndexMap::Assign(const TVertexIndexMap* map)
{
  // Without this test, Clear would empty the source before it is copied. A null map just leaves
  // this one empty.
  if (map == this)
    return;
  Clear();
  if (map != nullptr)
    *this = *map;
}
