// The image-filter framework: a filter renders its input bitmap through one
// or more pixel programs into an output bitmap, on texture contexts of the
// default context class. Filters are registered by class under a category
// and found by name.
//
// Orientation: every texture the framework binds (input, bitmap values,
// pass outputs) has v = 0 and TEX0.y = 0 at the image's bottom row, as in
// GL. Bitmaps are stored top row first, so they are flipped on upload and
// read back top row first.
#pragma once

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Object.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TContext3D;
class TContextShader;
class TTexture;

// Unknown filter or value names, values of the wrong type.
KARVONA_DECLARE_EXCEPTION(EFilterException, Exception);

enum class TFilterValueType : uint8_t
{
  Float = 0,
  Point = 1,
  Color = 2,
  Bitmap = 3,
};

// One value a filter declares: name, description, type and, for floats and
// points, default and bounds; a colour has a default only; a bitmap none.
struct TFilterValueRec
{
  std::string Name;
  std::string Desc;
  TFilterValueType ValueType = TFilterValueType::Float;
  float FloatDefault = 0, FloatMin = 0, FloatMax = 0;
  TPointF PointDefault, PointMin, PointMax;
  TAlphaColor ColorDefault = 0;

  static TFilterValueRec Float(std::string name, std::string desc, float def, float min, float max);
  static TFilterValueRec Point(std::string name, std::string desc, TPointF def, TPointF min, TPointF max);
  static TFilterValueRec Color(std::string name, std::string desc, TAlphaColor def);
  static TFilterValueRec Bitmap(std::string name, std::string desc);
};

// What a filter class declares: its name, description and values.
struct TFilterRec
{
  std::string Name;
  std::string Desc;
  std::vector<TFilterValueRec> Values;
};

class TFilter;

// The metaclass of a filter: its declaration and its constructor.
class TFilterClass
{
public:
  virtual ~TFilterClass() = default;
  virtual TFilterRec FilterAttr() const = 0;
  virtual const TClassInfo& FilterClassInfo() const = 0;
  // A new filter with its values at their defaults.
  virtual std::unique_ptr<TFilter> Create() const = 0;
};

// The metaclass of filter type T, which has a static FilterAttr().
template <class T>
class TFilterClassOf final : public TFilterClass
{
public:
  TFilterRec FilterAttr() const override { return T::FilterAttr(); }
  const TClassInfo& FilterClassInfo() const override { return T::StaticClassInfo(); }
  std::unique_ptr<TFilter> Create() const override;
};

// The one metaclass object of T.
template <class T>
const TFilterClass& FilterClassOf()
{
  static const TFilterClassOf<T> instance;
  return instance;
}

class TFilter : public TObject
{
  KARVONA_CLASS(TFilter, TObject, "Platform.Filter")

public:
  static constexpr int MaxPasses = 8;

  ~TFilter() override;

  // A filter of class T with its values at their defaults; construct
  // filters only this way (or through their metaclass).
  template <class T>
  static std::unique_ptr<T> Create()
  {
    std::unique_ptr<T> filter(new T());
    filter->InitValues(T::FilterAttr());
    return filter;
  }

  // The declared values. Setting clamps floats and points to their bounds.
  // An undeclared name or a value of another type raises EFilterException;
  // "Input" (set) and "Output" (get) are the images.
  float ValuesAsFloat(const std::string& name) const;
  void SetValuesAsFloat(const std::string& name, float value);
  TPointF ValuesAsPoint(const std::string& name) const;
  void SetValuesAsPoint(const std::string& name, TPointF value);
  TAlphaColor ValuesAsColor(const std::string& name) const;
  void SetValuesAsColor(const std::string& name, TAlphaColor value);
  // "Output" renders the filter now and answers its result, owned by the
  // filter until the next render (null when the texture factory freed the
  // filter meanwhile); any other name answers the bitmap value (null while
  // unset).
  const TBitmap* ValuesAsBitmap(const std::string& name);
  // "Input" and the declared bitmap values take a copy of the pixels; null
  // clears the value.
  void SetValuesAsBitmap(const std::string& name, const TBitmap* value);

  // Ends when the filter is destroyed (the texture factory may free it).
  const TLifetime& Lifetime() const { return FLifetime; }

  // The declaration of the filter's class.
  const TFilterRec& Attr() const { return FAttr; }
  int PassCount() const { return FPassCount; }
  bool AntiAlise() const { return FAntiAlise; }

  // The output size for the current input and values. Public so callers
  // (and tests) can ask what a render would produce.
  virtual void CalcSize(int& width, int& height);
  // The shader setup of pass FPass on the current filter context: the
  // default sets the vertex program and FShaders[FPass], and every float,
  // point and colour value as a uniform of its name.
  virtual void LoadShaders();

protected:
  // Guarded references read nil from the farewell on, also where the
  // memory waits for a safe point.
  void BeforeDestruction() override { FLifetime.End(); }
  TFilter();

  // The input's size without any border.
  int InputWidth() const;
  int InputHeight() const;
  // The context the current pass renders on (see TFilterManager).
  static TContext3D* FilterContext();
  // Sets the vertex program and pixelShader on the filter context and
  // answers it; null without one, or where a failed compile's report (a
  // game's handler) freed the filter contexts or this filter: the caller
  // then touches neither.
  TContext3D* UseShaders(TContextShader* pixelShader);
  // The texture holding the filter's input during a render, else null.
  TTexture* InputTexture() const { return FInputTexture; }

  int FPassCount = 1;
  int FPass = 0;
  std::array<TContextShader*, MaxPasses> FShaders{};
  TContextShader* FVertexShader = nullptr;
  // Surround the input with a one-texel transparent border, so linear
  // filtering softens its edges: the input texture reads transparent black
  // beyond its edges. Sizes and point fractions ignore the border.
  bool FAntiAlise = false;
  // The uniform name of a second texture of the framework's own. The
  // framework has none and names none, so nothing is bound under it; the
  // field exists because filters (the swipe) clear it.
  std::string FSecondTextureName;

private:
  template <class>
  friend class TFilterClassOf;

  struct TValueSlot
  {
    float Float = 0;
    TPointF Point;
    TAlphaColor Color = 0;
    std::unique_ptr<TBitmap> Bitmap;
  };

  void InitValues(TFilterRec attr);
  // The declared value of that name and type; raises otherwise.
  size_t IndexOf(const std::string& name, TFilterValueType type) const;
  // Answers whether the filter outlived the texture factory's calls.
  bool Render();

  TFilterRec FAttr;
  std::vector<TValueSlot> FValues;
  std::unique_ptr<TBitmap> FInput;
  std::unique_ptr<TBitmap> FOutput;
  TTexture* FInputTexture = nullptr;
  TLifetime FLifetime;
};

template <class T>
std::unique_ptr<TFilter> TFilterClassOf<T>::Create() const
{
  return TFilter::Create<T>();
}

// How a framework texture treats reads beyond its edges.
enum class TFilterTextureEdge : uint8_t
{
  // The edge texel repeats.
  Clamp = 0,
  // Transparent black: the one-texel border of anti-aliased inputs.
  TransparentBorder = 1,
};

// Makes the framework's textures; a context class whose plain textures
// repeat installs one that gives them the edge asked for. It may replace or
// clear itself, free the filter rendering, or free or resize the filter
// contexts.
using TFilterTextureFactory = std::function<std::unique_ptr<TTexture, TObjectDeleter>(TFilterTextureEdge)>;

struct TFilterRegistration
{
  std::string Category;
  const TFilterClass* FilterClass = nullptr;
};

class TFilterManager
{
public:
  // Registry, in registration order. A class registered again keeps its
  // place and takes the new category.
  static void RegisterFilter(const std::string& category, const TFilterClass& filterClass);
  static std::vector<TFilterRegistration> Filters();
  // By the name of the class's FilterAttr (exact spelling); null when none.
  static const TFilterClass* FilterClassByName(const std::string& name);
  static std::unique_ptr<TFilter> FilterByName(const std::string& name);
  // Categories in order of first registration; the filter names of one.
  static std::vector<std::string> FillCategory();
  static std::vector<std::string> FillFiltersInCategory(const std::string& category);
  // Frees the filter contexts and forgets every registered class. Call it
  // while the GL context still exists; contexts held at exit are left alone.
  static void UnInitialize();

  // Filter contexts: texture contexts of the default context class, one per
  // pass in turn, all of the size of the last ResizeContext.
  // Which context the next pass renders on.
  static void SetCurrentContext(int index);
  static int CurrentContext();
  // How many contexts are kept; a smaller count frees the rest (0 frees all).
  static void SetContextCount(int count);
  static int ContextCount();
  // The contexts' size; a new size frees them, to be remade at this size on
  // next use. Negative sizes count as 0.
  static void ResizeContext(int width, int height);
  // The context of index (made when missing); null when the size is empty.
  static TContext3D* FilterContext(int index);
  // The context the current pass renders on.
  static TContext3D* FilterContext();

  static void SetTextureFactory(TFilterTextureFactory factory);
  // A new texture through the factory (a plain one without it).
  static std::unique_ptr<TTexture, TObjectDeleter> CreateTexture(TFilterTextureEdge edge);
};
