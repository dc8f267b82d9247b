// The one start-up routine of the OpenGL context modules: points the context
// layer's class variables at the OpenGL classes (texture helpers, buffers,
// shader programs, extensions, memory queries) and installs the mesh buffer
// object factory. Static libraries drop objects nothing references, so
// nothing registers itself; the program calls this before it renders.
#pragma once

void StartKarvonaContextOpenGL();
// Frees the linked programs and the compiled shaders while the shared
// context lives, releases that context and puts every class variable back
// to its API-agnostic default; a later start sets everything up again.
void StopKarvonaContextOpenGL();
