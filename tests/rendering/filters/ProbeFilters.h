// Small filters of the tests' own that show what the framework does: the
// uniforms it sets, the orientation it uploads and reads back, the border.
#pragma once

#include "platform/fmx/Filter.h"
#include "platform/fmx/ShaderManager.h"

#include <string>

inline TContextShader* ProbeProgram(const std::string& name, const std::string& body,
                                    std::vector<TContextShaderVariable> variables)
{
  return TShaderManager::RegisterShaderFromData(
    name, PixelShaderKind, "",
    {TContextShaderSource(TContextShaderArch::GLSL,
                          ShaderCodeFromText("varying vec4 TEX0;\nuniform sampler2D _Input;\n" + body),
                          std::move(variables))});
}

inline TContextShaderVariable ProbeVar(const std::string& name, TContextShaderVariableKind kind)
{
  TContextShaderVariable v;
  v.Name = name;
  v.Kind = kind;
  v.Size = 1;
  v.ShaderKind = PixelShaderKind;
  return v;
}

// One value of each kind, each read by the program as a vec4.
class TProbeFilter : public TFilter
{
  KARVONA_CLASS(TProbeFilter, TFilter, "Tests.Filter")

public:
  TProbeFilter()
  {
    FShaders[0] = ProbeProgram("probe.fps",
                               "uniform vec4 _F;\nuniform vec4 _P;\nuniform vec4 _C;\n"
                               "void main() { gl_FragColor = texture2D(_Input, TEX0.xy) + _F + _P + _C; }\n",
                               {ProbeVar("Input", TContextShaderVariableKind::Texture),
                                ProbeVar("F", TContextShaderVariableKind::Vector),
                                ProbeVar("P", TContextShaderVariableKind::Vector),
                                ProbeVar("C", TContextShaderVariableKind::Vector)});
  }
  static TFilterRec FilterAttr()
  {
    return {"Probe",
            "Probe",
            {TFilterValueRec::Float("F", "", 0.5f, 0, 10), TFilterValueRec::Point("P", "", {0, 0}, {0, 0}, {1000, 1000}),
             TFilterValueRec::Color("C", "", 0xFF000000), TFilterValueRec::Bitmap("B", "")}};
  }
};

// Draws the input shifted left by half a texel of an 8-texel-wide image,
// so column 0 reads halfway into whatever lies beyond the left edge.
class TEdgeFilter : public TFilter
{
  KARVONA_CLASS(TEdgeFilter, TFilter, "Tests.Filter")

public:
  explicit TEdgeFilter(bool antiAlise = false)
  {
    FAntiAlise = antiAlise;
    FShaders[0] = ProbeProgram("edge.fps",
                               "void main() { gl_FragColor = texture2D(_Input, TEX0.xy - vec2(0.5 / 8.0, 0.0)); }\n",
                               {ProbeVar("Input", TContextShaderVariableKind::Texture)});
  }
  static TFilterRec FilterAttr() { return {"Edge", "Edge", {}}; }
};

class TBorderedEdgeFilter : public TEdgeFilter
{
  KARVONA_CLASS(TBorderedEdgeFilter, TEdgeFilter, "Tests.Filter")

public:
  TBorderedEdgeFilter() : TEdgeFilter(true) {}
};

// Writes its texture coordinate: red = TEX0.x, green = TEX0.y; a second
// pass copies the first, so pass outputs keep the orientation too.
class TCoordFilter : public TFilter
{
  KARVONA_CLASS(TCoordFilter, TFilter, "Tests.Filter")

public:
  TCoordFilter()
  {
    FPassCount = 2;
    FShaders[0] = ProbeProgram("coord.fps", "void main() { gl_FragColor = vec4(TEX0.x, TEX0.y, 0.0, 1.0); }\n",
                               {ProbeVar("Input", TContextShaderVariableKind::Texture)});
    FShaders[1] = ProbeProgram("copy.fps", "void main() { gl_FragColor = texture2D(_Input, TEX0.xy); }\n",
                               {ProbeVar("Input", TContextShaderVariableKind::Texture)});
  }
  static TFilterRec FilterAttr() { return {"Coord", "Coord", {}}; }
};

// Copies its input in one pass.
class TCopyFilter : public TFilter
{
  KARVONA_CLASS(TCopyFilter, TFilter, "Tests.Filter")

public:
  TCopyFilter()
  {
    FShaders[0] = ProbeProgram("copy.fps", "void main() { gl_FragColor = texture2D(_Input, TEX0.xy); }\n",
                               {ProbeVar("Input", TContextShaderVariableKind::Texture)});
  }
  static TFilterRec FilterAttr() { return {"Copy", "Copy", {}}; }
};
