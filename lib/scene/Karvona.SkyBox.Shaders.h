// The five fixed GLSL 4.30 stages of the sky material, assembled from
// snippets. Every line ends with CR LF.
#pragma once

#include <string>

// Vertex stage of the cube-map sky: the lookup direction is the object-space
// vertex position.
std::string SkyBoxCubeMapVertexShaderText();
// Vertex stage of the procedural and blank skies (texture coordinates).
std::string SkyBoxTexturedVertexShaderText();
// Pixel stage that samples the cube map "_CubeMap".
std::string SkyBoxCubeMapPixelShaderText();
// Pixel stage of the procedural atmosphere.
std::string SkyBoxProceduralPixelShaderText();
// Pixel stage of the flat colour.
std::string SkyBoxBlankPixelShaderText();
