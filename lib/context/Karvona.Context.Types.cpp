/*
 * Gives the light and material records their starting values, converts lights to and from the
 * platform's description, and turns context failures into a log line, a handler call and an
 * exception. The raising routines format their text once, hand it to Report with their own kind
 * and prefix, and throw it without the prefix. Shader failures first pass through
 * ShaderCompileReport, which splits log and source into lines and joins them by the number found
 * in each log line.
 */
#include "lib/context/Karvona.Context.Types.h"

#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Persistent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <vector>

TContextErrorHandler ContextErrorHandler;
// Combined with the caller's own raiseError, so clearing it silences the raise for every shader;
// logging and the handler call still happen.
bool RaiseShaderCompileErrors = true;

TKarvonaShaderLight TKarvonaShaderLight::Create(const TLightDescription& description)
{
  TKarvonaShaderLight light;
  light.LightType = static_cast<int32_t>(description.LightType);
  light.Position = TVector3D(description.Position, 1);
  light.Direction = TVector3D(description.Direction, 1);
  light.Diffuse = TAlphaColorF::Create(description.Color);
  light.Ambient = {0, 0, 0, 1};
  light.Specular = {1, 1, 1, 1};
  light.Scattering = {0.1f, 0.0034f, 1.0f, 0.84f};
  light.SpotCutoff = description.SpotCutOff;
  // The cutoff is in degrees, so it is turned into radians first: 60 degrees gives a cosine of
  // 0.5.
  light.SpotCosCutoff = static_cast<float>(std::cos(description.SpotCutOff * std::numbers::pi / 180.0));
  light.SpotExponent = description.SpotExponent;
  // The linear and quadratic terms keep their zero initialisers, which leaves the constant term as
  // the only nonzero attenuation.
  light.ConstantAttenuation = 1;
  light.Intensity = 1;
  light.Enabled = description.Enabled ? 1 : 0;
  return light;
}

// Only what the description can hold comes back. Ambient, specular, scattering, attenuation and
// intensity are dropped, and Create would set them to its defaults again.
TLightDescription TKarvonaShaderLight::ToLightDescription() const
{
  TLightDescription description;
  description.Enabled = IsEnabled();
  description.LightType = static_cast<TLightType>(LightType);
  description.Color = Diffuse.ToAlphaColor();
  description.SpotCutOff = SpotCutoff;
  description.SpotExponent = SpotExponent;
  description.Position = {Position.X, Position.Y, Position.Z};
  description.Direction = {Direction.X, Direction.Y, Direction.Z};
  return description;
}

TKarvonaShaderMaterial TKarvonaShaderMaterial::Create()
{
  TKarvonaShaderMaterial m;
  m.Emissive = {0, 0, 0, 1};
  m.Ambient = {0.5f, 0.5f, 0.5f, 1};
  m.Diffuse = {1, 1, 1, 1};
  m.Specular = {0.75f, 0.75f, 0.75f, 1};
  m.ToneMapExp = 1;
  m.Displacement = {0.1f, 0.1f, 0.1f, 1};
  m.Features = {1, 0, 0, 0};
  m.Shininess = 32;
  m.Textures = 1;
  return m;
}

namespace
{
// Log and handler get the same prefixed line. A sender that is null or no TPersistent makes the
// cast yield null, so no owner is named.
void Report(TObject* sender, TContextErrorKind kind, std::string_view prefix, const std::string& text)
{
  const std::string line = std::string(prefix) + text;
  Log.d(line);
  // The caller raises next, or goes on, whatever the handler freed: it
  // touches nothing the handler may reach.
  (void)FireEvent({TWatched::OwnerOfPart(dynamic_cast<const TPersistent*>(sender))}, ContextErrorHandler, sender,
                  static_cast<uint8_t>(kind), line);
}

// The pieces are views into text, which must outlive them. There is always at least one: "a\n"
// gives "a" and an empty piece, and a CR before the LF stays in its piece.
std::vector<std::string_view> SplitAtLineFeeds(std::string_view text)
{
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1)
    pieces.push_back(text.substr(start, lf - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// Accepts CR, LF and CR LF as line ends and keeps blank lines, so that an index plus one is the
// line number. A final line end adds no empty line.
std::vector<std::string_view> SplitSourceLines(std::string_view text)
{
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '\r' && text[i] != '\n')
      continue;
    lines.push_back(text.substr(start, i - start));
    // Skips the LF of a CR LF pair; counted as a second line end it would shift every later line
    // number.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

// The source line number a log line names as its third colon-separated
// field, or -1.
int NamedSourceLine(std::string_view logLine)
{
  // In "ERROR: 0:3: message" the colons are at 5, 8 and 10, so the field is "3".
  size_t first = logLine.find(':');
  if (first == std::string_view::npos)
    return -1;
  size_t second = logLine.find(':', first + 1);
  if (second == std::string_view::npos)
    return -1;
  size_t third = logLine.find(':', second + 1);
  std::string_view field = logLine.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                                       : third - second - 1);
  // from_chars skips no blanks, so leading spaces must go first.
  while (!field.empty() && field.front() == ' ')
    field.remove_prefix(1);
  int number = -1;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  // The whole field has to be a number: "3a" or "3 " gives -1.
  if (field.empty() || error != std::errc() || end != field.data() + field.size())
    return -1;
  return number;
}
} // namespace

void RaiseContextException(TObject* sender, std::string_view format, std::initializer_list<TFormatArg> args)
{
  const std::string text = Format(format, args);
  Report(sender, TContextErrorKind::Context, "[Context Exception]: ", text);
  throw EContext3DException(text);
}

void RaiseInitializationException(TObject* sender, std::string_view format,
                                  std::initializer_list<TFormatArg> args)
{
  const std::string text = Format(format, args);
  Report(sender, TContextErrorKind::Initialization, "[Initialization Exception]: ", text);
  throw Exception(text);
}

std::string ShaderCompileReport(std::string_view compilerLog, std::string_view source)
{
  const std::vector<std::string_view> sourceLines = SplitSourceLines(source);
  std::string report;
  // Each appended piece is one item of a line list whose text ends every
  // item with CR LF.
  for (std::string_view line : SplitAtLineFeeds(compilerLog))
  {
    if (line.empty())
      continue;
    report += "\r\n";
    report += line;
    report += "\r\n\r\n";
    const int n = NamedSourceLine(line);
    // Without the empty check, n = 0 would pass the range test for an empty source and index a
    // line that does not exist.
    if (n >= 0 && n <= static_cast<int>(sourceLines.size()) && !sourceLines.empty())
    {
      report += '\t';
      // Log numbers count from 1, so 3 picks index 2; 0 is shown as the first line.
      report += sourceLines[n == 0 ? 0 : n - 1];
      report += "\r\n\r\n";
    }
  }
  return report;
}

void RaiseShaderCompileException(TObject* sender, bool raiseError, std::string_view format,
                                 std::string_view shaderName, std::string_view compilerLog,
                                 std::string_view source)
{
  const std::string report = ShaderCompileReport(compilerLog, source);
  const std::string text = Format(format, {shaderName, report});
  Report(sender, TContextErrorKind::ShaderCompile, "[Shader Compile Exception]: ", text);
  // May return normally, so callers have to cope with a shader that failed to compile.
  if (raiseError && RaiseShaderCompileErrors)
    throw EContext3DException(text);
}
