/*
 * Gathers an error text and the GL driver's description into one string and writes it to a file in
 * a configurable folder. The folder name is state shared by the setter and the getter, and both
 * take the same lock; the report goes through the getter, so it works on its own copy. Each driver
 * question is asked separately, and one that throws costs only its own field. Nothing has to be
 * set up first: with no folder chosen, the default is worked out at each call.
 */
#include "lib/context/opengl/Karvona.Context.FailureReport.h"

#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/NamedLock.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace
{
TNamedMutex FolderLock("the failure report folder's lock");
// Empty means that no folder was chosen; setting an empty string brings the default back.
std::string Folder;

std::string DefaultFolder()
{
  // A variable that is set but empty counts as unset.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0')
    return state;
  const char* home = std::getenv("HOME");
  // Without HOME the result is the relative path "./.local/state".
  return std::string(home != nullptr ? home : ".") + "/.local/state";
}

// Returns the query's value, or that type's empty value (0, false, "") when an Exception is
// thrown.
template <class F>
auto Query(F query) -> decltype(query())
{
  try
  {
    return query();
  }
  catch (const Exception&)
  {
    return {};
  }
}
} // namespace

void SetContextFailureReportFolder(const std::string& folder)
{
  std::lock_guard lock(FolderLock);
  Folder = folder;
}

std::string ContextFailureReportFolder()
{
  std::lock_guard lock(FolderLock);
  return Folder.empty() ? DefaultFolder() : Folder;
}

void WriteContextFailureReport(const std::string& error)
{
  // Asked of the OpenGL class itself, not the registered default.
  const TContextOpenGLWindowsClass& gl = ContextOpenGLWindowsClass();
  // Without a valid context the driver is not asked further: numbers stay 0 and texts empty.
  const bool valid = Query([&] { return gl.PlatformIsContextAvailable(); });
  auto number = [&](auto query) { return valid ? Query(query) : 0; };
  const std::string text = Format(
    "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: %d\r\n"
    "MaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\nMaxVertexShaderUniformBlocks: %d\r\n"
    "MaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: %d\r\nMaxDrawBuffers: %d\r\n",
    {error, valid ? Query([&] { return gl.PlatformGetVendorName(); }) : std::string(),
     valid ? Query([&] { return gl.PlatformGetRendererName(); }) : std::string(),
     valid ? Query([&] { return gl.PlatformGetVersion(); }) : std::string(),
     valid ? Query([&] { return gl.PlatformGetExtensionString(); }) : std::string(),
     number([&] { return gl.PlatformMaxTextureSize(); }), number([&] { return gl.PlatformMaxTexture3DSize(); }),
     number([&] { return gl.PlatformTextureUnitCount(); }), number([&] { return gl.PlatformMaxTextureImageUnits(); }),
     number([&] { return gl.PlatformMaxVertexShaderUniformBlocks(); }),
     number([&] { return gl.PlatformMaxFragmentShaderUniformBlocks(); }),
     number([&] { return gl.PlatformMaxUniformBlockSize(); }), number([&] { return gl.PlatformMaxDrawBuffers(); })});
  const std::string folder = ContextFailureReportFolder();
  const std::string path = IncludeTrailingPathDelimiter(folder) + "karvona3d.context.log";
  ForceDirectories(folder);
  // Truncating keeps only the latest failure; binary mode leaves the CR LF pairs as written.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file)
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A stream that failed to open ends here too.
  if (!file)
    Log.d("TKarvonaContextOpenGLES.DoInitializeTexture: cannot write the failure report " + path);
}
