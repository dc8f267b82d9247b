// TOpenGLShaderProgram: TShaderProgram on OpenGL. Programs link with fixed
// vertex-attribute locations (0 "a_Position" ... 12 "a_ModelMatrix") and
// resolve each variable's location, texture unit and array size.
#pragma once

#include "lib/context/Karvona.Context.Shader.h"

class TOpenGLShaderProgram : public TShaderProgram
{
public:
  explicit TOpenGLShaderProgram(const TContext3DClass* contextClass) : TShaderProgram(contextClass) {}
  // Deletes the GL program without making it current first.
  ~TOpenGLShaderProgram() override;

  bool Available() const override;
  void Use() override;
  // The size of the active uniform of that name (ignoring case), else 0.
  int GetUniformArraySize(const std::string& name) const;

protected:
  void LinkProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                   TContextShader* ps) override;
  void ReleaseUniformBuffer(TUniformBufferStruct& entry) override;
};

class TOpenGLShaderProgramClass : public TShaderProgramClass
{
public:
  uintptr_t BuildShader(uint32_t kind, const std::vector<uint8_t>& code, bool designTime) const override;
  void ActivateDefault() const override;

protected:
  std::unique_ptr<TShaderProgram> NewProgram(const TContext3DClass* contextClass) const override;
};

// The vertex-attribute names by location.
extern const char* const ShaderAttributeNames[13];
