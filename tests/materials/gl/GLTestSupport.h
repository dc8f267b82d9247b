// The shared GL context, current for one test, with a context class whose
// driver texts are the shared context's, for the builders to seed from.
#pragma once

#include "tests/context/opengl/GLTestContext.h"

#include <memory>

class TGLTestContext
{
public:
  TGLTestContext() : FScope(FClass) {}

private:
  TGLTestContextClass FClass;
  TDefaultContextClassScope FScope;
};
