// Start-up replaces the registry with the engine's eight filters; their
// declarations are pinned as they stand.
#include "tests/rendering/filters/FilterTestSupport.h"
#include "tests/rendering/filters/ProbeFilters.h"

#include <string>
#include <vector>

namespace
{
using FilterRegistry = FilterTest;

// Rows are compared by index, so moving a registration fails this test even when the set of
// filters is unchanged.
TEST_F(FilterRegistry, HoldsTheEightFiltersInOrder)
{
  struct TExpected
  {
    const char* Category;
    const char* Name;
    const char* ClassName;
    const char* Desc;
  };
  // The texts are compared letter for letter, odd wording included, so an edit to a declared
  // description has to be made here as well.
  const std::vector<TExpected> expected = {
    {"Geometry", "AffineTransform", "TKarvonaAffineFilter", "Applies an affine transform to an image."},
    {"Geometry", "PerspectiveTransform", "TKarvonaPerspectiveFilter", "Applies an perspective transform to an image."},
    {"Geometry", "Crop", "TKarvonaCropFilter",
     "The size and shape of the cropped image depend on the rectangle you specify."},
    {"Blur", "GaussianBlur", "TKarvonaGaussianBlurFilter", "An effect that GaussianBlurs."},
    {"Style", "GlowFilter", "TKarvonaGlowFilter", "An effect that add glow."},
    {"Style", "InnerGlowFilter", "TKarvonaInnerGlowFilter", "An effect that add glow."},
    {"Style", "ReflectionFilter", "TKarvonaReflectionFilter", "An reflection effect."},
    {"Transition", "SwipeTransition", "TKarvonaSwipeFilter", "A swipe transition effect."},
  };
  const std::vector<TFilterRegistration> filters = TFilterManager::Filters();
  // An assertion rather than an expectation: the loop indexes both lists with the same i, and a
  // shorter registry would be read past its end.
  ASSERT_EQ(filters.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
  {
    const TFilterRec attr = filters[i].FilterClass->FilterAttr();
    EXPECT_EQ(filters[i].Category, expected[i].Category);
    EXPECT_EQ(attr.Name, expected[i].Name);
    EXPECT_EQ(attr.Desc, expected[i].Desc);
    EXPECT_EQ(filters[i].FilterClass->FilterClassInfo().ClassName(), expected[i].ClassName);
    // The lookup goes by the declared name, such as "Crop", and not by the class name, and it
    // yields an object of the registered class. The null check has to stop the test before the
    // object is used.
    auto filter = TFilterManager::FilterByName(expected[i].Name);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->ClassName(), expected[i].ClassName);
  }
  // Each category appears once, in the order in which its first filter was registered, although
  // Geometry and Style hold three filters each.
  EXPECT_EQ(TFilterManager::FillCategory(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
  EXPECT_EQ(TFilterManager::FillFiltersInCategory("Style"),
            (std::vector<std::string>{"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}));
}

TEST_F(FilterRegistry, GaussianBlurIsTheEnginesBlur)
{
  auto filter = TFilterManager::FilterByName("GaussianBlur");
  // The cast looks at the object's real type, which a matching name alone would not prove.
  EXPECT_NE(dynamic_cast<TKarvonaGaussianBlurFilter*>(filter.get()), nullptr);
  EXPECT_EQ(TFilterManager::FillFiltersInCategory("Blur"), std::vector<std::string>{"GaussianBlur"});
  // Names are matched with regard to case, and an unknown name gives null instead of an exception.
  EXPECT_EQ(TFilterManager::FilterByName("gaussianblur"), nullptr);
}

TEST_F(FilterRegistry, ForgetsFiltersRegisteredBeforeStartUp)
{
  TFilterManager::RegisterFilter("Tests", FilterClassOf<TProbeFilter>());
  // Shows that the probe really was registered; without this, its absence after the call below
  // would prove nothing.
  ASSERT_NE(TFilterManager::FilterClassByName("Probe"), nullptr);
  // SetUp has already registered the engine's filters, so this is a second round. The final count
  // of 8 shows both that the probe is gone and that the eight were not added twice.
  TFilterManagerHack::ReregisterFilters();
  EXPECT_EQ(TFilterManager::FilterClassByName("Probe"), nullptr);
  EXPECT_EQ(TFilterManager::Filters().size(), 8u);
}

// A copy: FilterAttr() builds a new record on every call, so a reference into
// it would not outlive the statement that asked for it.
TFilterValueRec ValueOf(const TFilterRec& attr, const std::string& name)
{
  // The first value with the name wins; the comparison is exact.
  for (const TFilterValueRec& value : attr.Values)
    if (value.Name == name)
      return value;
  // Throwing makes a misspelt or removed value fail the test under its own name, where an empty
  // record would only give a puzzling mismatch of texts or bounds.
  throw std::runtime_error("no value " + name);
}

TEST_F(FilterRegistry, PinsTheDeclaredTexts)
{
  struct TText
  {
    const char* Filter;
    const char* Value;
    const char* Desc;
  };
  // A selection of the values, not all of them: a value missing from this table has no pinned
  // description.
  const TText texts[] = {
    {"AffineTransform", "Center", "The center point of the rotation."},
    {"AffineTransform", "Rotation", "Rotation angle in degrees."},
    {"AffineTransform", "Scale", "Scale value as floating."},
    {"PerspectiveTransform", "TopLeft", "Top left point of result transformation."},
    {"PerspectiveTransform", "BottomLeft", "Bottom left point of result transformation."},
    {"Crop", "LeftTop", "Left-top corner of cropping rect"},
    {"Crop", "RightBottom", "Left-top corner of cropping rect"},
    {"GaussianBlur", "BlurAmount", "The GaussianBlur factor."},
    {"GlowFilter", "BlurAmount", "The blur factor."},
    {"InnerGlowFilter", "Color", "The glow color."},
    {"ReflectionFilter", "Opacity", "The opacity of result image."},
    {"ReflectionFilter", "Length", "The length of reflection."},
    {"SwipeTransition", "MousePoint", "The point of coursor"},
    {"SwipeTransition", "CornerPoint", "The point of corner"},
    {"SwipeTransition", "Deep", "The deep of fold"},
    {"SwipeTransition", "Target", "Target desription"},
    {"SwipeTransition", "Back", "Back page texture"},
  };
  for (const TText& text : texts)
    EXPECT_EQ(ValueOf(TFilterManager::FilterClassByName(text.Filter)->FilterAttr(), text.Value).Desc, text.Desc)
      << text.Filter << "." << text.Value;
}

TEST_F(FilterRegistry, PinsDefaultsAndBounds)
{
  struct TFloat
  {
    const char* Filter;
    const char* Value;
    float Default, Min, Max;
  };
  // The columns are default, minimum and maximum, in the order of the struct's fields. Literals
  // such as 0.7f must come back unchanged, so the checks below are exact and allow no tolerance.
  const TFloat floats[] = {
    {"AffineTransform", "Rotation", 0, -180, 180}, {"AffineTransform", "Scale", 1, 0.05f, 4},
    {"GaussianBlur", "BlurAmount", 1, 0.01f, 10},  {"GlowFilter", "BlurAmount", 0.7f, 0.01f, 10},
    {"InnerGlowFilter", "BlurAmount", 0.7f, 0.01f, 10}, {"ReflectionFilter", "Opacity", 1, 0, 1},
    {"ReflectionFilter", "Length", 0.5f, 0, 1},    {"SwipeTransition", "Deep", 50, 0, 100},
  };
  for (const TFloat& f : floats)
  {
    const TFilterValueRec rec = ValueOf(TFilterManager::FilterClassByName(f.Filter)->FilterAttr(), f.Value);
    // The kind comes first because the float fields checked next are meaningful only for a Float
    // value.
    EXPECT_EQ(rec.ValueType, TFilterValueType::Float);
    EXPECT_EQ(rec.FloatDefault, f.Default) << f.Filter << "." << f.Value;
    EXPECT_EQ(rec.FloatMin, f.Min) << f.Filter << "." << f.Value;
    EXPECT_EQ(rec.FloatMax, f.Max) << f.Filter << "." << f.Value;
  }
  struct TPoint
  {
    const char* Filter;
    const char* Value;
    TPointF Default;
  };
  // These defaults suit a 300 x 300 image: Center is its middle, Crop keeps a 150 x 150 quarter,
  // and the perspective corners are those of the image except BottomRight, which is moved 50 to
  // the right. That shift is what makes the default perspective output 350 wide.
  const TPoint points[] = {
    {"AffineTransform", "Center", {150, 150}},      {"PerspectiveTransform", "TopLeft", {0, 0}},
    {"PerspectiveTransform", "TopRight", {300, 0}}, {"PerspectiveTransform", "BottomRight", {350, 300}},
    {"PerspectiveTransform", "BottomLeft", {0, 300}}, {"Crop", "LeftTop", {0, 0}},
    {"Crop", "RightBottom", {150, 150}},            {"SwipeTransition", "MousePoint", {5, 5}},
    {"SwipeTransition", "CornerPoint", {0, 0}},
  };
  for (const TPoint& p : points)
  {
    const TFilterValueRec rec = ValueOf(TFilterManager::FilterClassByName(p.Filter)->FilterAttr(), p.Value);
    EXPECT_EQ(rec.ValueType, TFilterValueType::Point);
    EXPECT_EQ(rec.PointDefault, p.Default) << p.Filter << "." << p.Value;
    // The range is the same for each point in the table, so it is written here and has no column
    // of its own. A filter that needs another range would need one.
    EXPECT_EQ(rec.PointMin, TPointF(0, 0));
    EXPECT_EQ(rec.PointMax, TPointF(65535, 65535));
  }
  for (const char* glow : {"GlowFilter", "InnerGlowFilter"})
  {
    const TFilterValueRec rec = ValueOf(TFilterManager::FilterClassByName(glow)->FilterAttr(), "Color");
    EXPECT_EQ(rec.ValueType, TFilterValueType::Color);
    // Channels run alpha, red, green, blue, so the leading FF makes the default colour opaque.
    // Both glow filters must share it.
    EXPECT_EQ(rec.ColorDefault, 0xFFFFD700u);
  }
  // One record serves both lookups, since ValueOf only reads it and returns copies. For bitmap
  // values only the kind is pinned.
  const TFilterRec swipe = TFilterManager::FilterClassByName("SwipeTransition")->FilterAttr();
  EXPECT_EQ(ValueOf(swipe, "Target").ValueType, TFilterValueType::Bitmap);
  EXPECT_EQ(ValueOf(swipe, "Back").ValueType, TFilterValueType::Bitmap);
}
} // namespace
