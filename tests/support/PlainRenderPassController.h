// Test doubles of render-pass controllers share this plain state: the
// settings a render pass reads, kept in fields with setters.
#pragma once

#include "lib/context/Karvona.Context.Rendering.h"

// Holds a render pass's settings in plain fields: a getter returns what its setter last stored, or
// the field's initial value, and storing one setting changes no other.
class TPlainRenderPassController : public IRenderPassController
{
public:
  // Runs in the destructor's body, so the lifetime ends while the fields here still exist, though
  // a derived class's own fields are already gone.
  ~TPlainRenderPassController() override { FLifetime.End(); }
  const TLifetime& Lifetime() const override { return FLifetime; }
  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  int Iterations() const override { return FIterations; }
  void SetIterations(int value) { FIterations = value; }
  TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc value) { FRenderProc = value; }
  TRenderPassMethod Method() const override { return FMethod; }
  void SetMethod(TRenderPassMethod value) { FMethod = value; }
  TMaterialSource* Shader() const override { return FShader; }
  void SetShader(TMaterialSource* value) { FShader = value; }
  IRenderPassController* GetInputPass() override { return nullptr; }
  int FrameCount() const { return FFrameCount; }

  bool IsPrimitivesKindSupported(TPrimitivesKind) override { return true; }
  void IncFrameCount() override { ++FFrameCount; }
  // The request stays set, however often it is read, until ResetSkippedRendering clears it.
  void SkipRendering() { FSkipRendering = true; }
  bool IsRenderingSkipped() const override { return FSkipRendering; }
  void ResetSkippedRendering() override { FSkipRendering = false; }

private:
  TLifetime FLifetime;
  bool FEnabled = true;
  int FIterations = 1;
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  // Not owned: the destructor leaves it alone, so whoever sets it keeps the material source alive
  // while it is in use.
  TMaterialSource* FShader = nullptr;
  int FFrameCount = 0;
  bool FSkipRendering = false;
};
