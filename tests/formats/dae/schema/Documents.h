// Documents for the document-core tests: loaded from text or from the
// fixtures under tests/data/dae.
#pragma once

#include "lib/formats/dae/schema/Karvona.DAE.Interfaces.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Alpha.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Animation.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Asset.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bind.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Blend.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Camera.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Cg.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Channel.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Clip.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Color.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Controller.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Cull.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Data.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Depth.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Dither.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Effect.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Extra.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Fog.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Fx.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Geometry.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Gles.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Glsl.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Image.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Instance.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Light.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Line.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.List.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Logic.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Lookat.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Material.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Matrix.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Mesh.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Misc.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Morph.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Node.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.PTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Param.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Point.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Polygon.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Profile.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rotate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Sample.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Scale.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Scissor.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Skew.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Skin.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Stencil.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Targetable.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Technique.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Texture.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Tri.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Visual.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"
#include "platform/rtl/StringStream.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// The figure in COLLADA 1.5, 1.4.1, without a namespace and with a prefix.
inline constexpr const char* kDaeFigures[] = {"figure-1.5.dae", "figure-1.4.1.dae", "figure-1.5-nonamespace.dae",
                                              "figure-1.5-prefixed.dae"};

// KARVONA_TEST_DATA_DIR is pasted to "/dae/" by the compiler, so the build has to define it as a
// string literal. The name is appended as it stands and may hold subdirectories: "figure-1.5.dae"
// gives "<data dir>/dae/figure-1.5.dae". Nothing here checks that the file exists; that shows up
// when a caller opens it.
inline std::string DaeFixturePath(std::string_view name) { return std::string(KARVONA_TEST_DATA_DIR "/dae/") + std::string(name); }

// Reads the whole fixture into a string without parsing it. A file that can't be opened gives an
// empty string and no exception, so a mistyped name looks the same as an empty file.
inline std::string DaeFixtureBytes(std::string_view name)
{
  // Binary mode keeps line ends and control bytes as they are on disk; text mode would turn CR LF
  // into LF on Windows and the bytes would no longer match the file.
  std::ifstream in(DaeFixturePath(name), std::ios::binary);
  // istreambuf_iterator copies raw characters, white space included, where istream_iterator would
  // skip it. The default-constructed iterator stands for the end of the stream.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A document given as its text, through the string-stream path.
inline std::shared_ptr<IXMLCOLLADA> LoadCollada(std::string_view xml)
{
  // The stream is a local and is gone when this function returns, while the caller goes on using
  // the root, so the loading has to be finished with the stream inside LoadColladaStream.
  TStringStream stream(xml);
  return LoadColladaStream(stream);
}

// A bare 1.5 root around body.
inline std::shared_ptr<IXMLCOLLADA> LoadColladaBody(std::string_view body)
{
  // The body is spliced in without escaping, so it must be well-formed XML with its own special
  // characters already escaped; an empty body gives a root without children. The string_view is
  // copied into a std::string because the concatenation needs one. The joined text is a temporary
  // that lives until LoadCollada has returned, which is long enough for the view passed to it. The
  // namespace is the default one, so the elements in the body need no prefix.
  return LoadCollada("<COLLADA xmlns=\"http://www.collada.org/2008/03/COLLADASchema\" version=\"1.5.0\">" +
                     std::string(body) + "</COLLADA>");
}
