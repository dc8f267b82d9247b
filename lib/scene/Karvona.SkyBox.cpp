/*
 * Keeps six face bitmaps in system memory and copies them into the material's cube map lazily: a
 * face's change only raises a flag, and the next Render does the copying before the cube is drawn.
 * The sky's parameters are held by the material source rather than here, so setters and JSON
 * loading pass through it and fail once it is gone. Streams and files carry the same JSON text,
 * built from the material's whole record. Assigning a face or resizing the cube map can run
 * handlers that free this object, which is why the longer operations hold a guard on themselves
 * and test it after such calls.
 */
#include "lib/scene/Karvona.SkyBox.h"

#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/TextFormat.h"

#include <utility>

namespace
{
// Equals the length of FTextures, which UpdateCubeMap indexes without a range check.
constexpr int FaceCount = 6;

// The reverse of the cast in GetTexture and SetTexture: a face's enum value is also its slot in
// FTextures, so the two numberings must stay the same.
TKarvonaCubeMapFace FaceAt(int index) { return static_cast<TKarvonaCubeMapFace>(index); }

// record with one of its float components replaced.
template <class TRecord>
TRecord WithComponent(TRecord record, float TRecord::*component, float value)
{
  // The record was passed by value, so the caller's own copy keeps its old component.
  record.*component = value;
  return record;
}
} // namespace

TKarvonaSkyBox::TKarvonaSkyBox(TComponent* owner) : TKarvonaCube(owner)
{
  SetSubdivisionsWidth(1);
  SetSubdivisionsDepth(1);
  SetHitTest(false);
  SetOpaque(true);
  SetTwoSide(false);
  SetWidth(500);
  SetHeight(500);
  SetDepth(500);
  // No change event from a constructor (Handlers, rule 6): the matrix is
  // rebuilt here instead.
  Scale().SetPointNoChange({1, -1, 1});
  RecalcLocalMatrix();
  SetFrustumCullingCheck(false);
  // A virtual call from a constructor reaches this class's version, so an override in a derived
  // class does not run here.
  CreateTextures();
  FMaterial = new TKarvonaSkyBoxMaterialSource(this);
  FMaterial->SetParent(this);
  FMaterial->SetStored(false);
  SetMaterialSource(FMaterial);
}

// The material source is an owned component and goes with the sky box.
TKarvonaSkyBox::~TKarvonaSkyBox() { FreeTextures(); }

TKarvonaSkyBoxMaterialSource& TKarvonaSkyBox::MaterialSourceOfSky() const
{
  // The reference becomes null when the component is freed on its own. Sky() and thereby the
  // forwarded properties come through here, so this one test covers them.
  if (!FMaterial)
    throw Exception("TKarvonaSkyBox: the sky's material source was freed");
  return *FMaterial;
}

void TKarvonaSkyBox::SetMode(TKarvonaSkyBoxMode value)
{
  MaterialSourceOfSky().SetMode(value);
  RebuildMesh(true);
}

void TKarvonaSkyBox::CreateTextures()
{
  // Slots that are already filled keep their bitmap and image, so a repeated call makes only the
  // missing ones.
  for (std::unique_ptr<TKarvonaTextureBitmap>& face : FTextures)
    if (!face)
    {
      face = std::make_unique<TKarvonaTextureBitmap>();
      face->SetOwner(this);
      // The handler only sets a flag, so changing all six faces between two draws costs one
      // upload. It captures this, which holds because the faces are owned by the sky box and freed
      // in its destructor.
      face->OnChange = [this](TBitmap&) { FDoUpdateCubeMap = true; };
    }
}

void TKarvonaSkyBox::FreeTextures()
{
  // GetTexture, SetTexture and UpdateCubeMap use the slots without a null test, so after this
  // CreateTextures must run before any of them is called again.
  for (std::unique_ptr<TKarvonaTextureBitmap>& face : FTextures)
    face.reset();
}

TBitmap& TKarvonaSkyBox::GetTexture(TKarvonaCubeMapFace face) const
{
  return *FTextures.at(static_cast<size_t>(face));
}

void TKarvonaSkyBox::SetTexture(TKarvonaCubeMapFace face, const TBitmap& value)
{
  const int width = value.Width();
  // A power of two has a single bit set, so clearing its lowest set bit leaves zero: 256 & 255 is
  // 0 and passes, while 300 & 299 is 296 and is refused. Zero has to be excluded separately,
  // because 0 & -1 is 0 as well.
  if (width <= 0 || width != value.Height() || (width & (width - 1)) != 0)
    throw Exception("Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 "
                    "(2^x).");
  FTextures.at(static_cast<size_t>(face))->Assign(value);
}

// Front is the negative Z face and back the positive one; the getter and setter of a side must
// name the same face.
TBitmap& TKarvonaSkyBox::FrontSide() const { return GetTexture(TKarvonaCubeMapFace::NegativeZ); }
void TKarvonaSkyBox::SetFrontSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::NegativeZ, value); }
TBitmap& TKarvonaSkyBox::BackSide() const { return GetTexture(TKarvonaCubeMapFace::PositiveZ); }
void TKarvonaSkyBox::SetBackSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::PositiveZ, value); }
TBitmap& TKarvonaSkyBox::TopSide() const { return GetTexture(TKarvonaCubeMapFace::PositiveY); }
void TKarvonaSkyBox::SetTopSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::PositiveY, value); }
TBitmap& TKarvonaSkyBox::BottomSide() const { return GetTexture(TKarvonaCubeMapFace::NegativeY); }
void TKarvonaSkyBox::SetBottomSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::NegativeY, value); }
TBitmap& TKarvonaSkyBox::LeftSide() const { return GetTexture(TKarvonaCubeMapFace::NegativeX); }
void TKarvonaSkyBox::SetLeftSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::NegativeX, value); }
TBitmap& TKarvonaSkyBox::RightSide() const { return GetTexture(TKarvonaCubeMapFace::PositiveX); }
void TKarvonaSkyBox::SetRightSide(const TBitmap& value) { SetTexture(TKarvonaCubeMapFace::PositiveX, value); }

void TKarvonaSkyBox::LoadCubeMapFacesFromPath(const std::string& path, const std::string& ext)
{
  // The words are joined without separators: path "sky/" and ext ".png" give "sky/negz.png", so
  // path brings its own slash and ext its own dot.
  static const std::pair<const char*, TKarvonaCubeMapFace> order[] = {
    {"negz", TKarvonaCubeMapFace::NegativeZ}, {"posz", TKarvonaCubeMapFace::PositiveZ},
    {"posy", TKarvonaCubeMapFace::PositiveY}, {"negy", TKarvonaCubeMapFace::NegativeY},
    {"negx", TKarvonaCubeMapFace::NegativeX}, {"posx", TKarvonaCubeMapFace::PositiveX},
  };
  // A face's change handler may free this sky box, and with it what the
  // names were given from: they are copied, and the load stops there.
  const std::string folder = path, extension = ext;
  const TGuarded<TKarvonaSkyBox> self(this);
  // One bitmap serves all six files, since SetTexture copies the image into the face before the
  // next file is read.
  TBitmap image;
  for (const auto& [word, face] : order)
  {
    image.LoadFromFile(folder + word + extension);
    SetTexture(face, image);
    if (!self)
      return;
  }
}

// The one-component setters change a copy of the record and store it back
// through the record's own setter, which clamps and signals the change.

void TKarvonaSkyBox::SetCrescentOfsX(float value) { SetCrescentOfs(WithComponent(CrescentOfs(), &TPointF::X, value)); }
void TKarvonaSkyBox::SetCrescentOfsY(float value) { SetCrescentOfs(WithComponent(CrescentOfs(), &TPointF::Y, value)); }

// The other components pass through the clamping setter again too, as the whole record is handed
// over and not just the changed part.
void TKarvonaSkyBox::SetMieKCoefficientX(float value)
{
  SetMieKCoefficient(WithComponent(MieKCoefficient(), &TVector3D::X, value));
}
void TKarvonaSkyBox::SetMieKCoefficientY(float value)
{
  SetMieKCoefficient(WithComponent(MieKCoefficient(), &TVector3D::Y, value));
}
void TKarvonaSkyBox::SetMieKCoefficientZ(float value)
{
  SetMieKCoefficient(WithComponent(MieKCoefficient(), &TVector3D::Z, value));
}
void TKarvonaSkyBox::SetMieKCoefficientW(float value)
{
  SetMieKCoefficient(WithComponent(MieKCoefficient(), &TVector3D::W, value));
}

void TKarvonaSkyBox::SetPrimariesA(float value) { SetPrimaries(WithComponent(Primaries(), &TPoint3D::X, value)); }
void TKarvonaSkyBox::SetPrimariesB(float value) { SetPrimaries(WithComponent(Primaries(), &TPoint3D::Y, value)); }
void TKarvonaSkyBox::SetPrimariesC(float value) { SetPrimaries(WithComponent(Primaries(), &TPoint3D::Z, value)); }

void TKarvonaSkyBox::SetSize(const TPoint3D& value)
{
  SetWidth(value.X);
  SetHeight(value.Y);
  SetDepth(value.Z);
  DoParentChanged(Parent());
}

std::unique_ptr<TJSONObject> TKarvonaSkyBox::ToJSON() const { return GetConfiguration().ToJSON(); }

void TKarvonaSkyBox::FromJSON(const TJSONObject& json)
{
  // Reading starts from a fresh record, not from the current configuration, and the result is
  // stored only once it has been read completely. An exception while reading therefore leaves the
  // sky as it was.
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  data.FromJSON(json);
  SetConfiguration(data);
}

void TKarvonaSkyBox::SaveToStream(TStream& stream) const
{
  // No length or terminator is written with the text. LoadFromStream takes everything up to the
  // end of the stream, so the configuration must be the last thing in it.
  const std::string text = ToJSON()->ToJSON();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TKarvonaSkyBox::LoadFromStream(TStream& stream)
{
  // A position beyond the end gives a negative count, for example 80 - 100 = -20, which is taken
  // as zero and skips the read.
  const int64_t count = stream.Size() - stream.Position();
  std::string text(static_cast<size_t>(count > 0 ? count : 0), '\0');
  if (!text.empty())
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  const std::unique_ptr<TJSONValue> json = TJSONObject::ParseJSONValue(text);
  // Text that does not parse and valid JSON of another kind, such as an array, both end up as a
  // null pointer here. The object still belongs to json, which has to live until FromJSON returns.
  const auto* object = json ? json->TryAs<TJSONObject>() : nullptr;
  if (object == nullptr)
    throw Exception("invalid sky box configuration - JSON object expected");
  FromJSON(*object);
}

void TKarvonaSkyBox::SaveToFile(const std::string& fileName) const
{
  // fmCreate starts from an empty file, so no tail of a longer, older configuration is left for
  // LoadFromStream to read.
  TFileStream stream(fileName, fmCreate | fmShareDenyNone);
  SaveToStream(stream);
}

void TKarvonaSkyBox::LoadFromFile(const std::string& fileName)
{
  TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TKarvonaSkyBox::UpdateCubeMap()
{
  // Without a material the flag stays set, so the upload is still pending.
  if (!FDoUpdateCubeMap || FMaterial == nullptr)
    return;
  // Cleared before the copying, so that a face changed by a handler during the upload raises it
  // again for the next draw. After the size exception below it also stays clear until a face
  // changes.
  FDoUpdateCubeMap = false;
  const TGuarded<TKarvonaSkyBox> self(this);
  int width = 0, height = 0;
  for (int index = 0; index < FaceCount; ++index)
  {
    TKarvonaTextureBitmap& face = *FTextures[static_cast<size_t>(index)];
    // A width of 0 means that no filled face has been met yet. With an empty first face, a 512
    // second and a 256 third, the third raises the exception, when the second has already been
    // copied.
    if (width != 0 && face.Width() != 0 && (face.Width() != width || face.Height() != height))
      throw Exception(Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                             {width, face.Width(), height, face.Height()}));
    // The cube map takes the face's size here, before the copy rather than
    // inside it: its change handler may free its material or this sky box,
    // and the update stops there.
    TKarvonaTextureBitmap& cubeMap = FMaterial->CubeMap();
    // Empty faces are left out, otherwise one of them would shrink the cube map to nothing.
    if (cubeMap.Kind == TKarvonaTextureKind::CubeMap && face.Width() > 0 &&
        (cubeMap.Width() != face.Width() || cubeMap.Height() != face.Height()))
    {
      cubeMap.SetSize(face.Width(), face.Height());
      if (!self || FMaterial == nullptr)
        return;
    }
    cubeMap.UpdateCubeMapFace(FaceAt(index), face);
    // A face whose texture differs in size from it resizes the cube map
    // again inside the copy, with the same handler.
    if (!self || FMaterial == nullptr)
      return;
    // An empty face must not overwrite the remembered size, or the next filled one would go
    // unchecked.
    if (face.Width() > 0)
    {
      width = face.Width();
      height = face.Height();
    }
  }
}

void TKarvonaSkyBox::Render()
{
  // The upload can free this sky box, and the inherited Render would then run on a dead object. If
  // only the material went, drawing still goes on to the inherited Render.
  const TGuarded<TKarvonaSkyBox> self(this);
  UpdateCubeMap();
  if (!self)
    return;
  TKarvonaCube::Render();
}
