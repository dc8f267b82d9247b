// Every call of the class library that copies from an argument into its
// target, given the target itself or a part of it: what the target holds
// afterwards equals what the same call gives for an equal copy of that
// source held elsewhere.
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Filter.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/ShaderManager.h"
#include "tests/platform/fmx/FakeContext3D.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Run is called twice per row, once for each value of elsewhere, and builds its objects afresh
// each time, so neither call sees what the other left behind. The two strings only label a
// failure; no expected text is stored, since the run on an outside copy supplies it.
struct TRow
{
  const char* Call;
  const char* Source;
  // Builds a fresh target, makes the call with the source taken from the
  // target (false) or from an equal target built beside it (true), and
  // describes what the target holds afterwards.
  std::function<std::string(bool elsewhere)> Run;
};

// An item holding a collection of items like itself: a tree.
class TTreeItem : public TCollectionItem
{
  KARVONA_CLASS(TTreeItem, TCollectionItem, "Tests")

public:
  explicit TTreeItem(TCollection* collection) : TCollectionItem(collection) {}
  std::string Name;
  TCollection& Children() const { return *FChildren; }
  // A null source, or one of another class, makes the cast give null and goes to the base class.
  // For a tree item the name is copied before the children, because a source lying beneath this
  // item may be affected once FChildren starts to change.
  void Assign(const TPersistent* source) override
  {
    const auto* other = dynamic_cast<const TTreeItem*>(source);
    if (!other)
      return TCollectionItem::Assign(source);
    Name = other->Name;
    FChildren->Assign(other->FChildren.get());
  }

private:
  TObjectPtr<TOwnedCollection> FChildren{new TOwnedCollection(this, TCollectionItemClass::Of<TTreeItem>())};
};

// The cast is unchecked. It holds because each collection here, the root as well as each
// FChildren, is created with TTreeItem as its item class.
TTreeItem& At(const TCollection& collection, int index)
{
  return static_cast<TTreeItem&>(*collection.Items(index));
}

// depth counts the levels still to be added below this item. AddTree(tree, "a", 2) adds a, then a1
// with a11 and a12, then a2 with a21 and a22: seven items, whose names spell out their path, so a
// misplaced item shows in the text.
void AddTree(TCollection& collection, const std::string& name, int depth)
{
  auto& item = static_cast<TTreeItem&>(*collection.Add());
  item.Name = name;
  if (depth > 0)
    for (const char* child : {"1", "2"})
      AddTree(item.Children(), name + child, depth - 1);
}

// a(a1(a11, a12), a2(a21, a22)), b(...)
TObjectPtr<TCollection> Tree()
{
  TObjectPtr<TCollection> tree(new TCollection(TCollectionItemClass::Of<TTreeItem>()));
  AddTree(*tree, "a", 2);
  AddTree(*tree, "b", 2);
  return tree;
}

// Recurses into children and writes parentheses only where there are some, so a leaf is its bare
// name. An untouched tree reads "a(a1(a11,a12),a2(a21,a22)),b(b1(b11,b12),b2(b21,b22))".
std::string Describe(const TCollection& collection)
{
  std::string text;
  for (int i = 0; i < collection.Count(); ++i)
  {
    const TTreeItem& item = At(collection, i);
    text += (i > 0 ? "," : "") + item.Name;
    if (item.Children().Count() > 0)
      text += "(" + Describe(item.Children()) + ")";
  }
  return text;
}

// pick is a template parameter and is captured by value, because the row outlives this call. It
// must return references into the tree it is given: a copied collection would no longer overlap
// its target.
template <class TPick>
TRow TreeRow(const char* source, TPick pick)
{
  // pick(tree): the target's place in a tree, then the source's place.
  return {"TCollection::Assign", source, [pick](bool elsewhere) {
            // Both trees are built in either mode, so the two runs differ only in which tree the
            // source is picked from.
            TObjectPtr<TCollection> tree = Tree(), other = Tree();
            TCollection& target = pick(*tree).first;
            target.Assign(&pick(elsewhere ? *other : *tree).second);
            // Describes the whole tree and not just the target, so a change to items outside the
            // target counts as a difference too.
            return Describe(*tree);
          }};
}

// 8 x 4 pixels, each its own colour.
void Paint(TBitmap& bitmap)
{
  // The size comes first, as Map needs pixels to give out. Red encodes the column and green the
  // row, both within a byte: the last pixel, x = 7 and y = 3, has red 210, green 180 and blue 21,
  // that is 0xFFD2B415.
  bitmap.SetSize(8, 4);
  TBitmapData data;
  bitmap.Map(TMapAccess::Write, data);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      data.SetPixel(x, y, 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 60) << 8 | uint32_t(x * y));
  bitmap.Unmap(data);
}

// Pixels are listed row by row after the size. If the bitmap can't be mapped for reading, the text
// is the size alone, such as "8x4:".
std::string Describe(TBitmap& bitmap)
{
  std::string text = std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()) + ":";
  TBitmapData data;
  if (!bitmap.Map(TMapAccess::Read, data))
    return text;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      text += std::to_string(data.GetPixel(x, y)) + " ";
  bitmap.Unmap(data);
  return text;
}

// act receives the target and then the source; with elsewhere false both are the same object. The
// shifted draw shows why that matters: it reads columns 0 to 5 and writes columns 2 to 7, so
// columns 2 to 5 are source and destination at once.
template <class TCall>
TRow BitmapRow(const char* call, TCall act)
{
  return {call, "its own bitmap", [act](bool elsewhere) {
            TBitmap bitmap, other;
            Paint(bitmap);
            Paint(other);
            act(bitmap, elsewhere ? other : bitmap);
            return Describe(bitmap);
          }};
}

// Lengths are set before the elements, because the setters reject an index outside the length. The
// vertices are (0,0,1), (1,2,1) and (2,4,1). The indices run backwards as 2, 1, 0, so they can't
// be mistaken for their own positions.
void Fill(TMeshData& mesh)
{
  mesh.VertexBuffer().SetLength(3);
  for (int i = 0; i < 3; ++i)
    mesh.VertexBuffer().SetVertices(i, TPoint3D(float(i), float(2 * i), 1));
  mesh.IndexBuffer().SetLength(3);
  for (int i = 0; i < 3; ++i)
    mesh.IndexBuffer().SetIndices(i, uint32_t(2 - i));
}

// Covers vertex positions and indices. std::to_string prints floats with six decimals, so vertex 1
// reads "1.000000,2.000000,1.000000 ".
std::string Describe(const TMeshData& mesh)
{
  std::string text;
  for (int i = 0; i < mesh.VertexBuffer().Length(); ++i)
  {
    const TPoint3D p = mesh.VertexBuffer().Vertices(i);
    text += std::to_string(p.X) + "," + std::to_string(p.Y) + "," + std::to_string(p.Z) + " ";
  }
  for (int i = 0; i < mesh.IndexBuffer().Length(); ++i)
    text += std::to_string(mesh.IndexBuffer().Indices(i)) + " ";
  return text;
}

// act gets whole meshes even for the rows that copy a single buffer; it picks the buffer out of
// each. The text then covers both buffers, so a buffer copy that disturbed the other one would
// show.
template <class TCall>
TRow MeshRow(const char* call, const char* source, TCall act)
{
  return {call, source, [act](bool elsewhere) {
            TMeshData mesh, other;
            Fill(mesh);
            Fill(other);
            act(mesh, elsewhere ? other : mesh);
            return Describe(mesh);
          }};
}

// Holds two bitmap values: the input and "Second".
class TValuesFilter : public TFilter
{
public:
  static TFilterRec FilterAttr() { return {"Values", "Holds values.", {TFilterValueRec::Bitmap("Second", "")}}; }
};

// Gives both filters the same two bitmaps, makes the call on the first, and reads both of its
// values back. A call that sets one value is thereby also held to what it does to the other.
template <class TCall>
TRow FilterRow(const char* call, const char* source, TCall act)
{
  return {call, source, [act](bool elsewhere) {
            auto filter = TFilter::Create<TValuesFilter>();
            auto other = TFilter::Create<TValuesFilter>();
            for (TFilter* f : {filter.get(), other.get()})
            {
              TBitmap input, second;
              Paint(input);
              Paint(second);
              // Mirroring makes the two values differ: column 0 of "Second" has the colours
              // painted in column 7. Without it, copying "Second" into "Input" would look the same
              // as doing nothing.
              second.FlipHorizontal();
              f->SetValuesAsBitmap("Input", &input);
              f->SetValuesAsBitmap("Second", &second);
            }
            act(*filter, elsewhere ? *other : *filter);
            TBitmap input, second;
            input.Assign(*filter->ValuesAsBitmap("Input"));
            second.Assign(*filter->ValuesAsBitmap("Second"));
            return Describe(input) + "/" + Describe(second);
          }};
}

// A context of the fake class, for the context rows.
class TFakeContextScope
{
public:
  // Registration lasts as long as this object, and Make needs it to find the fake class. Declare
  // the scope before the contexts it makes: locals are destroyed in reverse, so the contexts go
  // first, then the registration, then the texture they were created from.
  TFakeContextScope()
  {
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
    FTexture.SetSize(16, 16);
  }
  ~TFakeContextScope() { TContextManager::UnregisterContext(TFakeContextClass::Instance()); }
  TObjectPtr<TContext3D> Make()
  {
    TObjectPtr<TContext3D> context(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false));
    // The camera, angle, matrix and two states are set to chosen values, so that a copy which
    // loses or resets one of them changes the description.
    context->SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D(1, 2, 3)));
    context->SetCameraAngleOfView(30);
    context->SetMatrix(TMatrix3D::CreateScaling(TPoint3D(2, 2, 2)));
    context->SetContextState(TContextState::csZWriteOff);
    context->SetContextState(TContextState::csAlphaBlendOff);
    return context;
  }

private:
  TTexture FTexture;
};

// Writes the 16 numbers of the camera matrix, the 16 of the current matrix, the angle, and then
// the ordinal of each state that is on. States that are off are left out.
std::string Describe(const TContext3D& context)
{
  std::string text;
  for (const TMatrix3D* m : {&context.CurrentCameraMatrix(), &context.CurrentMatrix()})
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        text += std::to_string((*m)(r, c)) + " ";
  text += std::to_string(context.CurrentAngleOfView()) + " states";
  for (int i = 0; i < ContextStateCount; ++i)
    if (context.GetCurrentState(TContextState(i)))
      text += " " + std::to_string(i);
  return text;
}

// TPlaces is spelled out as a pair of references, target first; std::make_pair would deduce
// collections by value. The tree rows cover a source that is the target, lies beneath it, or holds
// it. In the last case, copying the root into the children of a, the source contains the very
// collection being replaced.
std::vector<TRow> Rows()
{
  using TPlaces = std::pair<TCollection&, TCollection&>;
  return {
    // Collections
    TreeRow("itself", [](TCollection& tree) { return TPlaces{tree, tree}; }),
    TreeRow("the collection of one of its items", [](TCollection& tree) { return TPlaces{tree, At(tree, 0).Children()}; }),
    TreeRow("a collection two levels down",
            [](TCollection& tree) { return TPlaces{tree, At(At(tree, 1).Children(), 0).Children()}; }),
    TreeRow("the collection holding it",
            [](TCollection& tree) { return TPlaces{At(tree, 0).Children(), tree}; }),
    TreeRow("the collection holding its item's item",
            [](TCollection& tree) { return TPlaces{At(At(tree, 1).Children(), 0).Children(), At(tree, 1).Children()}; }),
    TreeRow("an item's collection, into that item's own",
            [](TCollection& tree) { return TPlaces{At(tree, 0).Children(), At(At(tree, 0).Children(), 1).Children()}; }),
    // Bitmaps and canvases
    BitmapRow("TBitmap::Assign", [](TBitmap& bitmap, TBitmap& from) { bitmap.Assign(from); }),
    BitmapRow("TCanvas::DrawBitmap, nearest, shifted right",
              [](TBitmap& bitmap, TBitmap& from) { bitmap.Canvas()->DrawBitmap(from, {0, 0, 6, 4}, {2, 0, 8, 4}, 1, true); }),
    BitmapRow("TCanvas::DrawBitmap, bilinear, scaled down at half opacity",
              [](TBitmap& bitmap, TBitmap& from) { bitmap.Canvas()->DrawBitmap(from, {0, 0, 8, 4}, {1, 1, 5, 3}, 0.5f, false); }),
    // Mesh data
    MeshRow("TMeshData::Assign", "itself", [](TMeshData& mesh, TMeshData& from) { mesh.Assign(from); }),
    MeshRow("TMeshData::Assign (a persistent)", "itself",
            [](TMeshData& mesh, TMeshData& from) { mesh.Assign(static_cast<const TPersistent*>(&from)); }),
    MeshRow("TVertexBuffer::Assign", "itself",
            [](TMeshData& mesh, TMeshData& from) { mesh.VertexBuffer().Assign(from.VertexBuffer()); }),
    MeshRow("TIndexBuffer::Assign", "itself",
            [](TMeshData& mesh, TMeshData& from) { mesh.IndexBuffer().Assign(from.IndexBuffer()); }),
    // Positions
    {"TPosition3D::Assign", "itself",
     [](bool elsewhere) {
       // other has the same coordinates, so only identity differs between the runs. The number of
       // OnChange calls is part of the result: a self-assignment must notify as often as assigning
       // an equal position does.
       TPosition3D position({1, 2, 3}), other({1, 2, 3});
       int changes = 0;
       position.OnChange = [&changes] { ++changes; };
       position.Assign(elsewhere ? other : position);
       // The cast selects the overload taking a TPersistent; the line before uses the one taking a
       // position.
       position.Assign(static_cast<const TPersistent*>(elsewhere ? &other : &position));
       return std::to_string(position.X()) + std::to_string(position.Y()) + std::to_string(position.Z()) + " " +
              std::to_string(changes);
     }},
    // Filters
    FilterRow("TFilter::SetValuesAsBitmap(\"Input\")", "its own input",
              [](TFilter& filter, TFilter& from) { filter.SetValuesAsBitmap("Input", from.ValuesAsBitmap("Input")); }),
    FilterRow("TFilter::SetValuesAsBitmap(\"Second\")", "its own value",
              [](TFilter& filter, TFilter& from) { filter.SetValuesAsBitmap("Second", from.ValuesAsBitmap("Second")); }),
    FilterRow("TFilter::SetValuesAsBitmap(\"Input\")", "its own other value",
              [](TFilter& filter, TFilter& from) { filter.SetValuesAsBitmap("Input", from.ValuesAsBitmap("Second")); }),
    // Shader sources
    {"TContextShaderSource::AddVariables", "its own variables",
     [](bool elsewhere) {
       const auto make = [] {
         TContextShaderSource source(TContextShaderArch::GLSL, ShaderCodeFromText("void main() {}\n"));
         for (const char* name : {"u_a", "u_b", "u_c"})
           source.Variables.push_back({name, TContextShaderVariableKind::Float, 0, 1});
         return source;
       };
       TContextShaderSource source = make(), other = make();
       // With elsewhere false the argument is a reference to source's own Variables, so the list
       // being read is the one the call may be extending. Names are then written in order, which
       // shows a lost, repeated or garbled entry.
       source.AddVariables((elsewhere ? other : source).Variables);
       std::string text;
       for (const TContextShaderVariable& v : source.Variables)
         text += v.Name + " ";
       return text;
     }},
    // Contexts
    {"TContext3D::SetStateFromContext", "itself",
     [](bool elsewhere) {
       TFakeContextScope scope;
       TObjectPtr<TContext3D> context = scope.Make(), other = scope.Make();
       context->SetStateFromContext(elsewhere ? *other : *context);
       return Describe(*context);
     }},
  };
}
} // namespace

TEST(SelfCopy, EachCallGivesWhatACopyHeldElsewhereGives)
{
  // The vector returned by Rows() lives until the loop ends, so row, and the lambda that captures
  // it by reference, stay valid throughout.
  for (const TRow& row : Rows())
  {
    SCOPED_TRACE(std::string(row.Call) + " from " + row.Source);
    // A raise is an outcome to compare too, and leaves the other rows to run.
    const auto run = [&row](bool elsewhere) {
      try
      {
        return row.Run(elsewhere);
      }
      catch (const std::exception& e)
      {
        // The prefix keeps a raise from matching an ordinary description. Two runs that raise with
        // the same message count as equal.
        return std::string("raised ") + e.what();
      }
    };
    // The outside copy runs first and sets the expected text. EXPECT_EQ rather than ASSERT_EQ lets
    // the remaining rows run after a mismatch.
    const std::string fromCopy = run(true);
    EXPECT_EQ(run(false), fromCopy);
  }
}
