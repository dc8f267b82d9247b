// Every public call of the materials room that copies from an argument,
// given its target itself or a part of its target: what the target holds
// afterwards is what the same call gives for an equal copy of that argument
// held elsewhere.
#include "MaterialTestSupport.h"

#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "platform/rtl/StringList.h"
#include "tests/support/QuietBehaviour.h"

#include <functional>
#include <memory>
#include <string>

namespace
{
// Runs one copy call in two equally built worlds, once with an equal copy of the argument held
// elsewhere and once with the target itself or a part of it, and compares the results as text.
// TWorld builds the state, and Outline() flattens it into one string, so a row needs no comparison
// code of its own. CopyOf and AssignItem supply the equal copies, and As narrows the source to the
// class a row needs. A row's Kind decides which source class its call can cast to. Both worlds are
// synced before the final comparison, because their texture pools may lag behind the bitmaps by
// different amounts.
enum class TKind { Default, BumpMap, POM, PBR };

// A source of kind with every entry a row copies into, each entry's bitmap
// of its own size and colour, two behaviours, user shader lines, and a
// layered source over it and a second layer.
struct TWorld
{
  // The order matters: entries must exist before they are given pixels, and the layered source is
  // built last because its first layer is the finished Source.
  explicit TWorld(TKind kind)
  {
    // There is no default case, so a new TKind needs its own case here. Without one Source stays
    // null and the SetName call after the switch dereferences it.
    switch (kind)
    {
    case TKind::Default: Source = new TKarvonaDefaultMaterialSource(Root.get()); break;
    case TKind::BumpMap: Source = new TKarvonaBumpMapMaterialSource(Root.get()); break;
    case TKind::POM: Source = new TKarvonaPOMMaterialSource(Root.get()); break;
    case TKind::PBR: Source = new TKarvonaPBRMaterialSource(Root.get()); break;
    }
    Source->SetName("S");
    Source->SetUseTexture0(true);
    // Names the chosen kind already provides are skipped and the missing ones are added, so each
    // of these names can be looked up through Entry() whatever the kind.
    for (const char* name : {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "SpecularMapTexture",
                             "POMTexture", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
                             "EmissiveTexture"})
      if (Source->FindBitmapEntryByName(name) == nullptr)
        Source->AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                          false, true, true, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
    // Each entry gets values derived from its index, so a copy that lands in the wrong entry or
    // does not happen shows in the outline. Entry 0 has tiling (1, 2), a 1x2 bitmap and colour
    // 0xFF001000; entry 1 has tiling (2, 2), a 2x2 bitmap and colour 0xFF002000.
    for (int i = 0; i < Source->Bitmaps()->Count(); ++i)
    {
      TKarvonaBitmapPoolEntry& entry = *Source->Bitmaps()->Items(i);
      entry.SetTiling({1.0f + i, 2.0f});
      // This bitmap dies at the end of each pass, so the entry must hold its own pixels and not
      // this address.
      TBitmap pixels(i + 1, 2);
      pixels.Clear(0xFF000000u | (0x10u * (i + 1)) << 8);
      entry.SetBitmap(&pixels);
    }
    // The names are what Outline() prints for the behaviours. Two are attached because one row
    // addresses the behaviour item at index 1.
    B1 = new TQuietBehaviour(Root.get());
    B1->SetName("B1");
    B2 = new TQuietBehaviour(Root.get());
    B2->SetName("B2");
    Source->AttachMaterialBehaviour(B1);
    Source->AttachMaterialBehaviour(B2);
    TStringList lines;
    lines.Add("  // the game's own");
    Source->SetSurfaceShader(&lines);
    Source->SetVertexShader(&lines);
    // Brings the material's texture pool in line with the entries before any row runs; the rows on
    // that pool need its items to be there, one of them at index 1.
    Source->SyncTexturePool();
    Layered = new TKarvonaLayeredMaterialSource(Root.get());
    Layered->AddLayer("first", Source);
    Layered->AddLayer("second", new TKarvonaDefaultMaterialSource(Root.get()));
  }

  TKarvonaDefaultMaterial& Material() const { return *Source->DefaultMaterial(); }
  // The lookup result is dereferenced unchecked, so the name has to be one the constructor made
  // sure of.
  TKarvonaBitmapPoolEntry& Entry(const char* name) const { return *Source->FindBitmapEntryByName(name); }

  // What the source and the layered source hold.
  std::string Outline() const
  {
    // A mismatch shows up as two readable strings in the failure message. Floats go through
    // std::to_string, so a tiling of (1, 2) reads "1.000000,2.000000".
    std::string text;
    for (int i = 0; i < Source->Bitmaps()->Count(); ++i)
    {
      const TKarvonaBitmapPoolEntry& e = *Source->Bitmaps()->Items(i);
      const TKarvonaTextureBitmap& b = *e.Bitmap();
      TBitmapData data;
      // The dash stays when the bitmap cannot be mapped, so such an entry still adds a comparable
      // record instead of ending the outline.
      std::string pixel = "-";
      // Map and Unmap are called through a const_cast because the entry is held by const reference
      // here; the access asked for is read only. Unmap runs just after a successful Map.
      if (const_cast<TKarvonaTextureBitmap&>(b).Map(TMapAccess::Read, data))
      {
        // One pixel stands for the whole bitmap, since the constructor fills each bitmap with a
        // single colour.
        pixel = std::to_string(data.GetPixel(0, 0));
        const_cast<TKarvonaTextureBitmap&>(b).Unmap(data);
      }
      text += "[" + e.Name() + " " + std::to_string(e.Tiling().X) + "," + std::to_string(e.Tiling().Y) + " " +
              std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " " + pixel + " " +
              std::to_string(static_cast<int>(b.Components())) + " " + std::to_string(static_cast<int>(b.Format())) +
              "]";
    }
    const TKarvonaTexturePool& textures = *Material().Textures();
    text += " textures:";
    // A plus or minus records whether a texture is set, not what it contains. Pixel contents are
    // covered by the bitmap part above.
    for (int i = 0; i < textures.Count(); ++i)
      text += " " + textures.Items(i)->DisplayName() + (textures.Items(i)->Texture() ? "+" : "-");
    const TKarvonaMaterialBehaviourCollection& behaviours = *Material().Behaviours();
    text += " behaviours:";
    // Both the item and the behaviour it points to are recorded, so an item that survives a copy
    // but loses its behaviour prints "-" and differs.
    for (int i = 0; i < behaviours.Count(); ++i)
      text += " " + behaviours.Items(i)->DisplayName() + "=" +
              (behaviours.Items(i)->Behaviour() ? behaviours.Items(i)->Behaviour()->Name() : "-");
    text += " vs:" + Source->GetVertexShader()->Text() + " fs:" + Source->GetSurfaceShader()->Text();
    text += " layers:";
    for (int i = 0; i < Layered->Materials()->Count(); ++i)
    {
      // A layer that lost its material prints "-" in place of the material's name.
      const TKarvonaLayeredMaterialItem& item = *Layered->Materials()->Items(i);
      text += " " + item.DisplayName() + "=" + (item.Material() ? item.Material()->Name() : "-");
    }
    return text;
  }

  // The initialiser runs before the constructor body, which passes Root.get() to each component it
  // creates.
  TObjectPtr<TComponent> Root{new TComponent(nullptr)};
  // A plain pointer that this struct does not delete; the constructor sets it before anything
  // reads it.
  TKarvonaDefaultMaterialSource* Source = nullptr;
  TKarvonaLayeredMaterialSource* Layered = nullptr;
  TQuietBehaviour* B1 = nullptr;
  TQuietBehaviour* B2 = nullptr;
};

std::unique_ptr<TKarvonaTextureBitmap> CopyOf(const TBitmap* bitmap)
{
  // The bitmap must not be null. The caller owns the result; where a row writes CopyOf(own).get()
  // inside a call, the temporary lives until that whole statement ends, so the setter sees a live
  // bitmap.
  auto copy = std::make_unique<TKarvonaTextureBitmap>();
  copy->Assign(*bitmap);
  return copy;
}

// A collection item assigned from itself, or from an equal item of another
// collection of its kind.
template <class TItem, class TCollectionOf>
void AssignItem(TItem& item, bool fromItself, TCollectionOf& elsewhere)
{
  // Here source and target are the same object, so an Assign that clears the target before reading
  // the source would lose the values.
  if (fromItself)
  {
    item.Assign(&item);
    return;
  }
  // The static_cast holds just when elsewhere is a collection whose items are TItem, so the caller
  // has to pair the two types correctly.
  auto* copy = static_cast<TItem*>(elsewhere.Add());
  // The values go out to the copy and come back, so the second Assign reads from an object that
  // shares no identity with the target.
  copy->Assign(&item);
  item.Assign(copy);
}

template <class T>
T& As(TKarvonaDefaultMaterialSource* source)
{
  // A reference cast throws std::bad_cast on a mismatch, so a row whose Kind does not fit its call
  // fails at once instead of working on the wrong class.
  return dynamic_cast<T&>(*source);
}

using MaterialSelfCopy = MaterialOnContext;

TEST_F(MaterialSelfCopy, ACopyFromItselfOrFromInsideItGivesWhatAnEqualCopyGives)
{
  const struct
  {
    const char* Name;
    TKind Kind;
    // Calls the copy with the target itself or its part (fromItself), or
    // with an equal copy of that argument held elsewhere.
    std::function<void(TWorld&, bool fromItself)> Call;
  } rows[] = {
    {"a source's SetBitmaps given its own pool", TKind::Default,
     [](TWorld& w, bool self) {
       // Returning the void call ends the lambda, so the separate pool below is built just for the
       // other case.
       if (self)
         return w.Source->SetBitmaps(w.Source->Bitmaps());
       TKarvonaBitmapPool copy(nullptr);
       copy.Assign(w.Source->Bitmaps());
       w.Source->SetBitmaps(&copy);
     }},
    {"a source's SetTexture given its own texture", TKind::Default,
     [](TWorld& w, bool self) {
       TBitmap* own = w.Source->GetTexture();
       w.Source->SetTexture(self ? own : CopyOf(own).get());
     }},
    {"a source's SetTexture given its own normal map", TKind::Default,
     [](TWorld& w, bool self) {
       // The argument is a different entry from the one written. Since each entry has its own
       // bitmap width, the copied normal map is visible as a new size on the texture entry.
       TBitmap* own = w.Source->GetNormalMap();
       w.Source->SetTexture(self ? own : CopyOf(own).get());
     }},
    {"a source's SetNormalMap given its own normal map", TKind::Default,
     [](TWorld& w, bool self) {
       TBitmap* own = w.Source->GetNormalMap();
       w.Source->SetNormalMap(self ? own : CopyOf(own).get());
     }},
    {"a source's SetDisplacementMap given its own displacement map", TKind::Default,
     [](TWorld& w, bool self) {
       TBitmap* own = w.Source->GetDisplacementMap();
       w.Source->SetDisplacementMap(self ? own : CopyOf(own).get());
     }},
    {"a bump map source's SetSpecularMap given its own", TKind::BumpMap,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaBumpMapMaterialSource>(w.Source);
       TBitmap* own = s.GetSpecularMap();
       s.SetSpecularMap(self ? own : CopyOf(own).get());
     }},
    {"a parallax source's SetParallaxOcclusionMap given its own", TKind::POM,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPOMMaterialSource>(w.Source);
       TBitmap* own = s.GetParallaxOcclusionMap();
       s.SetParallaxOcclusionMap(self ? own : CopyOf(own).get());
     }},
    {"a PBR source's SetMetalnessTexture given its own", TKind::PBR,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPBRMaterialSource>(w.Source);
       TBitmap* own = s.GetMetalnessTexture();
       s.SetMetalnessTexture(self ? own : CopyOf(own).get());
     }},
    {"a PBR source's SetRoughnessTexture given its own", TKind::PBR,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPBRMaterialSource>(w.Source);
       TBitmap* own = s.GetRoughnessTexture();
       s.SetRoughnessTexture(self ? own : CopyOf(own).get());
     }},
    {"a PBR source's SetAmbientOcclusionTexture given its own", TKind::PBR,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPBRMaterialSource>(w.Source);
       TBitmap* own = s.GetAmbientOcclusionTexture();
       s.SetAmbientOcclusionTexture(self ? own : CopyOf(own).get());
     }},
    {"a PBR source's SetEmissiveTexture given its own", TKind::PBR,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPBRMaterialSource>(w.Source);
       TBitmap* own = s.GetEmissiveTexture();
       s.SetEmissiveTexture(self ? own : CopyOf(own).get());
     }},
    {"a PBR source's SetSpecularMap given its own", TKind::PBR,
     [](TWorld& w, bool self) {
       auto& s = As<TKarvonaPBRMaterialSource>(w.Source);
       TBitmap* own = s.GetSpecularMap();
       s.SetSpecularMap(self ? own : CopyOf(own).get());
     }},
    {"a pool entry's SetBitmap given its own bitmap", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaBitmapPoolEntry& e = w.Entry("NormalMapTexture");
       e.SetBitmap(self ? e.Bitmap() : CopyOf(e.Bitmap()).get());
     }},
    {"a pool entry assigned from itself", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaBitmapPool elsewhere(nullptr);
       AssignItem(w.Entry("NormalMapTexture"), self, elsewhere);
     }},
    {"a source's SetBehaviours given its own", TKind::Default,
     [](TWorld& w, bool self) {
       if (self)
         return w.Source->SetBehaviours(w.Source->GetBehaviours());
       TKarvonaMaterialBehaviourCollection copy(nullptr);
       copy.Assign(w.Source->GetBehaviours());
       w.Source->SetBehaviours(&copy);
     }},
    {"a material's SetBehaviours given its own", TKind::Default,
     [](TWorld& w, bool self) {
       if (self)
         return w.Material().SetBehaviours(w.Material().Behaviours());
       TKarvonaMaterialBehaviourCollection copy(nullptr);
       copy.Assign(w.Material().Behaviours());
       w.Material().SetBehaviours(&copy);
     }},
    {"a behaviour item assigned from itself", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaMaterialBehaviourCollection elsewhere(nullptr);
       AssignItem(*w.Material().Behaviours()->Items(1), self, elsewhere);
     }},
    {"a source's SetSurfaceShader given its own lines", TKind::Default,
     [](TWorld& w, bool self) {
       TStringList* own = w.Source->GetSurfaceShader();
       // The copy is taken before the setter runs in both cases, so the two runs differ just in
       // which list is passed.
       TStringList copy = *own;
       w.Source->SetSurfaceShader(self ? own : &copy);
     }},
    {"a source's SetVertexShader given its own lines", TKind::Default,
     [](TWorld& w, bool self) {
       TStringList* own = w.Source->GetVertexShader();
       TStringList copy = *own;
       w.Source->SetVertexShader(self ? own : &copy);
     }},
    {"a user function's SetSourceCode given its own lines", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaCompositeNode& functions = *w.Material().FragmentShaderNode()->Globals()->Functions();
       // The node is found by type and used unchecked, so the material's fragment builder has to
       // hold such a function node.
       auto* node = functions.FindNode<TKarvonaSurfaceShaderFuncNode>();
       const TStringList copy = node->SourceCode();
       node->SetSourceCode(self ? node->SourceCode() : copy);
     }},
    {"a material's texture pool assigned from itself", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaTexturePool& pool = *w.Material().Textures();
       if (self)
         return pool.Assign(&pool);
       TKarvonaTexturePool copy(nullptr);
       copy.Assign(&pool);
       pool.Assign(&copy);
     }},
    {"a texture pool entry assigned from itself", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaTexturePool elsewhere(nullptr);
       AssignItem(*w.Material().Textures()->Items(1), self, elsewhere);
     }},
    {"a layered source's SetMaterials given its own", TKind::Default,
     [](TWorld& w, bool self) {
       if (self)
         return w.Layered->SetMaterials(w.Layered->Materials());
       TKarvonaLayeredMaterialCollection copy(nullptr);
       copy.Assign(w.Layered->Materials());
       w.Layered->SetMaterials(&copy);
     }},
    {"a layer assigned from itself", TKind::Default,
     [](TWorld& w, bool self) {
       TKarvonaLayeredMaterialCollection elsewhere(nullptr);
       AssignItem(*w.Layered->Materials()->Items(0), self, elsewhere);
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // Each row gets two fresh worlds, so no row sees what an earlier one changed.
    TWorld fromElsewhere(row.Kind);
    TWorld fromItself(row.Kind);
    // Guards the comparison below: if the worlds differed from the start, equal or unequal results
    // would prove nothing. A failure here ends the whole test, later rows included.
    ASSERT_EQ(fromItself.Outline(), fromElsewhere.Outline());
    row.Call(fromElsewhere, false);
    row.Call(fromItself, true);
    // The material's texture pool follows the bitmaps lazily (a copy from
    // elsewhere leaves the replaced entries until the next sync, a copy from
    // itself changes nothing): compare what both hold once synced.
    fromElsewhere.Source->SyncTexturePool();
    fromItself.Source->SyncTexturePool();
    // An EXPECT lets the remaining rows run after a mismatch, and the trace set above names the
    // row.
    EXPECT_EQ(fromItself.Outline(), fromElsewhere.Outline());
    // Both still work: the material applies.
    fromItself.Material().DoApplyTexturePool(*FContext);
    // This runs on the self-copied world, whose pool and behaviours could have been damaged in
    // ways the outline does not print.
    fromItself.Material().DoApplyBehaviours(*FContext);
  }
}
} // namespace
