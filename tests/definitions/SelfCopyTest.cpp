// Every call of the definitions that copies from an argument, given its
// target itself or a part of its target: each row makes the call twice, on
// a definition given its own part and on one given the same part of an
// equal definition held elsewhere, and compares what the two targets hold
// afterwards.
#include "DefTestSupport.h"
#include "MeshTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Vertex.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "platform/fmx/Animation.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::string Text(const TMatrix3D& m)
{
  // Six decimals per number, row by row; smaller differences between two matrices don't show in
  // the comparison.
  std::string text;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      text += std::to_string(m.M[r][c]) + " ";
  return text;
}

// What a mesh definition holds: its transform, vertices, indices, vertex
// index map, and whether it is static, linked and drawable from GPU
// buffers.
std::string Outline(const TCustomMeshDef& def)
{
  std::string text = "transform " + Text(def.Transform()) + "\nvertices";
  // Without a vertex source the section stays empty, so a null source and an empty buffer read the
  // same.
  if (const TVertexBuffer* vertices = def.GetVertexSource())
    for (int i = 0; i < vertices->Length(); ++i)
    {
      const TPoint3D p = vertices->Vertices(i);
      text += " (" + std::to_string(p.X) + "," + std::to_string(p.Y) + "," + std::to_string(p.Z) + ")";
    }
  text += "\nindices";
  for (uint32_t index : IndicesOf(def))
    text += " " + std::to_string(index);
  text += "\nmap";
  // Pairs are listed in the map's iteration order, so two outlines match only if that order
  // matches too.
  for (const auto& pair : def.VertexIndexMap())
  {
    text += " " + std::to_string(pair.Key) + ":";
    for (uint32_t index : pair.Value)
      text += std::to_string(index) + ",";
  }
  // Drawable needs both the buffer object and a static buffer behind it; the first test guards the
  // second against null.
  text += std::string("\nstatic ") + (def.IsStatic() ? "yes" : "no") + ", linked " +
          (def.BuffersLinked() ? "yes" : "no") + ", drawable " +
          (def.BufferObject() && def.BufferObject()->StaticBuffer() ? "yes" : "no");
  return text;
}

// A quad with a vertex index map (corner 0 at vertices 0 and 3).
std::unique_ptr<TMeshDef> Quad()
{
  auto def = std::make_unique<TMeshDef>();
  // Vertices 0 and 3 share the position (0,0,0), which is why corner 0 maps to both of them below.
  // Vertex 2 at (1,1,0) has different Y and Z, so exchanging the two axes is visible.
  FillMesh(*def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, {0, 1, 2, 3, 1, 2});
  def->VertexIndexMap().AddIndex(0, 0);
  def->VertexIndexMap().AddIndex(0, 3);
  def->VertexIndexMap().AddIndex(1, 1);
  // With an identity transform, applying it twice or not at all would give the same vertices. The
  // three different offsets also reveal swapped axes.
  def->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  return def;
}

// A row: the call on target, given source (target itself or its equal
// twin); what target holds afterwards.
struct TRow
{
  // Names the row in the failure trace. Make builds a fresh definition for each role, so a row
  // doesn't see what an earlier one did, and Run receives the same object twice in the self case.
  const char* Call;
  std::function<std::unique_ptr<TMeshDef>()> Make;
  std::function<void(TMeshDef& target, TMeshDef& source)> Run;
};

// "raised: <message>", or nothing: a raise is an outcome to compare too.
std::string Raised(const std::function<void()>& call)
{
  // Only the library's Exception becomes text; another exception type passes through to gtest and
  // ends the test. The caller outlines the target after a raise as well, so a half-done change is
  // compared too.
  try
  {
    call();
  }
  catch (const Exception& e)
  {
    return "raised: " + e.Message() + "\n";
  }
  return {};
}

// gtest builds a new fixture for each test, and a test's local definitions are destroyed before
// it, so FBuffers outlives the definitions created in the body.
class DefinitionSelfCopy : public ::testing::Test
{
protected:
  TFakeMeshBuffers FBuffers;
};
} // namespace

// Each row uses three equal definitions: self is both target and source, while target gets its
// input from twin. An argument that aliases the target is at risk when a call clears, resizes or
// rewrites the target before it has finished reading, and then the two outcomes differ.
TEST_F(DefinitionSelfCopy, AMeshDefinitionGivenItsOwnPartsHoldsWhatAnEqualCopyGives)
{
  const auto staticQuad = [] {
    std::unique_ptr<TMeshDef> def = Quad();
    def->SetIsStatic(true);
    return def;
  };
  // A matrix of zeros has determinant 0 and so no inverse. The row doesn't say whether the call
  // raises, just that both runs must end alike.
  const auto zeroTransform = [] {
    std::unique_ptr<TMeshDef> def = Quad();
    def->SetTransform(TMatrix3D{});
    return def;
  };
  // The lambdas capture nothing and fetch the part from s at the moment of the call, so in the
  // self run the argument really is the target's own vertices, indices, map or matrix and not an
  // earlier copy.
  const TRow rows[] = {
    {"TCustomMeshDef::SetVertices, its own vertices", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.SetVertices(s.GetVertexSource()); }},
    {"TCustomMeshDef::SetIndices, its own indices", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.SetIndices(s.GetIndexSource()); }},
    {"TCustomMeshDef::AddVertexIndexMap at offset 0, its own map", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.AddVertexIndexMap(&s.VertexIndexMap(), 0); }},
    {"TCustomMeshDef::AddVertexIndexMap at an offset, its own map (every key a duplicate)", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.AddVertexIndexMap(&s.VertexIndexMap(), 4); }},
    {"TCustomMeshDef::LinkMeshBuffer, its own static buffers", staticQuad,
     [](TMeshDef& t, TMeshDef& s) { t.LinkMeshBuffer(s.BufferObject(), s.GetVertexSource(), s.GetIndexSource()); }},
    {"TCustomMeshDef::LinkMeshBuffer, its own buffers, not static", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.LinkMeshBuffer(s.BufferObject(), s.GetVertexSource(), s.GetIndexSource()); }},
    {"TCustomMeshDef::LinkMeshBuffer, its own vertices with the indices given apart", staticQuad,
     [](TMeshDef& t, TMeshDef& s) { t.LinkMeshBuffer(nullptr, s.GetVertexSource(), nullptr); }},
    {"TMeshDef::ApplyToMeshDef, into itself", Quad,
     [](TMeshDef& t, TMeshDef& s) { s.ApplyToMeshDef(&t, {TCopyVertexOption::ExchangeYZ}); }},
    {"TMeshDef::ApplyTransformationMatrixToVertices, its own transform", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.ApplyTransformationMatrixToVertices(s.Transform(), true); }},
    {"TMeshDef::ApplyTransformationMatrixToVertices, its own transform of zeros", zeroTransform,
     [](TMeshDef& t, TMeshDef& s) { t.ApplyTransformationMatrixToVertices(s.Transform(), true); }},
    {"TCustomMeshDef::ApplyTransformation, its own transform", Quad,
     [](TMeshDef& t, TMeshDef& s) { t.ApplyTransformation(s.Transform()); }},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Call);
    std::unique_ptr<TMeshDef> self = row.Make();
    const std::string selfRaised = Raised([&] { row.Run(*self, *self); });
    // Both come from the same factory as self, so they start out equal to it but share no part
    // with each other.
    std::unique_ptr<TMeshDef> target = row.Make(), twin = row.Make();
    const std::string copyRaised = Raised([&] { row.Run(*target, *twin); });
    // The raise text comes before the outline, so a different message fails the row even if the
    // meshes match. The twin's own state afterwards isn't compared.
    EXPECT_EQ(selfRaised + Outline(*self), copyRaised + Outline(*target));
  }
}

// A linked definition linked again to what it borrows holds what a link to
// the lender gives.
TEST_F(DefinitionSelfCopy, ALinkedMeshDefinitionGivenWhatItBorrowsHoldsWhatALinkToTheLenderGives)
{
  // Declared first and so destroyed last: self and copy borrow from the lender and must be gone
  // before it.
  TMeshDef lender;
  FillMesh(lender, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  lender.SetIsStatic(true);
  TMeshDef self, copy;
  for (TMeshDef* def : {&self, &copy})
    def->LinkMeshBuffer(lender.BufferObject(), lender.GetVertexSource(), lender.GetIndexSource());
  // Unlike the first link, the arguments are now read from self, which at this point holds what it
  // borrowed from the lender.
  self.LinkMeshBuffer(self.BufferObject(), self.GetVertexSource(), self.GetIndexSource());
  copy.LinkMeshBuffer(lender.BufferObject(), lender.GetVertexSource(), lender.GetIndexSource());
  EXPECT_EQ(Outline(self), Outline(copy));
  // Comparing addresses, not contents, shows that the vertices are still borrowed and were not
  // copied.
  EXPECT_EQ(self.GetVertexSource(), lender.GetVertexSource());
  // Behind self stands the lender's buffer object. Taking the argument literally would have made
  // self's buffer object refer to itself.
  EXPECT_EQ(self.BufferObject()->StaticBuffer(), lender.BufferObject());
}

// The other copying calls of the definitions, each given itself or a part
// of itself, against an equal copy held elsewhere.
TEST_F(DefinitionSelfCopy, EveryOtherCopyFromItselfGivesWhatAnEqualCopyGives)
{
  // Each Run builds its own objects and returns the target's contents as text, so the two calls
  // for a row share no state and their order doesn't matter.
  const struct
  {
    const char* Call;
    // What the target holds once the call ran with self (or an equal copy).
    std::function<std::string(bool self)> Run;
  } rows[] = {
    {"TMaterialDef::RemoveShader and RemoveExtension, the id of one of its own",
     [](bool self) {
       const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(nullptr, "");
       for (const char* id : {"a", "b", "c"})
       {
         material->AddShader(id, TContextShaderKindEx::VertexShader, "void main() {}", TShaderLanguage::GLSL);
         material->AddExtension(id);
       }
       // This string lives apart from the lists. In the self case the id comes from the very
       // element being removed, and if it is passed by reference it must not be read once that
       // element is gone. When just c goes, the text is "a b a b ", shaders first.
       const std::string copy = "c";
       material->RemoveShader(self ? material->Shaders()->back()->Id() : copy);
       material->RemoveExtension(self ? material->Extensions()->back()->Id() : copy);
       std::string text;
       for (const auto& shader : *material->Shaders())
         text += shader->Id() + " ";
       for (const auto& extension : *material->Extensions())
         text += extension->Id() + " ";
       return text;
     }},
    {"TMaterialDef::RemoveMaterialBehaviourRef, the id of its own last reference",
     [](bool self) {
       const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(nullptr, "");
       // Ids longer than a short string's own room, held apart from the
       // reference that names them.
       TBehaviourDef twice, once;
       twice.SetId("a behaviour referred to twice, under two names");
       once.SetId("a behaviour referred to once, under one name");
       material->AddMaterialBehaviourRef("first", &twice);
       material->AddMaterialBehaviourRef("other", &once);
       // The first and last reference carry the same id, with another between them. A removal that
       // keeps searching after its first match still needs the id, which may belong to the
       // reference just removed.
       material->AddMaterialBehaviourRef("second", &twice);
       const std::string copy = twice.Id();
       material->RemoveMaterialBehaviourRef(self ? material->BehaviourRefs()->back()->Id() : copy);
       // Names are listed because first and second can't be told apart by id.
       std::string text;
       for (const auto& ref : *material->BehaviourRefs())
         text += ref->DisplayName + " ";
       return text;
     }},
    {"TVertexIndexMap::Assign, the map itself",
     [](bool self) {
       TVertexIndexMap map, twin;
       for (TVertexIndexMap* m : {&map, &twin})
       {
         m->AddIndex(0, 0);
         m->AddIndex(0, 3);
         m->AddIndex(2, 1);
       }
       // Clearing the target before copying would leave the self case with an empty text, while
       // the twin still supplies its three indices under keys 0 and 2.
       map.Assign(self ? &map : &twin);
       std::string text;
       for (const auto& pair : map)
         for (uint32_t index : pair.Value)
           text += std::to_string(pair.Key) + ":" + std::to_string(index) + " ";
       return text;
     }},
    {"TVertexJointsList::operator=, the list itself; SetItem, one of its own entries",
     [](bool self) {
       TVertexJointsList list(nullptr, 2), twin(nullptr, 2);
       for (TVertexJointsList* l : {&list, &twin})
       {
         TVertexJoints entry;
         entry.Position = {1, 2, 3};
         entry.JointsCount = 1;
         entry.WeightsArray[0] = 0.5f;
         l->SetItem(1, entry);
       }
       // Both operands are lvalues of one type, so the conditional yields the list itself and not
       // a temporary copy; the assignment really sees its own target.
       list = self ? list : twin;
       // Entry 1 is copied over entry 0 of the same list. When nothing is lost on the way, both
       // entries read 2.000000/1/0.500000.
       list.SetItem(0, (self ? list : twin).GetItem(1));
       std::string text;
       for (int32_t i = 0; i < list.Count(); ++i)
       {
         const TVertexJoints entry = list.GetItem(i);
         text += std::to_string(entry.Position.Y) + "/" + std::to_string(entry.JointsCount) + "/" +
                 std::to_string(entry.WeightsArray[0]) + " ";
       }
       return text;
     }},
    {"TShaderDef::SetSourceCode, its own lines",
     [](bool self) {
       TShaderDef shader, twin;
       for (TShaderDef* s : {&shader, &twin})
       {
         s->SourceCode().Add("void main()");
         s->SourceCode().Add("{}");
       }
       // The argument is the shader's own line list in the self case, so emptying the list before
       // reading it would lose both lines.
       shader.SetSourceCode((self ? shader : twin).SourceCode());
       return shader.SourceCode().Text();
     }},
    {"TInterpolatorDef::AddKey, the value of one of its own keys",
     [](bool self) {
       TPoint3DInterpolatorDef keys(nullptr), twin(nullptr);
       for (TPoint3DInterpolatorDef* k : {&keys, &twin})
         k->AddKey(0, {1, 2, 3}, TInterpolationType::Linear);
       // The value is read out of key 0 while key 1 is being added, which may move the key
       // storage. A sound copy gives both keys a Z of 3.
       keys.AddKey(1, (self ? keys : twin).Keys()[0]->Value, TInterpolationType::Linear);
       std::string text;
       for (const auto& key : keys.Keys())
         text += std::to_string(key->Key) + ":" + std::to_string(key->Value.Z) + " ";
       return text;
     }},
    {"TKarvonaBitmapCacheEntry::SetBitmap, its own bitmap; Assign, the entry itself; the cache's Assign, itself",
     [](bool self) {
       TKarvonaBitmapCache cache(nullptr), other(nullptr);
       auto* entry = static_cast<TKarvonaBitmapCacheEntry*>(cache.Add());
       auto* twin = static_cast<TKarvonaBitmapCacheEntry*>(other.Add());
       for (TKarvonaBitmapCacheEntry* e : {entry, twin})
       {
         e->Bitmap()->SetSize(2, 2);
         e->Bitmap()->Clear(0xFF112233);
       }
       TKarvonaBitmapCacheEntry* source = self ? entry : twin;
       entry->SetBitmap(*source->Bitmap());
       entry->Assign(source);
       cache.Assign(self ? &cache : &other);
       // Fetched anew from the cache, since assigning a cache may replace its entries and leave
       // the earlier entry pointer dangling.
       const auto* kept = static_cast<TKarvonaBitmapCacheEntry*>(cache.Items(0));
       TBitmapData data;
       TAlphaColor pixel = 0;
       // pixel stays 0 when the bitmap can't be mapped. The fill colour has full alpha, so 0 can't
       // be mistaken for a pixel that kept it.
       if (kept->Bitmap()->Map(TMapAccess::Read, data))
       {
         pixel = data.GetPixel(1, 1);
         kept->Bitmap()->Unmap(data);
       }
       return std::to_string(cache.Count()) + " " + std::to_string(kept->Bitmap()->Width()) + " " +
              std::to_string(pixel);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Call);
    EXPECT_EQ(row.Run(true), row.Run(false));
  }
}
