// How every pass material builds its GLSL programs: text pieces joined after
// one version line, registered with the shader manager under a name made
// from a format and the material's identity, so that each material instance
// has programs of its own.
#pragma once

#include "platform/fmx/ShaderManager.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// "#version 430" and three line breaks: the start of every pass program.
extern const char* const PassProgramVersionLine;
// tex2D, tex2DProj, tex3D and texCube over the GLSL 4.30 built-ins.
extern const char* const PassTextureFunctionsText;
// The screen-quad vertex program (without the version line): position and
// first texture coordinate in, v_Position and TEX0 out, _ModelViewProjMatrix.
extern const char* const PassScreenQuadVertexText;
// The std140 light record of the passes' uniform blocks (struct Light, laid
// out like TKarvonaShaderLight) and MAX_LIGHTS, the length of their arrays.
extern const char* const PassLightStructText;
// GetLightDir (with directionalLight, pointLight, spotLight) and
// getAttenuation over a Light; needs PassLightStructText before it.
extern const char* const PassLightFunctionsText;

struct TKarvonaShaderLight;

// Copies the enabled lights in order into a block's light array (MAX_LIGHTS
// long), as many as fit; returns how many were copied.
int CopyEnabledPassLights(const std::vector<TKarvonaShaderLight>& lights, std::array<TKarvonaShaderLight, 8>& target);

// A new identity for a pass material's program names. Serial numbers are
// never reused: a freed material's address may come back, and a reused name
// would find the dead material's program in the context's program cache.
uint64_t NextPassMaterialIdentity();

// The program name: format with its one "%d" replaced by identity.
std::string PassProgramName(const char* format, uint64_t identity);

// Registers the GLSL text (version line first) under name.
TContextShader* RegisterPassProgram(const std::string& name, TContextShaderKind kind, const std::string& text,
                                    std::vector<TContextShaderVariable> variables);

// The "ModelViewProjMatrix" variable (Matrix, index 0, size 4) of a vertex program.
TContextShaderVariable PassMatrixVariable();
// A Texture variable (size 0) of a pixel program.
TContextShaderVariable PassTextureVariable(const std::string& name, int index);
// A Float, Float2 ... variable (size 1) of a pixel program.
TContextShaderVariable PassValueVariable(const std::string& name, TContextShaderVariableKind kind, int index);
