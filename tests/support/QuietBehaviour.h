// A material behaviour that adds nothing to the shaders and applies
// nothing: for tests that need one attached without changing a draw.
#pragma once
#include "lib/materials/Karvona.Material.Behaviour.h"

#include <cstdint>
#include <string>

class TQuietBehaviour : public TKarvonaMaterialBehaviour
{
public:
  using TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour;
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnUpdateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnRemoveShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem&) override {}
};
