// The eight material variants and their sources: presets and defines after
// construction, the defines that follow later changes, the variant bitmap
// entries and their errors, and the POM and PBR definition extensions.
#include "MaterialTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/materials/Karvona.Material.Blinn.h"
#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "lib/materials/Karvona.Material.Phong.h"
#include "lib/materials/Karvona.Material.VertexColor.h"
#include "lib/materials/Karvona.Material.h"
#include "tests/support/ExceptionMessage.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
// Checks the material variants by swapping a source of the wanted class into the fixture and
// reading back its material's values, its defines and its generated fragment text. Use() replaces
// the source, and the helpers V, F and FragmentText go through Material() on each call, so they
// follow whichever source is current. A table drives the construction checks, while the other
// tests change one source step by step, or send it through a definition and back. References
// returned by an earlier Use() must not be used after the next one, because the source they name
// has been replaced.
class MaterialVariants : public MaterialOnContext
{
protected:
  // Replaces the fixture's default source with one of class T.
  template <class T>
  T& Use()
  {
    // The source is created with a null owner and handed to FSource. The static_cast in the next
    // statement is valid because the object was just made as a T.
    FSource.reset(new T(nullptr));
    return static_cast<T&>(*FSource);
  }
  bool V(const std::string& define) { return Material().VertexShaderNode()->Defined(define); }
  bool F(const std::string& define) { return Material().FragmentShaderNode()->Defined(define); }
  std::string FragmentText()
  {
    // The code is held as bytes, so it is copied into a string to let the tests search it with
    // find.
    const std::vector<uint8_t>& code = Material().FragmentShaderSource().Code;
    return {code.begin(), code.end()};
  }
};

struct VariantCase
{
  const char* Name;
  std::function<TKarvonaDefaultMaterialSource*()> Make;
  // A reference to the class's own info object, so a case holds no copy and cannot be reassigned.
  const TClassInfo& MaterialClass;
  TKarvonaShadingModel Model;
  float Shininess;
  // InBoth must be defined in the vertex and the fragment builder, and Absent in neither.
  // InFragment is checked in the fragment builder alone and says nothing about the vertex one.
  std::vector<std::string> InBoth, InFragment, Absent;
};

template <class T>
std::function<TKarvonaDefaultMaterialSource*()> Maker()
{
  // Construction is delayed until the case runs, and whoever calls the function takes over the new
  // source; the loop gives it to FSource at once.
  return [] { return new T(nullptr); };
}

// Shared base of the normal map, bump map and POM rows, so a change here changes what all three
// expect.
const std::vector<std::string> NormalMapping = {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0",
                                                "DISPLACEMENT", "NORMALMAP", "BUMP", "BLINNPHONG"};

std::vector<std::string> Plus(std::vector<std::string> list, const std::vector<std::string>& more)
{
  // The list came in by value, so the shared base stays as it was. NormalMapping with
  // {"SPECULARMAP"} gives its eight names followed by that one.
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

TEST_F(MaterialVariants, ConstructionSetsPresetsAndDefines)
{
  using SM = TKarvonaShadingModel;
  const VariantCase cases[] = {
    {"vertex colour", Maker<TKarvonaVertexColorMaterialSource>(), TKarvonaVertexColorMaterial::StaticClassInfo(),
     SM::smBlinnPhong, 32, {"USE_VERTEXCOLOR", "LIGHTING", "USE_SPECULAR", "BLINNPHONG"}, {},
     {"USE_TEXTURE", "USE_TEXTURE0", "PHONG", "PBR"}},
    {"Lambert", Maker<TKarvonaLambertMaterialSource>(), TKarvonaLambertMaterial::StaticClassInfo(), SM::smLambert, 32,
     {"LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {"USE_SPECULAR", "PHONG", "BLINNPHONG", "PBR", "USE_VERTEXCOLOR"}},
    {"Phong", Maker<TKarvonaPhongMaterialSource>(), TKarvonaPhongMaterial::StaticClassInfo(), SM::smPhong, 50,
     {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "PHONG"}, {"USE_TEXTURE0"}, {"BLINNPHONG", "PBR", "NORMALMAP"}},
    {"Blinn-Phong", Maker<TKarvonaBlinnMaterialSource>(), TKarvonaBlinnMaterial::StaticClassInfo(), SM::smBlinnPhong,
     50, {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "BLINNPHONG"}, {"USE_TEXTURE0"}, {"PHONG", "PBR"}},
    {"normal map", Maker<TKarvonaNormalMapMaterialSource>(), TKarvonaNormalMapMaterial::StaticClassInfo(),
     SM::smBlinnPhong, 32, NormalMapping, {}, {"SPECULARMAP", "POM", "PBR"}},
    {"bump map", Maker<TKarvonaBumpMapMaterialSource>(), TKarvonaBumpMapMaterial::StaticClassInfo(),
     SM::smBlinnPhong, 32, Plus(NormalMapping, {"SPECULARMAP"}), {}, {"POM", "PBR"}},
    {"POM", Maker<TKarvonaPOMMaterialSource>(), TKarvonaPOMMaterial::StaticClassInfo(), SM::smBlinnPhong, 32,
     Plus(NormalMapping, {"POM", "POM_DISCARD"}), {}, {"SPECULARMAP", "PBR"}},
    {"PBR", Maker<TKarvonaPBRMaterialSource>(), TKarvonaPBRMaterial::StaticClassInfo(), SM::smPBR, 32,
     {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM",
      "POM_DISCARD", "PBR"},
     {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
     {"PHONG", "BLINNPHONG", "PBR_TEX_EMISSIVE"}},
  };
  for (const VariantCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // Must come before Material() is read, since the new source brings its own material.
    FSource.reset(c.Make());
    TKarvonaDefaultMaterial& m = Material();
    EXPECT_TRUE(m.InheritsFrom(c.MaterialClass));
    // InheritsFrom would also accept a derived class, so comparing the names pins the exact class.
    EXPECT_EQ(m.ClassInfo().ClassName(), c.MaterialClass.ClassName());
    EXPECT_EQ(m.GetShadingModel(), c.Model);
    EXPECT_FLOAT_EQ(m.GetShininess(), c.Shininess);
    // Both builders are tested in one expectation; the streamed name tells which define failed,
    // but not which builder lacked it.
    for (const std::string& d : c.InBoth)
      EXPECT_TRUE(V(d) && F(d)) << d;
    for (const std::string& d : c.InFragment)
      EXPECT_TRUE(F(d)) << d;
    // Fails when either builder has the define, so a leftover on one side is caught too.
    for (const std::string& d : c.Absent)
      EXPECT_FALSE(V(d) || F(d)) << d;
  }
}

TEST_F(MaterialVariants, PBRPresetsScaleTheDefaultsAndSwitchTheTexturesOn)
{
  Use<TKarvonaPBRMaterialSource>();
  TKarvonaDefaultMaterial& m = Material();
  // The colour channels are expected at 0.03 while alpha stays at 1, so the preset must not darken
  // alpha along with them.
  const TAlphaColorF ambient = m.GetAmbient();
  EXPECT_FLOAT_EQ(ambient.R, 0.03f);
  EXPECT_FLOAT_EQ(ambient.B, 0.03f);
  EXPECT_FLOAT_EQ(ambient.A, 1.0f);
  const TAlphaColorF d = FSource->GetDisplacement();
  // The first three components are 0.05 and the last is 0.5, so a single value across the whole
  // vector would not pass.
  EXPECT_FLOAT_EQ(d.R, 0.05f);
  EXPECT_FLOAT_EQ(d.G, 0.05f);
  EXPECT_FLOAT_EQ(d.B, 0.05f);
  EXPECT_FLOAT_EQ(d.A, 0.5f);
  EXPECT_FLOAT_EQ(m.GetNormalIntensity(), 0.1f);
  EXPECT_TRUE(m.GetUsePBRAlbedoTexture() && m.GetUsePBRMetallicTexture() && m.GetUsePBRRoughnessTexture() &&
              m.GetUsePBRAOTexture());
  // Emissive is the one switch of these five that starts off, which matches PBR_TEX_EMISSIVE among
  // the absent defines of the construction table.
  EXPECT_FALSE(m.GetUsePBREmissiveTexture());
}

TEST_F(MaterialVariants, VertexColourDropsTexturingAgainAfterOneGeneration)
{
  Use<TKarvonaVertexColorMaterialSource>();
  TKarvonaDefaultMaterial& m = Material();
  // The starting point: without this check, finding the text after the switch would not show that
  // the switch put it there.
  EXPECT_EQ(FragmentText().find("LOCALS.TexCoord0"), std::string::npos);
  // Turning texturing on lasts for one generation. The next text has the coordinates, and after it
  // has been read the flag is already false again.
  m.SetUseTexturing(true);
  EXPECT_NE(FragmentText().find("LOCALS.TexCoord0"), std::string::npos);
  EXPECT_FALSE(m.GetUseTexturing());
  m.SetUseSpecular(false); // any change regenerates
  // The text regenerated after the unrelated change is without texture coordinates, since the flag
  // had dropped by then.
  EXPECT_EQ(FragmentText().find("LOCALS.TexCoord0"), std::string::npos);
  m.SetUseLighting(false);
  // Lighting differs from texturing: switching it off has no visible effect, as it reads back true
  // without any text being read in between.
  EXPECT_TRUE(m.GetUseLighting());
}

TEST_F(MaterialVariants, LambertEmitsNoSpecularFunction)
{
  Use<TKarvonaLambertMaterialSource>();
  EXPECT_EQ(FragmentText().find("lightComputeSpecular"), std::string::npos);
  Use<TKarvonaBlinnMaterialSource>();
  // The counter-check: it shows that the searched name does occur for a variant with specular
  // light, so the missing match for Lambert means something.
  EXPECT_NE(FragmentText().find("lightComputeSpecular"), std::string::npos);
}

TEST_F(MaterialVariants, ParallaxDiscardEdgesSwitchesPOMDiscardInBothBuilders)
{
  TKarvonaPOMMaterialSource& source = Use<TKarvonaPOMMaterialSource>();
  EXPECT_TRUE(source.GetParallaxDiscardEdges());
  source.SetParallaxDiscardEdges(false);
  EXPECT_FALSE(source.GetParallaxDiscardEdges());
  EXPECT_FALSE(V("POM_DISCARD") || F("POM_DISCARD"));
  // Turning off the edge discard must leave parallax itself on, so POM has to remain in both
  // builders.
  EXPECT_TRUE(V("POM") && F("POM"));
  source.SetParallaxDiscardEdges(true);
  EXPECT_TRUE(V("POM_DISCARD") && F("POM_DISCARD"));
}

TEST_F(MaterialVariants, IndexedDisplacementAddressesOneComponentAndWForTheRest)
{
  // The accessors come in as callables, so one body serves two source classes while the
  // four-component property is reached through their common base.
  auto check = [](TKarvonaDefaultMaterialSource& source, auto get, auto set) {
    source.SetDisplacement({0.1f, 0.2f, 0.3f, 0.4f});
    // Index 3 is the last component, and an index past the end, such as 7, reads the same one.
    EXPECT_FLOAT_EQ(get(3), 0.4f);
    EXPECT_FLOAT_EQ(get(7), 0.4f);
    set(1, 2.0f);
    set(7, 5.0f);
    // Starting from (0.1, 0.2, 0.3, 0.4), writing 2 at index 1 changes G, and writing 5 at index 7
    // lands in A, giving (0.1, 2, 0.3, 5). R and B must be untouched.
    const TAlphaColorF d = source.GetDisplacement();
    EXPECT_FLOAT_EQ(d.R, 0.1f);
    EXPECT_FLOAT_EQ(d.G, 2.0f);
    EXPECT_FLOAT_EQ(d.B, 0.3f);
    EXPECT_FLOAT_EQ(d.A, 5.0f);
  };
  auto& normal = Use<TKarvonaNormalMapMaterialSource>();
  check(
    normal, [&](int i) { return normal.GetIndexedDisplacement(i); },
    [&](int i, float v) { normal.SetIndexedDisplacement(i, v); });
  // This replaces the source behind normal, so the first check has to be finished by now.
  auto& pom = Use<TKarvonaPOMMaterialSource>();
  check(
    pom, [&](int i) { return pom.GetIndexedDisplacement(i); }, [&](int i, float v) { pom.SetIndexedDisplacement(i, v); });
}

TEST_F(MaterialVariants, VariantEntriesExistAndTheirGettersNameTheMissingFeature)
{
  TBitmap pixels(1, 1);
  struct EntryCase
  {
    const char* Entry;
    std::string Message;
    // The getter and setter are wrapped in callables that capture the source by reference, so a
    // case may be run just while that source is the current one.
    std::function<TBitmap*()> Get;
    std::function<void(const TBitmap*)> Set;
  };
  auto& bump = Use<TKarvonaBumpMapMaterialSource>();
  std::vector<EntryCase> cases = {
    {"SpecularMapTexture", "TKarvonaBumpMapMaterialSource.GetSpecularMap not activated in material",
     [&] { return bump.GetSpecularMap(); }, [&](const TBitmap* b) { bump.SetSpecularMap(b); }}};
  // The lambda captures cases by reference, so assigning a new list before the next call changes
  // what it checks.
  auto run = [&](TKarvonaDefaultMaterialSource& source) {
    for (const EntryCase& c : cases)
    {
      SCOPED_TRACE(c.Entry);
      TKarvonaBitmapPoolEntry* entry = source.FindBitmapEntryByName(c.Entry);
      // Inside a lambda an ASSERT leaves just the lambda, so the test goes on with the next
      // source.
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(c.Get(), entry->Bitmap());
      // From here on the entry pointer fetched above must not be used. With the entry gone, getter
      // and setter both have to raise the same message.
      source.RemoveBitmap(c.Entry);
      EXPECT_EQ(MessageOf([&] { c.Get(); }), c.Message);
      EXPECT_EQ(MessageOf([&] { c.Set(&pixels); }), c.Message);
      // While designing, a missing entry gives a null bitmap instead of an exception. The flag is
      // turned off again so that the next case can expect its exceptions.
      source.SetDesigning(true);
      EXPECT_EQ(c.Get(), nullptr);
      source.SetDesigning(false);
    }
  };
  run(bump);

  auto& pom = Use<TKarvonaPOMMaterialSource>();
  cases = {{"POMTexture", "TKarvonaPOMMaterialSource.ParallaxOcclusionMap not activated in material",
            [&] { return pom.GetParallaxOcclusionMap(); }, [&](const TBitmap* b) { pom.SetParallaxOcclusionMap(b); }}};
  run(pom);

  auto& pbr = Use<TKarvonaPBRMaterialSource>();
  // The parts join to texts such as "TKarvonaPBRMaterialSource.MetalnessTexture not activated in
  // material". The specular case differs by naming the getter, GetSpecularMap.
  const std::string prefix = "TKarvonaPBRMaterialSource.";
  const std::string suffix = " not activated in material";
  cases = {
    {"MetalnessTexture", prefix + "MetalnessTexture" + suffix, [&] { return pbr.GetMetalnessTexture(); },
     [&](const TBitmap* b) { pbr.SetMetalnessTexture(b); }},
    {"RoughnessTexture", prefix + "RoughnessTexture" + suffix, [&] { return pbr.GetRoughnessTexture(); },
     [&](const TBitmap* b) { pbr.SetRoughnessTexture(b); }},
    {"AmbientOcclusionTexture", prefix + "AmbientOcclusionTexture" + suffix,
     [&] { return pbr.GetAmbientOcclusionTexture(); }, [&](const TBitmap* b) { pbr.SetAmbientOcclusionTexture(b); }},
    {"EmissiveTexture", prefix + "EmissiveTexture" + suffix, [&] { return pbr.GetEmissiveTexture(); },
     [&](const TBitmap* b) { pbr.SetEmissiveTexture(b); }},
    {"SpecularMapTexture", prefix + "GetSpecularMap" + suffix, [&] { return pbr.GetSpecularMap(); },
     [&](const TBitmap* b) { pbr.SetSpecularMap(b); }},
  };
  // The parallax entry has no case in the list above, so its presence is checked separately.
  EXPECT_NE(pbr.FindBitmapEntryByName("POMTexture"), nullptr);
  run(pbr);
}

TEST_F(MaterialVariants, SetterCopiesThePixelsIntoTheEntry)
{
  auto& bump = Use<TKarvonaBumpMapMaterialSource>();
  TBitmap pixels(2, 3);
  pixels.Clear(0xFF102030);
  bump.SetSpecularMap(&pixels);
  // Overwriting the caller's bitmap after the call shows whether the entry holds its own pixels:
  // shared storage would now read 0xFF000000.
  pixels.Clear(0xFF000000);
  EXPECT_EQ(bump.GetSpecularMap()->Width(), 2);
  TBitmapData data;
  ASSERT_TRUE(bump.GetSpecularMap()->Map(TMapAccess::Read, data));
  // In a bitmap 2 wide and 3 high, (1, 2) is the last pixel, so a copy that stops early is
  // noticed.
  EXPECT_EQ(data.GetPixel(1, 2), 0xFF102030u);
  bump.GetSpecularMap()->Unmap(data);
}

TEST_F(MaterialVariants, POMDefinitionExtensionIsReadOnlyWhenPresent)
{
  auto& pom = Use<TKarvonaPOMMaterialSource>();
  TKarvonaDefaultMaterial& m = Material();
  auto def = TMaterialDef::Create(nullptr, "m");
  def->ParallaxLevels = 20; // read by the default source's load
  pom.LoadFromDefinition(def.get());
  EXPECT_EQ(m.GetParallaxLevels(), 20);
  // Without the extension the switch keeps its value of true, while the level count of 20 comes
  // from the definition itself.
  EXPECT_TRUE(m.GetUseParallaxOcclusion());

  TExtensionDef* extension = def->AddExtension("ParallaxOcclusionMapping");
  extension->Properties().AddOrSetValue("ParallaxLevels", TValue(int32_t{32}));
  extension->Properties().AddOrSetValue("UseParallaxOcclusion", TValue(false));
  // The definition still says 20 while the extension says 32, so this second load shows that the
  // extension wins.
  pom.LoadFromDefinition(def.get());
  EXPECT_EQ(m.GetParallaxLevels(), 32);
  EXPECT_FALSE(m.GetUseParallaxOcclusion());
}

TEST_F(MaterialVariants, POMStoreWritesLevelsSwitchAndMapPresence)
{
  auto& pom = Use<TKarvonaPOMMaterialSource>();
  Material().SetParallaxLevels(40);
  TBitmap pixels(1, 1);
  pom.SetParallaxOcclusionMap(&pixels);
  auto def = TMaterialDef::Create(nullptr, "m");
  pom.StoreToDefinition(def.get());
  const TProperties& p = def->GetExtension("ParallaxOcclusionMapping")->Properties();
  EXPECT_EQ(p.Items("ParallaxLevels").AsInteger(), 40);
  // Compared with the material's current value and not a fixed one, so the check follows the
  // preset if that changes.
  EXPECT_EQ(p.Items("UseParallaxOcclusion").AsBoolean(), Material().GetUseParallaxOcclusion());
  // The map is stored as a yes or no for its presence; this check does not look for pixels.
  EXPECT_TRUE(p.Items("ParallaxOcclusionMap").AsBoolean());
}

TEST_F(MaterialVariants, PBRStoreWritesSwitchesAndMapsAndLoadRestoresTheSwitches)
{
  auto& pbr = Use<TKarvonaPBRMaterialSource>();
  TKarvonaDefaultMaterial& m = Material();
  // Albedo and roughness start on and emissive starts off, so these values differ from the presets
  // and can be recognised after loading.
  m.SetUsePBRAlbedoTexture(false);
  m.SetUsePBRRoughnessTexture(false);
  m.SetUsePBREmissiveTexture(true);
  m.SetUsePBRSpecularTexture(true);
  TBitmap pixels(1, 1);
  pbr.SetMetalnessTexture(&pixels);
  auto def = TMaterialDef::Create(nullptr, "m");
  pbr.StoreToDefinition(def.get());
  const TProperties& p = def->GetExtension("PBR")->Properties();
  EXPECT_FALSE(p.Items("SpecularMap").AsBoolean()); // the entry exists, its bitmap is empty
  EXPECT_TRUE(p.Items("MetalnessTexture").AsBoolean());
  EXPECT_FALSE(p.Items("UsePBRAlbedoTexture").AsBoolean());
  EXPECT_TRUE(p.Items("UsePBRSpecularTexture").AsBoolean());

  // A fresh source starts from the presets, so finding albedo and roughness off and emissive on
  // proves that they came from the definition.
  TObjectPtr<TKarvonaPBRMaterialSource> back(new TKarvonaPBRMaterialSource(nullptr));
  back->LoadFromDefinition(def.get());
  const TKarvonaDefaultMaterial& b = *back->DefaultMaterial();
  EXPECT_FALSE(b.GetUsePBRAlbedoTexture());
  EXPECT_TRUE(b.GetUsePBRMetallicTexture());
  EXPECT_FALSE(b.GetUsePBRRoughnessTexture());
  EXPECT_TRUE(b.GetUsePBRAOTexture());
  EXPECT_TRUE(b.GetUsePBREmissiveTexture());
  EXPECT_TRUE(b.GetUsePBRSpecularTexture());
}

TEST_F(MaterialVariants, StoreSkipsMapsWhoseFeatureIsOff)
{
  auto& pbr = Use<TKarvonaPBRMaterialSource>();
  pbr.RemoveBitmap("NormalMapTexture");
  pbr.RemoveBitmap("POMTexture");
  auto def = TMaterialDef::Create(nullptr, "m");
  EXPECT_NO_THROW(pbr.StoreToDefinition(def.get()));
  // A removed entry leaves no key at all, unlike an existing entry with an empty bitmap, which is
  // stored as false. Storing must also not let the missing entry's exception out.
  EXPECT_FALSE(def->GetExtension("PBR")->Properties().ContainsKey("NormalMap"));
  EXPECT_FALSE(def->GetExtension("ParallaxOcclusionMapping")->Properties().ContainsKey("ParallaxOcclusionMap"));
}

TEST_F(MaterialVariants, RegisteredSourceClassesMakeTheirOwnMaterials)
{
  RegisterMaterialClasses();
  const TClassInfo* info = FindClass("Karvona.Material.PBR.TKarvonaPBRMaterialSource");
  ASSERT_NE(info, nullptr);
  // The class info creates the object through its base type, so the casts below check that the
  // registered name leads to the PBR source and that it makes its own material class.
  TObjectPtr<TObject> made(info->Create(nullptr));
  auto* source = dynamic_cast<TKarvonaPBRMaterialSource*>(made.get());
  ASSERT_NE(source, nullptr);
  EXPECT_NE(dynamic_cast<TKarvonaPBRMaterial*>(source->DefaultMaterial()), nullptr);
  EXPECT_NE(source->FindBitmapEntryByName("MetalnessTexture"), nullptr);
  // Unregistering must take the name out of the lookup again, which also keeps the registration
  // from reaching later tests.
  UnregisterMaterialClasses();
  EXPECT_EQ(FindClass("Karvona.Material.PBR.TKarvonaPBRMaterialSource"), nullptr);
}
} // namespace
