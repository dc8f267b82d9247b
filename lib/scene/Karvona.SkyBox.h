// TKarvonaSkyBox: the scene's sky, a cube of 500 units mirrored in Y drawn
// with its own sky material: six face images on a cube map, the procedural
// atmosphere or one flat colour. It keeps the face bitmaps (uploaded at the
// next draw after a change) and reads and writes the sky's parameters as a
// JSON configuration. Viewports draw sky boxes first and never cull them.
#pragma once

#include "lib/scene/Karvona.Cube.h"
#include "lib/scene/Karvona.SkyBox.Material.h"
#include "platform/fmx/ComponentRef.h"

#include <array>
#include <memory>
#include <string>

class TBitmap;
class TJSONObject;
class TKarvonaTextureBitmap;
class TStream;
enum class TKarvonaCubeMapFace : uint8_t;

// Forwards one material parameter as a property of the sky box.
#define KARVONA_SKY_PROPERTY(Type, Name)            \
  Type Name() const { return Sky().Name(); }         \
  void Set##Name(Type value) { Sky().Set##Name(value); }

class TKarvonaSkyBox : public TKarvonaCube
{
  KARVONA_CLASS(TKarvonaSkyBox, TKarvonaCube, "Karvona.SkyBox")

public:
  // 500 x 500 x 500, scale (1, -1, 1), not hit-testable, opaque, one-sided,
  // no frustum culling, six empty faces and its own material source.
  explicit TKarvonaSkyBox(TComponent* owner);
  ~TKarvonaSkyBox() override;

  // The sky's own material source; freed on its own, the sky box stays but
  // every material setting raises Exception.
  TKarvonaSkyBoxMaterialSource& MaterialSourceOfSky() const;

  TKarvonaSkyBoxMode Mode() const { return MaterialSourceOfSky().Mode(); }
  // Also rebuilds the (unchanged) cube mesh.
  void SetMode(TKarvonaSkyBoxMode value);
  bool AllowFog() const { return MaterialSourceOfSky().AllowFog(); }
  void SetAllowFog(bool value) { MaterialSourceOfSky().SetAllowFog(value); }

  // The face bitmaps by cube-map face.
  TBitmap& GetTexture(TKarvonaCubeMapFace face) const;
  // Copies value into the face; only a square bitmap whose width is a power
  // of two is taken, anything else raises Exception and keeps the face.
  void SetTexture(TKarvonaCubeMapFace face, const TBitmap& value);
  TBitmap& FrontSide() const;
  void SetFrontSide(const TBitmap& value);
  TBitmap& BackSide() const;
  void SetBackSide(const TBitmap& value);
  TBitmap& TopSide() const;
  void SetTopSide(const TBitmap& value);
  TBitmap& BottomSide() const;
  void SetBottomSide(const TBitmap& value);
  TBitmap& LeftSide() const;
  void SetLeftSide(const TBitmap& value);
  TBitmap& RightSide() const;
  void SetRightSide(const TBitmap& value);
  // path + face word + ext for "negz", "posz", "posy", "negy", "negx",
  // "posx" in this order; faces read before an error keep their images.
  void LoadCubeMapFacesFromPath(const std::string& path, const std::string& ext);

  KARVONA_SKY_PROPERTY(float, CrescentMoon)
  KARVONA_SKY_PROPERTY(bool, Crescent)
  KARVONA_SKY_PROPERTY(float, MoonSurface)
  KARVONA_SKY_PROPERTY(float, DepolarizationFactor)
  KARVONA_SKY_PROPERTY(float, Luminance)
  KARVONA_SKY_PROPERTY(float, MieCoefficient)
  KARVONA_SKY_PROPERTY(float, MieDirectionalG)
  KARVONA_SKY_PROPERTY(float, MieV)
  KARVONA_SKY_PROPERTY(float, MieZenithLength)
  KARVONA_SKY_PROPERTY(float, NumMolecules)
  KARVONA_SKY_PROPERTY(float, Rayleigh)
  KARVONA_SKY_PROPERTY(float, RayleighZenithLength)
  KARVONA_SKY_PROPERTY(float, RefractiveIndex)
  KARVONA_SKY_PROPERTY(float, SunAngularDiameterDegrees)
  KARVONA_SKY_PROPERTY(float, SunIntensityFactor)
  KARVONA_SKY_PROPERTY(float, SunIntensityFalloffSteepness)
  KARVONA_SKY_PROPERTY(float, TonemapWeighting)
  KARVONA_SKY_PROPERTY(float, Turbidity)
  KARVONA_SKY_PROPERTY(float, Inclination)
  KARVONA_SKY_PROPERTY(float, Azimuth)
  KARVONA_SKY_PROPERTY(bool, StarsEnabled)
  KARVONA_SKY_PROPERTY(float, StarDensity)
  KARVONA_SKY_PROPERTY(float, StarProbe)
  KARVONA_SKY_PROPERTY(float, StarSize)
  KARVONA_SKY_PROPERTY(float, StarSpark)
  KARVONA_SKY_PROPERTY(float, StarBrightness)
  KARVONA_SKY_PROPERTY(bool, CloudsEnabled)
  KARVONA_SKY_PROPERTY(int, CloudIterations)
  KARVONA_SKY_PROPERTY(float, CloudFrequency)
  KARVONA_SKY_PROPERTY(float, CloudAmplitude)
  KARVONA_SKY_PROPERTY(TPointF, CrescentOfs)
  KARVONA_SKY_PROPERTY(TVector3D, MieKCoefficient)
  KARVONA_SKY_PROPERTY(TPoint3D, Primaries)

  // Components of the vector parameters, read-modify-write through the
  // material's clamping setters.
  float CrescentOfsX() const { return CrescentOfs().X; }
  void SetCrescentOfsX(float value);
  float CrescentOfsY() const { return CrescentOfs().Y; }
  void SetCrescentOfsY(float value);
  float MieKCoefficientX() const { return MieKCoefficient().X; }
  void SetMieKCoefficientX(float value);
  float MieKCoefficientY() const { return MieKCoefficient().Y; }
  void SetMieKCoefficientY(float value);
  float MieKCoefficientZ() const { return MieKCoefficient().Z; }
  void SetMieKCoefficientZ(float value);
  float MieKCoefficientW() const { return MieKCoefficient().W; }
  void SetMieKCoefficientW(float value);
  float PrimariesA() const { return Primaries().X; }
  void SetPrimariesA(float value);
  float PrimariesB() const { return Primaries().Y; }
  void SetPrimariesB(float value);
  float PrimariesC() const { return Primaries().Z; }
  void SetPrimariesC(float value);

  // Packed colours: each channel byte / 255 in, the nearest byte out.
  TAlphaColor Diffuse() const { return MaterialSourceOfSky().Diffuse().ToAlphaColor(); }
  void SetDiffuse(TAlphaColor value) { MaterialSourceOfSky().SetDiffuse(TAlphaColorF::Create(value)); }
  TAlphaColor Emissive() const { return MaterialSourceOfSky().Emissive().ToAlphaColor(); }
  void SetEmissive(TAlphaColor value) { MaterialSourceOfSky().SetEmissive(TAlphaColorF::Create(value)); }
  TAlphaColor StarColor() const { return Sky().StarColor().ToAlphaColor(); }
  void SetStarColor(TAlphaColor value) { Sky().SetStarColor(TAlphaColorF::Create(value)); }
  TAlphaColor CloudColor() const { return Sky().CloudColor().ToAlphaColor(); }
  void SetCloudColor(TAlphaColor value) { Sky().SetCloudColor(TAlphaColorF::Create(value)); }

  // (Width, Height, Depth).
  TPoint3D Size() const { return {Width(), Height(), Depth()}; }
  void SetSize(const TPoint3D& value);

  // The material's whole record; setting copies it unclamped.
  TSkyBoxShaderData GetConfiguration() const { return Sky().ShaderData(); }
  void SetConfiguration(const TSkyBoxShaderData& value) { Sky().SetShaderData(value); }
  std::unique_ptr<TJSONObject> ToJSON() const;
  void FromJSON(const TJSONObject& json);
  // Compact UTF-8 JSON at the stream's position.
  void SaveToStream(TStream& stream) const;
  // Reads from the position to the end. Text that is not a JSON object
  // raises Exception "invalid sky box configuration - JSON object expected"
  // and leaves the configuration unchanged.
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);

  // Uploads the faces into the material's cube map when one changed since
  // the last upload. Faces of different sizes raise Exception "All cubemap
  // textures must have equal dimensions! ..."; empty faces are skipped.
  virtual void UpdateCubeMap();

protected:
  void Render() override;
  virtual void CreateTextures();
  virtual void FreeTextures();

private:
  TKarvonaSkyBoxMaterial& Sky() const { return MaterialSourceOfSky().SkyBoxMaterial(); }

  bool FDoUpdateCubeMap = false;
  std::array<std::unique_ptr<TKarvonaTextureBitmap>, 6> FTextures;
  TComponentRef<TKarvonaSkyBoxMaterialSource> FMaterial{this}; // owned as a component
};

#undef KARVONA_SKY_PROPERTY
