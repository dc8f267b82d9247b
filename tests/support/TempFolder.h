// A fresh folder of the test's own under the system's temporary folder,
// removed with everything in it afterwards. The name is made unique by
// mkdtemp, so suites running side by side on one machine (two build types,
// two clones) never share or remove each other's files.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

class TTempFolder
{
public:
  explicit TTempFolder(const std::string& prefix = "karvona-test")
  {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder from " + pattern);
    FPath = pattern;
  }
  ~TTempFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Dir() const { return FPath; }
  std::string Path() const { return FPath.string(); }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};
