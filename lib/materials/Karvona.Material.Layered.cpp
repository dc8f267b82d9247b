/*
 * Keeps an ordered list of layers, each naming a material source, and presents it to the context
 * as one material. The source owns the layer collection and creates the material, which holds a
 * plain pointer back and copies nothing. Applying the material hands it to the context, which can
 * then ask for the count and each layer's material source. Those answers are read from the
 * collection at each call, so edits to the layers show without recreating the material.
 */
#include "lib/materials/Karvona.Material.Layered.h"

#include "lib/context/Karvona.Context.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Exceptions.h"

// --- layers ---------------------------------------------------------------

void TKarvonaLayeredMaterialItem::SetMaterial(TMaterialSource* value)
{
  FMaterial = value;
}

void TKarvonaLayeredMaterialItem::Assign(const TPersistent* source)
{
  // Copies the reference, not the material source, so both layers then share one. A null source
  // fails the cast and goes to the base.
  if (const auto* item = dynamic_cast<const TKarvonaLayeredMaterialItem*>(source))
  {
    FName = item->FName;
    FMaterial = item->FMaterial;
    return;
  }
  TCollectionItem::Assign(source);
}

// --- material -------------------------------------------------------------

namespace
{
// Lines end in CR LF, as in every generated shader text.
const char* const LayeredVertexText =
  "#version 430\r\n\r\n\r\n"
  "uniform vec4 _MVPMatrix[4];\r\n"
  "in vec3 a_Position;\r\n"
  "out vec4 v_WorldProjViewVertPos;\r\n"
  "void main()\r\n"
  "{\r\n"
  "  vec4 p = vec4(a_Position, 1.0);\r\n"
  "  vec4 position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), "
  "dot(_MVPMatrix[3], p));\r\n"
  "  gl_Position = position;\r\n"
  "  v_WorldProjViewVertPos = position;\r\n"
  "}\r\n";

// Colour, alpha, normal and emissive are written as zero. The position output holds clip-space
// xyz, with window depth in w.
const char* const LayeredPixelText =
  "#version 430\r\n\r\n\r\n"
  "in vec4 v_WorldProjViewVertPos;\r\n"
  "layout(location = 0) out vec4 o_Albedo;\r\n"
  "layout(location = 1) out float o_Alpha;\r\n"
  "layout(location = 2) out vec4 o_Position;\r\n"
  "layout(location = 3) out vec3 o_Normals;\r\n"
  "layout(location = 4) out vec3 o_Emissive;\r\n"
  "void main()\r\n"
  "{\r\n"
  "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
  "  o_Alpha = 0.0;\r\n"
  "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
  "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
  "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
  "}\r\n";
} // namespace

void TKarvonaLayeredMaterial::DoInitialize()
{
  const std::string name = "Layered-" + std::to_string(NextMaterialShaderSerial());
  // Named without the leading underscore that the shader text gives its uniform; a rename must
  // touch both.
  TContextShaderVariable mvp{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4};
  mvp.ShaderKind = TContextShaderKind::VertexShader;
  FVertexShader = TShaderManager::RegisterShaderFromData(
    name + ".fvs", TContextShaderKind::VertexShader, {},
    {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(LayeredVertexText), {mvp})});
  FPixelShader = TShaderManager::RegisterShaderFromData(
    name + ".fps", TContextShaderKind::PixelShader, {},
    {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(LayeredPixelText))});
}

void TKarvonaLayeredMaterial::DoApply(TContext3D& context)
{
  // Checked before the base apply, so a foreign context is refused before the shaders are set.
  auto* engine = dynamic_cast<TKarvonaContext*>(&context);
  if (engine == nullptr)
    throw EInvalidCast("Invalid class typecast");
  TCustomMaterial::DoApply(context);
  engine->SetCurrentLayeredMaterial(this);
}

int TKarvonaLayeredMaterial::GetMaterialsCount() const
{
  return FSource && FSource->Materials() ? FSource->Materials()->Count() : 0;
}

TKarvonaLayeredMaterialItem* TKarvonaLayeredMaterial::GetMaterialItem(int index) const
{
  // The count is 0 without a source or collection, so this test also guards the dereference below.
  // With two layers, 0 and 1 pass; -1 and 2 give null.
  if (index < 0 || index >= GetMaterialsCount())
    return nullptr;
  return FSource->Materials()->Items(index);
}

TMaterialSource* TKarvonaLayeredMaterial::GetMaterialItem(TContext3D*, int index) const
{
  // Null means either an index out of range or a layer without a live material source.
  const TKarvonaLayeredMaterialItem* item = GetMaterialItem(index);
  return item ? item->Material() : nullptr;
}

// --- source ---------------------------------------------------------------

TKarvonaLayeredMaterialSource::TKarvonaLayeredMaterialSource(TComponent* owner)
  : TMaterialSource(owner), FMaterials(new TKarvonaLayeredMaterialCollection(this))
{
}

TKarvonaLayeredMaterialSource::~TKarvonaLayeredMaterialSource() = default;

TKarvonaLayeredMaterialItem* TKarvonaLayeredMaterialSource::AddLayer(const std::string& name,
                                                                    TMaterialSource* material)
{
  TKarvonaLayeredMaterialItem* item = FMaterials->Add();
  item->SetDisplayName(name);
  item->SetMaterial(material);
  return item;
}

TMaterial* TKarvonaLayeredMaterialSource::CreateMaterial()
{
  // The material does not own this source, which must outlive its use.
  return TMaterial::Create<TKarvonaLayeredMaterial>(this);
}
