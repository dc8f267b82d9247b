// Writing a file without losing the old one: the data goes to a temporary
// file beside the target (same folder, same extension, so writers that pick
// the format by extension still work), which replaces the target only when
// committed. An uncommitted temporary file is deleted.
#pragma once

#include <string>

class TFileCommit
{
public:
  explicit TFileCommit(std::string target);
  ~TFileCommit();
  TFileCommit(const TFileCommit&) = delete;
  TFileCommit& operator=(const TFileCommit&) = delete;

  const std::string& Target() const noexcept { return FTarget; }
  // Where to write.
  const std::string& TempName() const noexcept { return FTemp; }

  // Renames the temporary file over the target; false when that fails.
  [[nodiscard]] bool Commit() noexcept;

private:
  std::string FTarget;
  std::string FTemp;
  bool FCommitted = false;
};
