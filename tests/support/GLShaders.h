// Compiles and links shader stages on the current context for GL tests. A
// failure comes back as 0 with the driver's message appended to a log
// (labelled by stage), so each test reports it in its own way.
#pragma once

#include <epoxy/gl.h>

#include <span>
#include <string>

// An attribute name bound to its location before linking, as the engine's
// programs do.
struct TGLAttribute
{
  GLuint Location;
  const char* Name;
};

// Whether a shader's or program's status is set; when it is not, the
// driver's message is appended to log after label.
inline bool GLStatusSet(GLuint object, GLenum status, PFNGLGETSHADERIVPROC getStatus,
                        PFNGLGETSHADERINFOLOGPROC getMessage, const char* label, std::string& log)
{
  GLint set = 0;
  getStatus(object, status, &set);
  if (set)
    return true;
  char message[4096] = {};
  getMessage(object, sizeof message, nullptr, message);
  log += label + std::string(message);
  return false;
}

// The compiled stage, or 0 with the compiler's message appended to log.
inline GLuint CompileGLStage(GLenum kind, const std::string& text, std::string& log)
{
  const GLuint shader = glCreateShader(kind);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  const char* label = kind == GL_VERTEX_SHADER ? "vertex: " : kind == GL_FRAGMENT_SHADER ? "fragment: " : "stage: ";
  if (GLStatusSet(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, label, log))
    return shader;
  glDeleteShader(shader);
  return 0;
}

// Links two compiled stages with the attributes bound first; the stages are
// deleted either way. The program, or 0 with the linker's message appended
// to log; 0 at once when a stage is 0 (its message is already in the log).
inline GLuint LinkGLProgram(GLuint vertex, GLuint fragment, std::span<const TGLAttribute> attributes,
                            std::string& log)
{
  if (!vertex || !fragment)
  {
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  for (const TGLAttribute& attribute : attributes)
    glBindAttribLocation(program, attribute.Location, attribute.Name);
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  if (GLStatusSet(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, "link: ", log))
    return program;
  glDeleteProgram(program);
  return 0;
}
