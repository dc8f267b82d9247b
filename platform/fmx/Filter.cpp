/*
 * Runs image filters as shader passes and keeps the registry and the render contexts that filters
 * share. TFilter::Render sizes the output, uploads the input and the bitmap values as textures,
 * then draws one quad per pass, switching between contexts 0 and 1 so that each pass samples what
 * the one before it drew; the last result is read back into FOutput. Contexts, their common size
 * and the current index sit in one static state. Texture factories and shader error handlers run a
 * game's code, so guards are tested after such calls before a member or context is touched again.
 */
#include "platform/fmx/Filter.h"

#include "platform/fmx/CallOut.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/ContextManager.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>

// ---------------------------------------------------------------------------
// Value records

TFilterValueRec TFilterValueRec::Float(std::string name, std::string desc, float def, float min, float max)
{
  TFilterValueRec rec;
  rec.Name = std::move(name);
  rec.Desc = std::move(desc);
  rec.ValueType = TFilterValueType::Float;
  rec.FloatDefault = def;
  rec.FloatMin = min;
  rec.FloatMax = max;
  return rec;
}

TFilterValueRec TFilterValueRec::Point(std::string name, std::string desc, TPointF def, TPointF min, TPointF max)
{
  TFilterValueRec rec;
  rec.Name = std::move(name);
  rec.Desc = std::move(desc);
  rec.ValueType = TFilterValueType::Point;
  rec.PointDefault = def;
  rec.PointMin = min;
  rec.PointMax = max;
  return rec;
}

TFilterValueRec TFilterValueRec::Color(std::string name, std::string desc, TAlphaColor def)
{
  TFilterValueRec rec;
  rec.Name = std::move(name);
  rec.Desc = std::move(desc);
  rec.ValueType = TFilterValueType::Color;
  rec.ColorDefault = def;
  return rec;
}

TFilterValueRec TFilterValueRec::Bitmap(std::string name, std::string desc)
{
  TFilterValueRec rec;
  rec.Name = std::move(name);
  rec.Desc = std::move(desc);
  rec.ValueType = TFilterValueType::Bitmap;
  return rec;
}

// ---------------------------------------------------------------------------
// Manager state

namespace
{
struct TFilterContextSlot
{
  // Declared ahead of Context because members are destroyed in reverse order; swapping the two
  // would free the target while the context still draws on it.
  std::unique_ptr<TTexture, TObjectDeleter> Target;
  // Owned, freed before its target; a game handed it by FilterContext may
  // free it, and the slot then makes another on next use.
  TOwnedGuarded<TContext3D> Context;
};

struct TManagerState
{
  std::vector<TFilterRegistration> Registry;
  // A deque: its slots never move (an owned, guarded context cannot).
  std::deque<TFilterContextSlot> Contexts;
  int CurrentContext = 0;
  // The size shared by all contexts. While either side is 0, ContextAt makes none.
  int Width = 0;
  int Height = 0;
  TFilterTextureFactory TextureFactory;
};

// Never destroyed: contexts still held at exit must not reach for a GL
// context that is already gone.
TManagerState& State()
{
  static TManagerState& state = *new TManagerState;
  return state;
}

// The framework's vertex program: a quad given in clip space hands its
// texture coordinate on as TEX0. Written for GLSL 1.10, like the filters'
// pixel programs.
TContextShader* FilterVertexShader()
{
  // Looked up by name first, so later filters reuse the shader that the first one registered.
  static const char* const Name = "filter.fvs";
  if (TContextShader* shader = TShaderManager::FindShader(Name))
    return shader;
  return TShaderManager::RegisterShaderFromData(
    Name, VertexShaderKind, "",
    {TContextShaderSource(TContextShaderArch::GLSL,
                          ShaderCodeFromText("attribute vec3 a_Position;\n"
                                             "attribute vec2 a_TexCoord0;\n"
                                             "varying vec4 TEX0;\n"
                                             "void main()\n"
                                             "{\n"
                                             "  gl_Position = vec4(a_Position, 1.0);\n"
                                             "  TEX0 = vec4(a_TexCoord0, 0.0, 0.0);\n"
                                             "}\n"))});
}

// Uploads a top-row-first bitmap so that its bottom row is at v = 0.
void UploadFlipped(TTexture& texture, TBitmap& bitmap)
{
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  // Four bytes per pixel with no padding between rows. The mapped bitmap may have another pitch,
  // hence the copy row by row.
  const size_t pitch = static_cast<size_t>(width) * 4;
  // Zero-filled, so a bitmap that cannot be mapped uploads as transparent black.
  std::vector<uint8_t> pixels(pitch * static_cast<size_t>(height), 0);
  TBitmapData data;
  if (bitmap.Map(TMapAccess::Read, data))
  {
    // With a height of 3, row 0 lands in row 2, row 1 stays and row 2 becomes row 0.
    for (int y = 0; y < height; ++y)
      std::memcpy(pixels.data() + pitch * static_cast<size_t>(height - 1 - y), data.GetScanline(y), pitch);
    bitmap.Unmap(data);
  }
  texture.SetSize(width, height);
  texture.SetPixelFormat(TPixelFormat::BGRA);
  texture.UpdateTexture(pixels.data(), static_cast<int>(pitch));
}

// One quad over the whole target, TEX0 (0, 0) at the bottom left.
void DrawQuad(TContext3D& context)
{
  TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
  // Clip space runs from -1 to 1 on both axes and the vertex program passes positions through, so
  // these corners fill a target of any size.
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const TPointF coords[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i)
  {
    vertices.SetVertices(i, corners[i]);
    vertices.SetTexCoord0(i, coords[i]);
  }
  TIndexBuffer indices(6, TIndexFormat::UInt16);
  // Two triangles that share the diagonal from corner 0 to corner 2.
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndices(i, quad[i]);
  context.DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, nullptr, 1);
}
} // namespace

// ---------------------------------------------------------------------------
// TFilter

TFilter::TFilter() : FVertexShader(FilterVertexShader()) {}

TFilter::~TFilter()
{
  FLifetime.End();
}

// FValues runs parallel to FAttr.Values, so an index from IndexOf serves both. Each slot takes all
// three defaults whatever its type, since the accessors read only the member that matches the
// type.
void TFilter::InitValues(TFilterRec attr)
{
  FAttr = std::move(attr);
  // Without the clear, resize would keep the old slots and with them bitmaps set for the former
  // description.
  FValues.clear();
  FValues.resize(FAttr.Values.size());
  for (size_t i = 0; i < FAttr.Values.size(); ++i)
  {
    FValues[i].Float = FAttr.Values[i].FloatDefault;
    FValues[i].Point = FAttr.Values[i].PointDefault;
    FValues[i].Color = FAttr.Values[i].ColorDefault;
  }
}

// Exact, case-sensitive search in which the first match wins. An unknown name and a wrong type
// both throw, so callers can use the index unchecked.
size_t TFilter::IndexOf(const std::string& name, TFilterValueType type) const
{
  for (size_t i = 0; i < FAttr.Values.size(); ++i)
    if (FAttr.Values[i].Name == name)
    {
      if (FAttr.Values[i].ValueType != type)
        throw EFilterException(Format("Filter value \"%s\" of %s has another type", {name, FAttr.Name}));
      return i;
    }
  throw EFilterException(Format("Filter value \"%s\" not found in %s", {name, FAttr.Name}));
}

float TFilter::ValuesAsFloat(const std::string& name) const
{
  return FValues[IndexOf(name, TFilterValueType::Float)].Float;
}

void TFilter::SetValuesAsFloat(const std::string& name, float value)
{
  const size_t i = IndexOf(name, TFilterValueType::Float);
  const TFilterValueRec& rec = FAttr.Values[i];
  // Out-of-range values are pulled to the nearest limit and not refused: with a range of 0 to 1,
  // 1.5 is stored as 1.
  FValues[i].Float = std::clamp(value, rec.FloatMin, rec.FloatMax);
}

TPointF TFilter::ValuesAsPoint(const std::string& name) const
{
  return FValues[IndexOf(name, TFilterValueType::Point)].Point;
}

void TFilter::SetValuesAsPoint(const std::string& name, TPointF value)
{
  const size_t i = IndexOf(name, TFilterValueType::Point);
  const TFilterValueRec& rec = FAttr.Values[i];
  // Each coordinate is limited on its own, so a point outside the range moves to the nearest point
  // of the rectangle.
  FValues[i].Point = {std::clamp(value.X, rec.PointMin.X, rec.PointMax.X),
                      std::clamp(value.Y, rec.PointMin.Y, rec.PointMax.Y)};
}

TAlphaColor TFilter::ValuesAsColor(const std::string& name) const
{
  return FValues[IndexOf(name, TFilterValueType::Color)].Color;
}

void TFilter::SetValuesAsColor(const std::string& name, TAlphaColor value)
{
  FValues[IndexOf(name, TFilterValueType::Color)].Color = value;
}

const TBitmap* TFilter::ValuesAsBitmap(const std::string& name)
{
  if (name == "Output")
  {
    // Each read of "Output" renders again. Render returns false only when this filter was
    // destroyed meanwhile, so FOutput must not be touched then. The bitmap returned stays owned by
    // the filter.
    return Render() ? FOutput.get() : nullptr;
  }
  if (name == "Input")
    return FInput.get();
  return FValues[IndexOf(name, TFilterValueType::Bitmap)].Bitmap.get();
}

void TFilter::SetValuesAsBitmap(const std::string& name, const TBitmap* value)
{
  // "Input" is matched before the table, so a filter need not declare it among its values.
  std::unique_ptr<TBitmap>& slot = name == "Input" ? FInput : FValues[IndexOf(name, TFilterValueType::Bitmap)].Bitmap;
  if (value == nullptr)
  {
    slot.reset();
    return;
  }
  // The copy is filled before it replaces the slot. A throw in Assign thus leaves the old bitmap
  // in place, and passing the slot's own bitmap works.
  auto copy = std::make_unique<TBitmap>();
  copy->KeepPrivate();
  copy->Assign(*value);
  slot = std::move(copy);
}

int TFilter::InputWidth() const { return FInput ? FInput->Width() : 0; }
int TFilter::InputHeight() const { return FInput ? FInput->Height() : 0; }

// The output is as large as the input here. Render asks only when the input is not empty and takes
// a negative result as 0.
void TFilter::CalcSize(int& width, int& height)
{
  width = InputWidth();
  height = InputHeight();
}

TContext3D* TFilter::FilterContext() { return TFilterManager::FilterContext(); }

TContext3D* TFilter::UseShaders(TContextShader* pixelShader)
{
  TContext3D* context = FilterContext();
  if (context == nullptr)
    return nullptr;
  const TGuarded<TFilter> self(this);
  const TGuarded<TContext3D> live(context);
  context->SetShaders(FVertexShader, pixelShader);
  // SetShaders can end in a game's error handler. A null result means that the filter or the
  // context may be gone, so the caller must return without using either.
  return self && live ? context : nullptr;
}

// Sets the shaders of the current pass, then sends the float, point and colour values under their
// names. Render calls this inside the scene and checks afterwards whether the filter and context
// survived.
void TFilter::LoadShaders()
{
  TContext3D* context = UseShaders(FShaders[static_cast<size_t>(FPass)]);
  if (context == nullptr)
    return;
  const float width = static_cast<float>(InputWidth());
  const float height = static_cast<float>(InputHeight());
  for (size_t i = 0; i < FAttr.Values.size(); ++i)
  {
    const TFilterValueRec& rec = FAttr.Values[i];
    const TValueSlot& value = FValues[i];
    switch (rec.ValueType)
    {
    case TFilterValueType::Float:
    {
      // The number fills all four components, so the shader finds it in whichever it reads.
      const TVector3D v{value.Float, value.Float, value.Float, value.Float};
      context->SetShaderVariable(rec.Name, std::span<const TVector3D>(&v, 1));
      break;
    }
    // For an input of 200 by 100, the point (50, 20) is sent as (0.25, 0.2).
    case TFilterValueType::Point:
    {
      // Fractions of the input; an empty input has no fractions.
      const TVector3D v{width > 0 ? value.Point.X / width : 0, height > 0 ? value.Point.Y / height : 0, 0, 0};
      context->SetShaderVariable(rec.Name, std::span<const TVector3D>(&v, 1));
      break;
    }
    case TFilterValueType::Color:
      context->SetShaderVariable(rec.Name, value.Color);
      break;
    // Render sets these after this call, from the textures it uploaded.
    case TFilterValueType::Bitmap:
      break;
    }
  }
}

// Returns false only when this filter was destroyed during the call, and the caller must then
// leave it alone. Failures to render throw. An empty input gives an empty output and true.
bool TFilter::Render()
{
  if (!FOutput)
  {
    FOutput = std::make_unique<TBitmap>();
    FOutput->KeepPrivate();
  }
  int width = 0, height = 0;
  if (FInput && !FInput->IsEmpty())
    CalcSize(width, height);
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Sized before the early return, so an empty input does not leave the previous picture's size
  // behind.
  FOutput->SetSize(width, height);
  if (width == 0 || height == 0 || FPassCount <= 0)
    return true;

  // The texture factory runs a game's code: it may free this filter, or
  // free the filter contexts (and a pass's output with them).
  const TGuarded<TFilter> self(this);
  // Comes before any context is requested, because contexts take this size when they are made and
  // the read-back below covers exactly width by height.
  TFilterManager::ResizeContext(width, height);
  auto input = TFilterManager::CreateTexture(FAntiAlise ? TFilterTextureEdge::TransparentBorder
                                                        : TFilterTextureEdge::Clamp);
  if (!self)
    return false;
  UploadFlipped(*input, *FInput);
  // Owns the textures until the last pass has drawn. Values with no bitmap or an empty one are
  // left out.
  std::vector<std::pair<std::string, std::unique_ptr<TTexture, TObjectDeleter>>> bitmaps;
  for (size_t i = 0; i < FAttr.Values.size(); ++i)
    if (FAttr.Values[i].ValueType == TFilterValueType::Bitmap && FValues[i].Bitmap && !FValues[i].Bitmap->IsEmpty())
    {
      auto texture = TFilterManager::CreateTexture(TFilterTextureEdge::Clamp);
      if (!self)
        return false;
      UploadFlipped(*texture, *FValues[i].Bitmap);
      bitmaps.emplace_back(FAttr.Values[i].Name, std::move(texture));
    }

  FInputTexture = input.get();
  // Clears FInputTexture on every way out, throws included, because the texture dies with this
  // call. If the filter is gone, the reference points into freed memory and is left alone.
  struct TForget
  {
    const TGuarded<TFilter>& Self;
    TTexture*& Texture;
    ~TForget()
    {
      if (Self)
        Texture = nullptr;
    }
  } forget{self, FInputTexture};

  TGuarded<TTexture> passInput(input.get());
  TContext3D* context = nullptr;
  // Capped because LoadShaders uses FPass as an index into FShaders.
  const int passes = std::min(FPassCount, MaxPasses);
  for (FPass = 0; FPass < passes; ++FPass)
  {
    // Three passes draw on contexts 0, 1 and 0. The third reads the texture of context 1, so a
    // pass never samples the target it draws on.
    TFilterManager::SetCurrentContext(FPass % 2);
    // Made on first use, through the factory.
    context = TFilterManager::FilterContext();
    if (!self)
      return false;
    // The factory freed the contexts, and the last pass's output with them.
    if (!passInput)
      throw EFilterException(Format("Filter %s cannot render: its filter contexts were freed", {FAttr.Name}));
    if (context == nullptr || !context->BeginScene())
      throw EFilterException(Format("Filter %s cannot render: no filter context", {FAttr.Name}));
    // A failed compile or link is reported to a game's handler, which may
    // free this filter or the filter contexts (this one too).
    const TGuarded<TContext3D> live(context);
    // False means carry on. If the filter is gone, the scene is ended when the context still
    // lives, and true tells Render to return false. If only the context is gone, it throws; the
    // filter is tested first because the message reads FAttr.
    const auto stopped = [&] {
      if (self && live)
        return false;
      if (live)
        context->EndScene();
      if (!self)
        return true;
      throw EFilterException(Format("Filter %s cannot render: its filter contexts were freed", {FAttr.Name}));
    };
    try
    {
      // With depth, blending, stencil and face culling off, the quad's pixels simply replace the
      // cleared target.
      context->SetContextState(TContextState::cs2DScene);
      context->SetContextState(TContextState::csZTestOff);
      context->SetContextState(TContextState::csZWriteOff);
      context->SetContextState(TContextState::csAlphaBlendOff);
      context->SetContextState(TContextState::csStencilOff);
      context->SetContextState(TContextState::csAllFace);
      context->Clear(0);
      LoadShaders();
      if (stopped())
        return false;
      // The uploaded input in the first pass, the previous pass's result in later ones.
      context->SetShaderVariable("Input", passInput.Get());
      for (const auto& [name, texture] : bitmaps)
        context->SetShaderVariable(name, texture.get());
      DrawQuad(*context);
      if (stopped())
        return false;
    }
    catch (...)
    {
      // BeginScene succeeded before the try, so the scene must be closed here too, unless the
      // context itself is gone.
      if (live)
        context->EndScene();
      throw;
    }
    context->EndScene();
    passInput = context->Texture();
  }
  FPass = 0;
  TBitmapData data;
  if (FOutput->Map(TMapAccess::Write, data))
  {
    // The pass count was checked to be positive, so context is the one the last pass drew on.
    context->CopyToBits(data.Data, data.Pitch, TRect{0, 0, width, height});
    FOutput->Unmap(data);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TFilterManager

void TFilterManager::RegisterFilter(const std::string& category, const TFilterClass& filterClass)
{
  auto& registry = State().Registry;
  // Classes are told apart by address. Registering one again changes its category and keeps its
  // place in the list. The registry stores only the pointer, so the class object must outlive its
  // entry.
  for (TFilterRegistration& entry : registry)
    if (entry.FilterClass == &filterClass)
    {
      entry.Category = category;
      return;
    }
  registry.push_back({category, &filterClass});
}

std::vector<TFilterRegistration> TFilterManager::Filters() { return State().Registry; }

const TFilterClass* TFilterManager::FilterClassByName(const std::string& name)
{
  for (const TFilterRegistration& entry : State().Registry)
    if (entry.FilterClass->FilterAttr().Name == name)
      return entry.FilterClass;
  return nullptr;
}

std::unique_ptr<TFilter> TFilterManager::FilterByName(const std::string& name)
{
  const TFilterClass* filterClass = FilterClassByName(name);
  return filterClass ? filterClass->Create() : nullptr;
}

std::vector<std::string> TFilterManager::FillCategory()
{
  std::vector<std::string> result;
  // Categories come out in the order of their first registration: entries in A, B, A give A, B.
  for (const TFilterRegistration& entry : State().Registry)
    if (std::find(result.begin(), result.end(), entry.Category) == result.end())
      result.push_back(entry.Category);
  return result;
}

std::vector<std::string> TFilterManager::FillFiltersInCategory(const std::string& category)
{
  std::vector<std::string> result;
  for (const TFilterRegistration& entry : State().Registry)
    if (entry.Category == category)
      result.push_back(entry.FilterClass->FilterAttr().Name);
  return result;
}

void TFilterManager::UnInitialize()
{
  // Frees the contexts and empties the registry, so lookups by name find nothing until filters
  // register again. The size and the texture factory stay set.
  SetContextCount(0);
  State().CurrentContext = 0;
  State().Registry.clear();
}

void TFilterManager::SetCurrentContext(int index) { State().CurrentContext = std::max(index, 0); }

int TFilterManager::CurrentContext() { return State().CurrentContext; }

// Growing adds empty slots whose contexts are made on first use; shrinking frees slots from the
// end. A negative count means 0.
void TFilterManager::SetContextCount(int count)
{
  auto& contexts = State().Contexts;
  const size_t keep = static_cast<size_t>(std::max(count, 0));
  // Each slot frees its context before its target.
  contexts.resize(keep);
}

// Counts contexts that exist, not slots: after a count of 2 with only index 1 used, the result is
// 1.
int TFilterManager::ContextCount()
{
  int made = 0;
  for (const TFilterContextSlot& slot : State().Contexts)
    made += slot.Context ? 1 : 0;
  return made;
}

void TFilterManager::ResizeContext(int width, int height)
{
  TManagerState& state = State();
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == state.Width && height == state.Height)
    return;
  // Existing contexts have the old size, so all are freed and the same number of empty slots is
  // put back. An unchanged size returned above, which lets successive renders reuse their
  // contexts.
  const size_t count = state.Contexts.size();
  SetContextCount(0);
  state.Width = width;
  state.Height = height;
  state.Contexts.resize(count);
}

namespace
{
// Makes the context on first use and adds slots up to index. Gives null for a negative index or
// while the size is 0.
TContext3D* ContextAt(int index)
{
  TManagerState& state = State();
  const auto slot = [&state, index]() -> TFilterContextSlot* {
    if (index < 0 || state.Width == 0 || state.Height == 0)
      return nullptr;
    if (static_cast<size_t>(index) >= state.Contexts.size())
      state.Contexts.resize(static_cast<size_t>(index) + 1);
    return &state.Contexts[static_cast<size_t>(index)];
  };
  TFilterContextSlot* made = slot();
  if (made == nullptr || made->Context)
    return made ? made->Context.Get() : nullptr;
  auto target = TFilterManager::CreateTexture(TFilterTextureEdge::Clamp);
  // The factory may have resized, freed or made the contexts: the slot is
  // looked up again.
  made = slot();
  // If the factory itself caused this context to be made, that one is returned and the new texture
  // is dropped.
  if (made == nullptr || made->Context)
    return made ? made->Context.Get() : nullptr;
  // Read from the state after the factory ran, so a resize made there is respected.
  target->SetSize(state.Width, state.Height);
  target->SetPixelFormat(TPixelFormat::BGRA);
  target->SetStyle({TTextureStyle::RenderTarget});
  target->Initialize();
  // A context a game freed leaves its target, which the new one replaces.
  made->Context.Reset(TContextManager::CreateFromTexture(target.get(), TMultisample::None, false));
  made->Target = std::move(target);
  return made->Context.Get();
}

// How a game frees a filter context: the manager's count cut to below it.
void FreeFilterContext(const void* context)
{
  // Also frees every context above the one given: with two contexts, freeing index 0 drops both,
  // while freeing index 1 keeps index 0. An unknown pointer changes nothing.
  const auto& contexts = State().Contexts;
  for (size_t i = 0; i < contexts.size(); ++i)
    if (contexts[i].Context.Get() == context)
      return TFilterManager::SetContextCount(static_cast<int>(i));
}
} // namespace

TContext3D* TFilterManager::FilterContext(int index)
{
  // Each context handed out is noted together with the function that frees it; null is not noted.
  TContext3D* context = ContextAt(index);
  if (context != nullptr)
    callout::NoteReachable(TWatched::FreedThrough(context, FreeFilterContext));
  return context;
}

TContext3D* TFilterManager::FilterContext() { return FilterContext(State().CurrentContext); }

void TFilterManager::SetTextureFactory(TFilterTextureFactory factory) { State().TextureFactory = std::move(factory); }

std::unique_ptr<TTexture, TObjectDeleter> TFilterManager::CreateTexture(TFilterTextureEdge edge)
{
  // Through a copy: the factory may replace or clear itself, which would
  // destroy its captures while it runs.
  if (const TFilterTextureFactory factory = State().TextureFactory)
    if (auto texture = factory(edge))
      return texture;
  // Reached when no factory is set or it returned null, so callers get a texture in either case.
  return std::unique_ptr<TTexture, TObjectDeleter>(new TTexture());
}
