// The geometry step: every <geometry> of the first <library_geometries>
// becomes a TDAEMesh of the model. Each corner of a primitive element gives
// an index tuple; the vertex cache turns the tuples into de-duplicated
// vertices and triangles. Every count, stride and index taken from the
// document is checked before use.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Data.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Geometry.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Mesh.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.PTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Param.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Polygon.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Tri.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace
{

// Turns the <mesh> of a <geometry> into a TDAEMesh through a reader made for that one geometry.
// Read collects the sources and the inputs of <vertices>, then hands the primitive elements of one
// kind to ReadPolygons, ReadTriangles or ReadPolylist. These share a path: ReadPrimitiveInputs
// plans what a corner takes from its index group, CreateVertexCache loads the source numbers,
// FillCorner builds the tuples, and the cache turns them into vertices and triangles. The input
// tables hold plain pointers into the reader's FSources, so sources must be read first and that
// list left alone afterwards.
constexpr int kNumberListStep = 32;

using TInputTable = TDAEInputTable;

// One index of a corner's group, as the corner takes it: the index at
// Offset is recorded for Mode under each of the set ids, in order.
struct TCornerIndex
{
  // Position inside the index group, 0 to Stride - 1 for an input that was read; FillCorner adds
  // it to the group's start in <p>.
  size_t Offset;
  TSourceMode Mode;
  // Room for two: one id for the source in <vertices> and one for the primitive's own, in the
  // order ReadPrimitiveInputs adds them. -1 stands for a kind that has no sets.
  int SetIds[2];
  int SetIdCount = 0;
};

// A primitive element's input table, the number of indices per corner and
// what a corner takes from its group, worked out once for all corners.
struct TPrimitiveInputs
{
  // CreateVertexCache picks the number arrays by this table while FillCorner works from Corner, so
  // the two must describe the same inputs.
  TInputTable Table;
  // The highest input offset plus one: offsets 0, 1 and 3 give 4, even if nothing is read at 2. It
  // starts at 1, so the divisions by it hold for an element without inputs.
  int Stride = 1;
  std::vector<TCornerIndex> Corner;
};

// The table is indexed by the numeric value of TSourceMode, the same numbering the loops over
// SourceModeCount rely on.
TSourceSemantic& Entry(TInputTable& table, TSourceMode mode)
{
  return table[static_cast<int>(mode)];
}

// The kinds of data one input fills alone, by upper-case semantic; the
// positions are "POSITION" in <vertices> and "VERTEX" in a primitive.
std::optional<TSourceMode> SingleSourceMode(const std::string& semantic, std::string_view positions)
{
  if (semantic == positions)
    return TSourceMode::Vertex;
  if (semantic == "NORMAL")
    return TSourceMode::Normal;
  if (semantic == "BINORMAL")
    return TSourceMode::BiNormal;
  if (semantic == "TANGENT")
    return TSourceMode::Tangent;
  // TEXCOORD and COLOR also end here: they can have several sets, so the callers handle them after
  // this lookup has failed.
  return std::nullopt;
}

// How many numbers a vertex takes from its group, per kind of data.
int ElementWidth(TSourceMode mode)
{
  // Regroup keeps room for four picked values, so a wider kind would need that array enlarged too.
  switch (mode)
  {
    case TSourceMode::TexCoord:
      return 2;
    case TSourceMode::Color:
      return 4;
    default:
      return 3;
  }
}

// Serves a single geometry: ReadGeometry makes it as a temporary and calls Read once. It holds
// references to the model and the element, so both must outlive it. A failed check leaves by
// exception, and the half-built mesh is then freed by the unique_ptr in Read.
class TGeometryReader
{
public:
  TGeometryReader(TDAEModel& model, IXMLGeometry_type& geometry) : FModel(model), FGeometry(geometry) {}

  std::unique_ptr<TDAEMesh> Read();

private:
  [[noreturn]] void Fail(const std::string& what) const
  {
    throw Exception(Format("geometry \"%s\": %s", {GeometryId(), what}));
  }

  // Copes with a missing id, because Fail builds its message from it and must still be able to
  // report.
  std::string GeometryId() const { return FGeometry.HasAttribute("id") ? FGeometry.Get_Id() : std::string(); }
  void ReadSources(IXMLMesh_type& mesh);
  const TDAEVertexSource* FindVertexSource(const std::string& url) const;
  TInputTable ReadVertexInputs(IXMLInput_local_typeList& inputs) const;
  TPrimitiveInputs ReadPrimitiveInputs(IXMLInput_local_offset_typeList& inputs) const;
  void FillCorner(TVertexID& corner, const TPrimitiveInputs& primitive, const std::vector<int32_t>& p, size_t base) const;
  static TVertexID DefaultCorner();

  // The definition that receives an element: the geometry's mesh itself,
  // or a new sub-mesh returned through subMesh.
  template <typename TSub>
  TMeshDef& Target(int index, bool asSubMesh, const std::string& material, std::unique_ptr<TMeshDef>& subMesh);
  static void SetAvailability(TVertexCache& cache, const std::vector<TVertexData>& vertices);

  std::unique_ptr<TMeshDef> ReadTriangles(IXMLTriangles_type& element, int index, bool asSubMesh);
  std::unique_ptr<TMeshDef> ReadPolylist(IXMLPolylist_type& element, int index, bool asSubMesh);
  std::unique_ptr<TMeshDef> ReadPolygons(IXMLPolygons_type& element, int index, bool asSubMesh);

  TDAEModel& FModel;
  IXMLGeometry_type& FGeometry;
  // The mesh that Read is building and still owns. Target and ReadPolylist write through this
  // pointer, so it must be set before a primitive element is read.
  TDAEMesh* FMesh = nullptr;
  // Sized once in ReadSources. The input tables keep the addresses of its elements, so resizing it
  // later would leave them dangling.
  std::vector<TDAEVertexSource> FSources;
  // The inputs of <vertices>, shared by the primitive elements of the mesh. Where it has a source
  // for a kind, that source is preferred to the element's own.
  TInputTable FVertexTable;
};

// Fills one record per <source>, in document order: the named params with their positions, then
// the numbers starting at the accessor's offset and cut to whole groups. Afterwards Stride is at
// least 1 and the size of Data is a multiple of it, which Regroup depends on.
void TGeometryReader::ReadSources(IXMLMesh_type& mesh)
{
  const auto sources = mesh.Get_Source();
  FSources.resize(static_cast<size_t>(sources->Count()));
  for (int i = 0; i < sources->Count(); ++i)
  {
    const auto source = sources->Get_Item(i);
    TDAEVertexSource& record = FSources[static_cast<size_t>(i)];
    record.Id = source->HasAttribute("id") ? source->Get_Id() : std::string();
    const auto accessor = source->Get_Technique_common()->Get_Accessor();
    const int64_t stride = accessor->HasAttribute("stride") ? accessor->Get_Stride() : 1;
    const int64_t offset = accessor->HasAttribute("offset") ? accessor->Get_Offset() : 0;
    if (stride < 1 || offset < 0)
      Fail(Format("source \"%s\" has stride %d and offset %d", {record.Id, stride, offset}));
    // A param without a name stands for a value that is skipped.
    for (int j = 0; j < accessor->Count(); ++j)
      if (const auto param = accessor->Get_Param(j); param->HasAttribute("name"))
      {
        record.Params.push_back(param->Get_Name());
        record.ParamOffsets.push_back(j);
      }
    record.ConvertToUVCoordinates =
        record.Params.size() == 2 && ((UpperCase(record.Params[0]) == "S" && UpperCase(record.Params[1]) == "T") ||
                                      (UpperCase(record.Params[0]) == "T" && UpperCase(record.Params[1]) == "S"));
    // Clamped to fit an int; a stride longer than the array leaves no whole group, so the cut
    // below empties the data. It is set ahead of the early continue because Regroup divides by it
    // even for a source without numbers.
    record.Stride = static_cast<int>(std::min<int64_t>(stride, INT32_MAX));
    // The source's own array, whatever the accessor's count says; a source
    // whose accessor reads another source's array holds no numbers, so its
    // indices fall back to the defaults of their kind.
    std::vector<float> numbers = ParseFloatArray(source->Get_Float_array()->Text(), kNumberListStep);
    // Has to come before the erase, which would otherwise run past the end. The record keeps its
    // id and params, so inputs still find it; it just supplies no numbers.
    if (offset >= static_cast<int64_t>(numbers.size()))
      continue;
    numbers.erase(numbers.begin(), numbers.begin() + offset);
    // Drops an incomplete last group. With 14 numbers, offset 2 and stride 5, 12 numbers remain
    // after the erase and are cut to 10, which makes two groups.
    numbers.resize(numbers.size() - numbers.size() % static_cast<size_t>(record.Stride));
    record.Data = std::move(numbers);
  }
}

// Matches without regard to case, with or without the leading "#", and returns the first hit, so
// of two sources with the same id the later one is not reached. A url that matches nothing gives
// null, which the tables store as an input without source.
const TDAEVertexSource* TGeometryReader::FindVertexSource(const std::string& url) const
{
  for (const TDAEVertexSource& source : FSources)
    if (SameText("#" + source.Id, url) || SameText(source.Id, url))
      return &source;
  return nullptr;
}

// An input without the attribute yields an empty semantic; that matches no supported kind, so both
// table readers reject it with their exception.
template <typename TInput>
std::string SemanticOf(TInput& input)
{
  return input.HasAttribute("semantic") ? input.Get_Semantic() : std::string();
}

template <typename TInput>
std::string SourceOf(TInput& input)
{
  return input.HasAttribute("source") ? input.Get_Source() : std::string();
}

// Builds the table for <vertices>. These inputs have no offset of their own, so 0 is stored, with
// set id -1 for no set. A semantic that occurs twice keeps the later input, and an unknown one
// raises.
TInputTable TGeometryReader::ReadVertexInputs(IXMLInput_local_typeList& inputs) const
{
  TInputTable table;
  for (int i = 0; i < inputs.Count(); ++i)
  {
    const auto input = inputs.Get_Item(i);
    const std::string semantic = UpperCase(SemanticOf(*input));
    const TDAEVertexSource* source = FindVertexSource(SourceOf(*input));
    if (const auto mode = SingleSourceMode(semantic, "POSITION"))
      Entry(table, *mode) = {true, source, 0, -1, {}};
    else if (semantic == "TEXCOORD" || semantic == "COLOR")
    {
      // Sets of <vertices> carry no corner index of their own: they reach
      // neither the cache nor the corners.
      TSourceSemantic& entry = Entry(table, semantic == "TEXCOORD" ? TSourceMode::TexCoord : TSourceMode::Color);
      entry.FUsed = true;
      entry.FOffset = -1;
      if (entry.FMultiple.empty())
        entry.FMultiple.resize(1);
      entry.FMultiple[0] = {true, source, 0, -1, {}};
    }
    else
      throw Exception(Format("unsupported input semantic type <%s>", {SemanticOf(*input)}));
  }
  return table;
}

// Works in two passes: the first sorts the inputs into the table and finds the stride, the second
// flattens the table into the Corner list. It reads FVertexTable in the second pass, so
// ReadVertexInputs must have run before.
TPrimitiveInputs TGeometryReader::ReadPrimitiveInputs(IXMLInput_local_offset_typeList& inputs) const
{
  TPrimitiveInputs result;
  TInputTable& table = result.Table;
  for (int i = 0; i < inputs.Count(); ++i)
  {
    const auto input = inputs.Get_Item(i);
    const std::string semantic = UpperCase(SemanticOf(*input));
    const int64_t offset = input->HasAttribute("offset") ? input->Get_Offset() : 0;
    if (offset < 0 || offset > 0xFFFF)
      Fail(Format("input offset %d out of range", {offset}));
    // Every input holds its place in a corner's index group, also one
    // that is not read.
    result.Stride = std::max(result.Stride, static_cast<int>(offset) + 1);
    const TDAEVertexSource* source = FindVertexSource(SourceOf(*input));
    // A VERTEX input refers to the <vertices> element rather than to a <source>, so its lookup
    // normally gives null; the positions then come from the POSITION source in the vertex table,
    // and the offset kept here tells where their index lies.
    if (const auto mode = SingleSourceMode(semantic, "VERTEX"))
      Entry(table, *mode) = {true, source, static_cast<int>(offset), -1, {}};
    else if (semantic == "TEXCOORD" || semantic == "COLOR")
    {
      const bool texture = semantic == "TEXCOORD";
      const int64_t set = input->HasAttribute("set") ? input->Get_Set() : 0;
      const int64_t limit = texture ? TVertexCache::TextureSetCount : TVertexCache::ColorSetCount;
      if (set < 0)
        Fail(Format("%s set %d is negative", {semantic, set}));
      // Sets beyond the limit are logged and passed over instead of failing the geometry. Their
      // offset already counts in Stride, so the indices of the following corners stay aligned.
      if (set >= limit)
      {
        Log.d(Format("DAE file import: geometry %s - %s set %d skipped, sets 0..%d are read",
                     {GeometryId(), semantic, set, limit - 1}));
        continue;
      }
      TSourceSemantic& entry = Entry(table, texture ? TSourceMode::TexCoord : TSourceMode::Color);
      entry.FUsed = true;
      entry.FOffset = -1;
      // The sets hold the sources that are read, but CreateVertexCache tests this field before it
      // looks at them.
      entry.FSource = source;
      // Grown to the set number, so the inputs may come in any order: set 2 first makes three
      // slots, and a set 0 that follows fills the first without shrinking the list.
      if (entry.FMultiple.size() < static_cast<size_t>(set + 1))
        entry.FMultiple.resize(static_cast<size_t>(set + 1));
      entry.FMultiple[static_cast<size_t>(set)] = {true, source, static_cast<int>(offset), static_cast<int>(set), {}};
    }
    else if (semantic == "TEXTANGENT")
      continue;
    else
      throw Exception(Format("unsupported input semantic type <%s>", {SemanticOf(*input)}));
  }
  // Per mode, the members are the entry's sets when it has any, else the
  // entry itself; a member's index counts for the mode of the vertex table
  // when that has a source, then for the member when it has one.
  for (int m = 0; m < SourceModeCount; ++m)
  {
    const TSourceSemantic& entry = table[m];
    // Both tests below can hold, and the one index is then recorded under two set ids. If neither
    // holds the count stays 0 and FillCorner records nothing for this member.
    const auto take = [&](const TSourceSemantic& member) {
      TCornerIndex index{static_cast<size_t>(member.FOffset), static_cast<TSourceMode>(m), {}};
      if (FVertexTable[m].FSource)
        index.SetIds[index.SetIdCount++] = FVertexTable[m].FSetId;
      if (member.FSource)
        index.SetIds[index.SetIdCount++] = member.FSetId;
      result.Corner.push_back(index);
    };
    if (entry.FMultiple.empty())
      take(entry);
    else
      for (const TSourceSemantic& member : entry.FMultiple)
        take(member);
  }
  return result;
}

// The source's elements of the width the kind needs: the values of its
// named params in order (the first values of each group when it names
// none); missing values read 0.
std::vector<float> Regroup(const TDAEVertexSource& source, int width)
{
  // For each output value, its position within a source group.
  std::array<int, 4> picks{};
  int taken = 0;
  if (source.ParamOffsets.empty())
    for (; taken < std::min(width, source.Stride); ++taken)
      picks[static_cast<size_t>(taken)] = taken;
  else
    for (const int offset : source.ParamOffsets)
      if (taken < width && offset < source.Stride)
        picks[static_cast<size_t>(taken++)] = offset;
  // A source that already has the needed layout is copied as it is, for example X, Y and Z at
  // stride 3 for positions.
  const bool identity = source.Stride == width && taken == width &&
                        std::equal(picks.begin(), picks.begin() + taken, std::array<int, 4>{0, 1, 2, 3}.begin());
  if (identity)
    return source.Data;
  // With stride 4, params at 0, 1 and 2 and width 3, the numbers 1 2 3 9 4 5 6 9 become 1 2 3 4 5
  // 6. RGB colours at stride 3 widened to 4 get 0 as their fourth value.
  const size_t groups = source.Data.size() / static_cast<size_t>(source.Stride);
  std::vector<float> result(groups * static_cast<size_t>(width), 0.0f);
  for (size_t g = 0; g < groups; ++g)
    for (int k = 0; k < taken; ++k)
      result[g * width + k] = source.Data[g * source.Stride + picks[static_cast<size_t>(k)]];
  return result;
}

// Stores one index in the tuple field of its kind. setId matters just for texture coordinates and
// colours, where a negative one records nothing; the other kinds have a single field and ignore
// it.
void SetVertexIDIndex(TVertexID& id, TSourceMode mode, int32_t value, int setId)
{
  switch (mode)
  {
    case TSourceMode::Vertex:
      id.Position = value;
      break;
    case TSourceMode::Normal:
      id.Normal = value;
      break;
    case TSourceMode::BiNormal:
      id.Binormal = value;
      break;
    case TSourceMode::Tangent:
      id.Tangent = value;
      break;
    case TSourceMode::TexCoord:
      if (setId >= 0)
      {
        // The count covers the highest set seen so far: recording set 2 first makes it 3, and set
        // 0 afterwards leaves it at 3.
        id.Textures.Count = static_cast<int8_t>(std::max<int>(id.Textures.Count, setId + 1));
        id.Textures.Indices[static_cast<size_t>(setId)] = value;
      }
      break;
    case TSourceMode::Color:
      if (setId >= 0)
      {
        id.Colors.Count = static_cast<int8_t>(std::max<int>(id.Colors.Count, setId + 1));
        id.Colors.Indices[static_cast<size_t>(setId)] = value;
      }
      break;
  }
}

// The tuple a corner starts from. Inputs the element lacks are not written by FillCorner, so their
// -1 stays and marks that the corner has no index of that kind.
TVertexID TGeometryReader::DefaultCorner()
{
  TVertexID corner;
  corner.Normal = corner.Binormal = corner.Tangent = -1;
  corner.SmoothGroup = -1;
  return corner;
}

// The caller has checked that the corner's index group lies inside p.
void TGeometryReader::FillCorner(TVertexID& corner, const TPrimitiveInputs& primitive, const std::vector<int32_t>& p,
                                 size_t base) const
{
  for (const TCornerIndex& index : primitive.Corner)
  {
    const int32_t value = p[base + index.Offset];
    // Tested before the set ids are looked at, so a negative index fails the geometry even where
    // nothing would be recorded.
    if (value < 0)
      Fail(Format("negative index %d", {value}));
    for (int k = 0; k < index.SetIdCount; ++k)
      SetVertexIDIndex(corner, index.Mode, value, index.SetIds[k]);
  }
}

template <typename TSub>
TMeshDef& TGeometryReader::Target(int index, bool asSubMesh, const std::string& material,
                                  std::unique_ptr<TMeshDef>& subMesh)
{
  TMeshDef* target = FMesh;
  if (asSubMesh)
  {
    auto sub = std::make_unique<TSub>(FMesh);
    // The number is the element's position in its list, so an element that yields nothing leaves a
    // gap: "box_0" may be followed by "box_2".
    sub->SetId(Format("%s_%d", {FMesh->Id(), index}));
    sub->FName = Format("%s_%d", {FMesh->FName, index});
    target = sub.get();
    subMesh = std::move(sub);
  }
  // A material that is already set stays. What is stored is the name from the document, wrapped in
  // a reference, not a material looked up in the model.
  if (!target->Material())
  {
    auto ref = std::make_unique<TMaterialRefDef>();
    ref->SetId(material);
    target->SetMaterial(std::move(ref));
  }
  return *target;
}

// Tells the cache which kinds of data the document supplied, judging by the first vertex alone, so
// the list must not be empty. A Calc flag there means the kind is still to be computed; binormals
// follow the tangent flag.
void TGeometryReader::SetAvailability(TVertexCache& cache, const std::vector<TVertexData>& vertices)
{
  const TVertexDataFlags flags = vertices.front().Flags;
  cache.NormalsAvailable = !flags.Contains(TVertexDataFlag::CalcNormals);
  cache.TangentsAvailable = !flags.Contains(TVertexDataFlag::CalcTangents);
  cache.BinormalsAvailable = cache.TangentsAvailable;
  cache.TexCoordsAvailable = !flags.Contains(TVertexDataFlag::CalcTexCoords);
}

template <typename TElement>
std::string MaterialOf(TElement& element)
{
  return element.HasAttribute("material") ? element.Get_Material() : std::string();
}

// Typed reads of an absent attribute raise; an absent count is none.
template <typename TElement>
int64_t CountOf(TElement& element)
{
  return element.HasAttribute("count") ? element.Get_Count() : 0;
}

// Checks the whole of <p> against the count first, then feeds the cache three corners per
// triangle. The result is null when the mesh itself was filled or when there are no triangles;
// otherwise it is the new sub-mesh.
std::unique_ptr<TMeshDef> TGeometryReader::ReadTriangles(IXMLTriangles_type& element, int index, bool asSubMesh)
{
  const TPrimitiveInputs inputs = ReadPrimitiveInputs(*element.Get_Input());
  const TInputTable& primitive = inputs.Table;
  const int stride = inputs.Stride;
  const std::vector<int32_t> p = ParseIntegerArray(element.Get_P()->Text(), kNumberListStep);
  const int64_t count = CountOf(element);
  // Compared by division, so a huge count cannot overflow; stride is at
  // most 65536, so the product of a count that fits is exact.
  const auto held = static_cast<int64_t>(p.size());
  // With stride 2 a triangle takes 6 indices, so 13 indices allow two triangles and a count of 3
  // fails, needing 18. Surplus indices are ignored.
  if (count < 0 || count > held / (3 * stride))
    Fail(count <= INT32_MAX
             ? Format("<p> of <triangles> holds %d indices, %d triangles need %d", {held, count, count * 3 * stride})
             : Format("<p> of <triangles> holds %d indices, too few for %d triangles", {held, count}));
  // Left before Target is called, so an empty element neither makes a sub-mesh nor sets the mesh's
  // material, and SetAvailability is sure not to meet an empty run.
  if (count == 0)
    return nullptr;
  const auto cache = FModel.CreateVertexCache(FVertexTable, primitive);
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  int32_t offset = 0;
  size_t base = 0;
  for (int64_t t = 0; t < count; ++t)
  {
    TTriangleID corners{DefaultCorner(), DefaultCorner(), DefaultCorner()};
    for (size_t j = 0; j < 3; ++j)
      FillCorner(corners[j], inputs, p, base + j * static_cast<size_t>(stride));
    base += 3 * static_cast<size_t>(stride);
    // The returned offset goes into the next call, so the triangles have to be added one after
    // another to the same cache.
    offset = cache->AddTriangle(offset, corners, vertices, triangles, TVertexOrder::CCW);
  }
  std::unique_ptr<TMeshDef> subMesh;
  TMeshDef& target = Target<TDAEMesh>(index, asSubMesh, MaterialOf(element), subMesh);
  // The loader is given the cache next, so the availability flags must be in place by then.
  SetAvailability(*cache, vertices);
  TKarvonaLoader::LoadDefFromData(&target, cache.get(), vertices, triangles);
  target.AddVertexIndexMap(&cache->IndexMap(), 0);
  return subMesh;
}

// Reads polygons whose corner counts stand in <vcount> and whose indices lie back to back in <p>.
// Both lists are checked before the cache is made. Unlike the other two readers it fills the
// buffers itself, because several polylists share the vertices of the mesh.
std::unique_ptr<TMeshDef> TGeometryReader::ReadPolylist(IXMLPolylist_type& element, int index, bool asSubMesh)
{
  const TPrimitiveInputs inputs = ReadPrimitiveInputs(*element.Get_Input());
  const TInputTable& primitive = inputs.Table;
  const int stride = inputs.Stride;
  const std::vector<int32_t> vcount = ParseIntegerArray(element.Get_Vcount(), kNumberListStep);
  const std::vector<int32_t> p = ParseIntegerArray(element.Get_P()->Text(), kNumberListStep);
  const int64_t count = CountOf(element);
  // A longer <vcount> is accepted; its first count numbers are the ones used.
  if (count < 0 || count > static_cast<int64_t>(vcount.size()))
    Fail(Format("<vcount> holds %d numbers for %d polygons", {static_cast<int64_t>(vcount.size()), count}));
  int64_t needed = 0;
  for (int64_t i = 0; i < count; ++i)
  {
    if (vcount[static_cast<size_t>(i)] < 0)
      Fail(Format("negative <vcount> %d", {vcount[static_cast<size_t>(i)]}));
    needed += int64_t{vcount[static_cast<size_t>(i)]} * stride;
    if (needed > static_cast<int64_t>(p.size()))
      break; // short already; stops the sum before it could overflow
  }
  if (needed > static_cast<int64_t>(p.size()))
    Fail(Format("<p> of <polylist> holds %d indices, the polygons need %d", {static_cast<int64_t>(p.size()), needed}));
  if (count == 0)
    return nullptr;
  const auto cache = FModel.CreateVertexCache(FVertexTable, primitive);
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  int32_t offset = 0;
  size_t base = 0;
  // One list of corners for all polygons: its memory is reused.
  const TVertexID defaultCorner = DefaultCorner();
  TPolygonID corners;
  for (int64_t i = 0; i < count; ++i)
  {
    const int32_t n = vcount[static_cast<size_t>(i)];
    // Resets the corners to the default, so no index of the previous polygon survives where this
    // element has no input for a kind.
    corners.assign(static_cast<size_t>(n), defaultCorner);
    for (int32_t j = 0; j < n; ++j)
      FillCorner(corners[static_cast<size_t>(j)], inputs, p, base + static_cast<size_t>(j) * stride);
    // With stride 2 and corner counts 4 and 3, the polygons start at 0 and 8 and need 14 indices
    // together.
    base += static_cast<size_t>(n) * stride;
    offset = cache->AddPolygon(offset, corners, vertices, triangles, TVertexOrder::CCW);
  }
  // A <vcount> of zeros passes the checks but gives no vertices, and SetAvailability needs a first
  // one to look at.
  if (vertices.empty())
    return nullptr;
  std::unique_ptr<TMeshDef> subMesh;
  TMeshDef& target = Target<TDAEVertexGroup>(index, asSubMesh, MaterialOf(element), subMesh);
  SetAvailability(*cache, vertices);
  const auto triangleCount = static_cast<int32_t>(triangles.size());
  const auto vertexCount = static_cast<int32_t>(vertices.size());
  if (asSubMesh)
  {
    // All polylists of a geometry share the mesh's vertex buffer; each
    // group indexes its own part of it, the mesh holds every triangle.
    const TVertexBuffer* buffer = FMesh->VertexSource();
    // Must be read before this list's vertices are added. If earlier lists left 8 vertices, v is 8
    // and vertex 2 of this list is vertex 10 of the shared buffer, the number recorded in the
    // mesh's index map below.
    const int32_t v = buffer ? buffer->Length() : 0;
    if (v == 0)
      FMesh->AddVertices(vertices, 0, vertexCount);
    else
      FMesh->AppendVertices(vertices, 0, vertexCount);
    target.AddIndices(triangles, 0, triangleCount, -v);
    target.AddVertexIndexMap(&cache->IndexMap(), v);
    if (FMesh->IndexSource() && FMesh->IndexSource()->Length() > 0)
      FMesh->AppendIndices(triangles, 0, triangleCount, -v);
    else
      FMesh->AddIndices(triangles, 0, triangleCount, -v);
    // Positions met by several lists keep all their vertices.
    for (const auto& pair : cache->IndexMap())
      for (const uint32_t vertex : pair.Value)
        FMesh->VertexIndexMap().AddIndex(pair.Key, vertex + static_cast<uint32_t>(v));
  }
  else
  {
    target.AddVertices(vertices, 0, vertexCount);
    target.AddIndices(triangles, 0, triangleCount, 0);
    target.AddVertexIndexMap(&cache->IndexMap(), 0);
  }
  // Comes last because it works on the finished target: vertices, indices and the cache's flags
  // have to be there already.
  TKarvonaLoader::AutoCalculateVertexData(&target, cache.get());
  return subMesh;
}

// Here a <p> holds one polygon, so the corner count follows from its length and no count attribute
// is consulted. One cache serves all polygons of the element, so corners with equal tuples can
// share a vertex across them.
std::unique_ptr<TMeshDef> TGeometryReader::ReadPolygons(IXMLPolygons_type& element, int index, bool asSubMesh)
{
  const TPrimitiveInputs inputs = ReadPrimitiveInputs(*element.Get_Input());
  const TInputTable& primitive = inputs.Table;
  const int stride = inputs.Stride;
  const auto cache = FModel.CreateVertexCache(FVertexTable, primitive);
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  int32_t offset = 0;
  const auto polygons = element.Get_P();
  for (int i = 0; i < polygons->Count(); ++i)
  {
    const std::vector<int32_t> p = ParseIntegerArray(polygons->Get_Item(i)->Text(), kNumberListStep);
    // At stride 3, 12 indices make 4 corners, while 13 would leave a broken last group and fail.
    if (p.size() % static_cast<size_t>(stride) != 0)
      Fail(Format("<p> of <polygons> holds %d indices, not a multiple of %d", {static_cast<int64_t>(p.size()), stride}));
    // Each polygon is fanned around its first corner, with all its inputs.
    TPolygonID corners(p.size() / static_cast<size_t>(stride), DefaultCorner());
    for (size_t j = 0; j < corners.size(); ++j)
      FillCorner(corners[j], inputs, p, j * static_cast<size_t>(stride));
    offset = cache->AddPolygon(offset, corners, vertices, triangles, TVertexOrder::CCW);
  }
  if (vertices.empty())
    return nullptr;
  std::unique_ptr<TMeshDef> subMesh;
  TMeshDef& target = Target<TDAEMesh>(index, asSubMesh, MaterialOf(element), subMesh);
  SetAvailability(*cache, vertices);
  TKarvonaLoader::LoadDefFromData(&target, cache.get(), vertices, triangles);
  target.AddVertexIndexMap(&cache->IndexMap(), 0);
  return subMesh;
}

// Runs the steps in the order they depend on: the mesh first, since Target writes to it, then
// sources, vertex inputs and primitive elements. A geometry without primitive elements still
// returns a mesh with its id and name.
std::unique_ptr<TDAEMesh> TGeometryReader::Read()
{
  const auto mesh = FGeometry.Get_Mesh();
  auto def = std::make_unique<TDAEMesh>(&FModel);
  // Set before elements are read, as Target derives the ids and names of sub-meshes from the
  // mesh's.
  def->SetId(GeometryId());
  def->FName = FGeometry.HasAttribute("name") ? FGeometry.Get_Name() : std::string();
  FMesh = def.get();
  ReadSources(*mesh);
  // Looks its sources up in FSources, and is itself needed by ReadPrimitiveInputs and
  // CreateVertexCache.
  FVertexTable = ReadVertexInputs(*mesh->Get_Vertices()->Get_Input());
  // One kind of primitive element per mesh, the first of this order.
  auto readAll = [&](auto& list, auto reader) {
    // With several elements each is asked for a sub-mesh of its own; a single one writes into def
    // and returns null, so nothing is added for it.
    const int n = list.Count();
    for (int i = 0; i < n; ++i)
      if (auto sub = (this->*reader)(*list.Get_Item(i), i, n > 1))
        def->AddMesh(std::move(sub));
  };
  // The choice goes by the presence of elements, not by what they yield: a <polygons> that turns
  // out empty still keeps <triangles> from being read.
  if (const auto polygons = mesh->Get_Polygons(); polygons->Count() > 0)
    readAll(*polygons, &TGeometryReader::ReadPolygons);
  else if (const auto triangles = mesh->Get_Triangles(); triangles->Count() > 0)
    readAll(*triangles, &TGeometryReader::ReadTriangles);
  else if (const auto polylists = mesh->Get_Polylist(); polylists->Count() > 0)
    readAll(*polylists, &TGeometryReader::ReadPolylist);
  return def;
}

}  // namespace

// Adds the meshes in document order. An exception from one geometry passes through, so later ones
// are not read, while those added before stay in the model.
void TDAEModel::ReadGeometries(IXMLLibrary_geometries_type& library)
{
  const auto geometries = library.Get_Geometry();
  for (int i = 0; i < geometries->Count(); ++i)
    AddMesh(ReadGeometry(*geometries->Get_Item(i)));
}

std::unique_ptr<TDAEMesh> TDAEModel::ReadGeometry(IXMLGeometry_type& geometry)
{
  return TGeometryReader(*this, geometry).Read();
}

// Builds a new cache for one primitive element, so vertices are not shared between elements. Per
// kind the source in <vertices> wins over the primitive's, in line with the order
// ReadPrimitiveInputs follows for the corners. Regroup brings the numbers to the width that goes
// with the kind.
std::unique_ptr<TVertexCache> TDAEModel::CreateVertexCache(const TDAEInputTable& vertexInputs,
                                                           const TDAEInputTable& primitiveInputs)
{
  auto cache = std::make_unique<TVertexCache>(0xFFFF);
  cache->UseBuffersAsArray = true;
  for (int m = 0; m < SourceModeCount; ++m)
  {
    const auto mode = static_cast<TSourceMode>(m);
    const TSourceSemantic* entry = vertexInputs[m].FSource      ? &vertexInputs[m]
                                   : primitiveInputs[m].FSource ? &primitiveInputs[m]
                                                                : nullptr;
    if (!entry)
      continue;
    const int width = ElementWidth(mode);
    switch (mode)
    {
      case TSourceMode::Vertex:
        cache->SetPositionSource(Regroup(*entry->FSource, width));
        break;
      case TSourceMode::Normal:
        cache->SetNormalSource(Regroup(*entry->FSource, width));
        break;
      case TSourceMode::BiNormal:
        cache->SetBiNormalSource(Regroup(*entry->FSource, width));
        break;
      case TSourceMode::Tangent:
        cache->SetTangentSource(Regroup(*entry->FSource, width));
        break;
      case TSourceMode::TexCoord:
        // k is the set number, the same one the corners use as set id, so a slot without a source
        // is passed over without renumbering the others.
        for (size_t k = 0; k < entry->FMultiple.size(); ++k)
          if (const TDAEVertexSource* source = entry->FMultiple[k].FSource)
            cache->SetTextureSource(static_cast<int>(k), Regroup(*source, width), source->ConvertToUVCoordinates,
                                    width);
        break;
      case TSourceMode::Color:
        for (size_t k = 0; k < entry->FMultiple.size(); ++k)
          if (const TDAEVertexSource* source = entry->FMultiple[k].FSource)
            cache->SetColorSource(static_cast<int>(k), Regroup(*source, width));
        break;
    }
  }
  return cache;
}
