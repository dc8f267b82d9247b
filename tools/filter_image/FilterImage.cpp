// filter-image <filter> in.png out.png [name=value ...]
//
// Applies one of the engine's filters to an image, for trying filters out.
// Values: a float ("1.5"), a point ("x,y"), a colour ("$AARRGGBB" or
// "#AARRGGBB") or, for bitmap values, a PNG or JPEG file. Exits 0 on
// success, 1 with a message on stderr otherwise.
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Filter.Custom.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The exception ends up in main, which prints the message and returns 1. Since this never returns,
// callers need no return statement after it.
[[noreturn]] void Fail(const std::string& message)
{
  throw Exception(message);
}

float ParseFloat(const std::string& name, const std::string& text)
{
  double value = 0;
  if (!TryStrToFloat(text, value))
    Fail("Value \"" + name + "\" is not a number: " + text);
  return static_cast<float>(value);
}

// Skips at most one prefix character and reads the rest as hexadecimal. Short input is not padded
// with an opaque alpha: "$FF" gives 0x000000FF, whose alpha is 0.
TAlphaColor ParseColour(const std::string& name, const std::string& text)
{
  const size_t start = !text.empty() && (text[0] == '$' || text[0] == '#') ? 1 : 0;
  uint32_t value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value, 16);
  // Three cases fail here: no hexadecimal digit or a value beyond 32 bits, characters left over
  // after the number, and nothing at all behind the prefix.
  if (error != std::errc() || end != last || first == last)
    Fail("Value \"" + name + "\" is not a colour ($AARRGGBB): " + text);
  return value;
}

// Looks the name up in the filter's own list of values, whose type decides how the text is read.
// Loaded bitmaps are added to the caller's list, which has to outlive the filter's use of them.
void SetValue(TFilter& filter, const std::string& assignment, std::vector<std::unique_ptr<TBitmap>>& bitmaps)
{
  const size_t equals = assignment.find('=');
  // The text is split at the first equals sign, so the value may contain more of them: "a=b=c"
  // sets a to "b=c". An empty name is refused.
  if (equals == std::string::npos || equals == 0)
    Fail("Expected name=value: " + assignment);
  const std::string name = assignment.substr(0, equals);
  const std::string text = assignment.substr(equals + 1);
  for (const TFilterValueRec& rec : filter.Attr().Values)
  {
    if (rec.Name != name)
      continue;
    switch (rec.ValueType)
    {
    case TFilterValueType::Float:
      filter.SetValuesAsFloat(name, ParseFloat(name, text));
      return;
    case TFilterValueType::Point:
    {
      const size_t comma = text.find(',');
      if (comma == std::string::npos)
        Fail("Value \"" + name + "\" is not a point (x,y): " + text);
      filter.SetValuesAsPoint(name, {ParseFloat(name, text.substr(0, comma)), ParseFloat(name, text.substr(comma + 1))});
      return;
    }
    case TFilterValueType::Color:
      filter.SetValuesAsColor(name, ParseColour(name, text));
      return;
    case TFilterValueType::Bitmap:
    {
      auto bitmap = std::make_unique<TBitmap>();
      bitmap->LoadFromFile(text);
      filter.SetValuesAsBitmap(name, bitmap.get());
      // The filter was given a plain pointer. Moving the unique_ptr leaves the bitmap at the same
      // address, so that pointer stays valid even when the vector grows.
      bitmaps.push_back(std::move(bitmap));
      return;
    }
    }
  }
  Fail("Unknown value \"" + name + "\" of filter " + filter.Attr().Name);
}

int Run(int argc, char** argv)
{
  // The program name and three arguments are required; assignments start at index 4.
  if (argc < 4)
  {
    std::fputs("usage: filter-image <filter> in.png out.png [name=value ...]\n", stderr);
    return 1;
  }
  // The engine's log lines (context start-up) would only clutter the output.
  Log.SetSink([](const std::string&) {});
  StartKarvonaContextOpenGL();
  RegisterKarvonaFilters();
  std::unique_ptr<TFilter> filter = TFilterManager::FilterByName(argv[1]);
  if (!filter)
    Fail(std::string("Unknown filter: ") + argv[1]);
  std::vector<std::unique_ptr<TBitmap>> bitmaps;
  for (int i = 4; i < argc; ++i)
    SetValue(*filter, argv[i], bitmaps);
  TBitmap input;
  input.LoadFromFile(argv[2]);
  // Set after the assignments, so the picture from the command line takes the place of any "Input"
  // given among them.
  filter->SetValuesAsBitmap("Input", &input);
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  if (output == nullptr || output->IsEmpty())
    Fail("Filter " + filter->Attr().Name + " gave an empty image");
  // The output is a plain pointer obtained from the filter, so it is saved before the filter is
  // destroyed.
  output->SaveToFile(argv[3]);
  // Destroyed by hand so that the filter goes while its bitmaps still exist and before the manager
  // is shut down.
  filter.reset();
  TFilterManager::UnInitialize();
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  try
  {
    return Run(argc, argv);
  }
  catch (const Exception& e)
  {
    std::fprintf(stderr, "filter-image: %s\n", e.Message().c_str());
    return 1;
  }
}
