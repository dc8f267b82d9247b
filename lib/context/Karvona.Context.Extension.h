// The driver's extension names, and the class variable naming the class that
// loads them (the graphics module's start-up routine sets it).
#pragma once

#include "platform/rtl/StringList.h"

#include <memory>
#include <string>

class TExtensions
{
public:
  virtual ~TExtensions() = default;

  // Whether the driver lists the name, ignoring letter case. Virtual so a
  // stand-in list can watch which names are asked for.
  virtual bool GetExtension(const std::string& name) const;
  // The renderer name in upper case.
  const std::string& Renderer() const { return FRenderer; }
  const TStringList& Extensions() const { return FExtensions; }

protected:
  TExtensions() { FExtensions.SetCaseSensitive(false); }
  // Fills the list and the renderer; run once right after construction.
  virtual void LoadExtensions() = 0;

  TStringList FExtensions;
  std::string FRenderer;
};

// The class the process's extensions object is made of; null until the
// graphics module is started.
using TExtensionsClass = std::unique_ptr<TExtensions> (*)();
extern TExtensionsClass ExtensionsClass;

// The process's extensions object, made on first use with ExtensionsClass
// (so first ask it while the graphics context is current) and never
// refreshed; EInvalidOperation without an ExtensionsClass.
TExtensions& GetExtensions();
// Frees it; the next GetExtensions makes a new one.
void FreeExtensions();
