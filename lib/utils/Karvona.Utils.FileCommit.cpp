/*
 * Picks a temporary name on construction, renames that file over the target on Commit, and deletes
 * it on destruction unless a rename succeeded.
 */
#include "lib/utils/Karvona.Utils.FileCommit.h"

#include "platform/rtl/Paths.h"

#include <atomic>
#include <filesystem>

#include <unistd.h>

namespace
{

std::string TempNameBeside(const std::string& fileName)
{
  // Atomic, so commits for one target on several threads get different names.
  static std::atomic<unsigned> counter{0};
  return fileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ExtractFileExt(fileName);
}

}  // namespace

TFileCommit::TFileCommit(std::string target) : FTarget(std::move(target)), FTemp(TempNameBeside(FTarget)) {}

TFileCommit::~TFileCommit()
{
  if (!FCommitted)
    DeleteFile(FTemp);
}

bool TFileCommit::Commit() noexcept
{
  std::error_code error;
  std::filesystem::rename(FTemp, FTarget, error);
  FCommitted = !error;
  return FCommitted;
}
