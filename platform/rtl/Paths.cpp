/*
 * Takes path names apart and joins them as text, asks the file system about files and folders, and
 * finds the user's standard folders. The text functions accept both "/" and "\" as delimiters and
 * know drive letters; names pass through Native before they reach a system call. Most file
 * functions report failure by their result instead of raising, while JoinTargetPath raises for a
 * name it refuses. The standard folders come from environment variables first, with fallbacks
 * under the home folder. The public folder is the one piece of shared state, kept behind a lock.
 */
#include "platform/rtl/Paths.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }


// True for "C:" alone and for "C:name" as well as "C:/name"; no delimiter is needed after the
// colon.
bool HasDriveLetter(const std::string& path) { return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':'; }

// Index just past the last delimiter; 0 when there is none.
size_t NameStart(const std::string& fileName)
{
  const size_t last = fileName.find_last_of("/\\");
  return last == std::string::npos ? 0 : last + 1;
}

// Index of the dot that starts the name's extension; npos when it has none.
size_t ExtensionStart(const std::string& fileName)
{
  const size_t dot = fileName.rfind('.');
  // A dot before the name belongs to a folder: in "dir.d/file" the dot is at 3 and the name starts
  // at 6, so there is no extension. A leading dot does count, so ".profile" is all extension.
  return dot == std::string::npos || dot < NameStart(fileName) ? std::string::npos : dot;
}

// The name as this system opens it: every "\" read as "/".
std::string Native(const std::string& name)
{
  std::string out = name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string> Segments(const std::string& path)
{
  std::vector<std::string> out;
  size_t start = 0;
  // Running up to and including size() keeps the empty piece after a trailing slash: "a//b/" gives
  // "a", "", "b", "". Callers skip the empty ones.
  while (start <= path.size())
  {
    size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// "*" any run, "?" one character; ASCII letter case ignored.
bool MatchMask(const std::string& name, const std::string& mask)
{
  // Greedy match that goes back only to the latest "*". For "aab" against "*ab", the star first
  // takes nothing and "a" matches, then "b" fails against the second "a"; the star takes one
  // character more and "ab" matches the rest.
  size_t n = 0, m = 0;
  size_t starMask = std::string::npos, starName = 0;
  while (n < name.size())
  {
    if (m < mask.size() && mask[m] == '*')
    {
      starMask = m++;
      starName = n;
    }
    else if (m < mask.size() && (mask[m] == '?' || LowerAsciiChar(mask[m]) == LowerAsciiChar(name[n])))
    {
      ++m;
      ++n;
    }
    else if (starMask != std::string::npos)
    {
      // Lets the last star swallow one more character and retries the mask just behind it.
      m = starMask + 1;
      n = ++starName;
    }
    else
      return false;
  }
  // The name is used up, so only stars, which may match nothing, can remain in the mask.
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

// An XDG variable counts only when it holds an absolute path.
std::string AbsoluteEnv(const char* variable)
{
  const char* value = std::getenv(variable);
  // An empty value fails here too, since its first character is the terminating zero.
  if (value == nullptr || value[0] != '/')
    return {};
  return ExcludeTrailingPathDelimiter(value);
}

std::string EnvOrUnderHome(const char* variable, const char* underHome)
{
  std::string value = AbsoluteEnv(variable);
  return value.empty() ? TPath::Combine(TPath::GetHomePath(), underHome) : value;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..."
// or ="/absolute/...".
std::string UserDirsDocuments()
{
  // A file that can't be opened gives no lines, so the result is empty and GetDocumentsPath falls
  // back to the home folder.
  std::ifstream file(EnvOrUnderHome("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  std::string line;
  while (std::getline(file, line))
  {
    // The length test keeps the opening quote from passing as the closing one when the line ends
    // right after it.
    if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 || line.back() != '"')
      continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // "$HOME" must end there or be followed by "/", so "$HOMEDIR/x" is not expanded. With home
    // "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
      value = TPath::GetHomePath() + value.substr(5);
    if (!value.empty() && value[0] == '/')
      return ExcludeTrailingPathDelimiter(value);
  }
  return {};
}

TNamedMutex& PublicLock()
{
  static TNamedMutex lock("the public folder lock");
  return lock;
}

// Hands out a reference to the shared string, so callers hold PublicLock for as long as they use
// it. Empty means no folder was set.
std::string& PublicPath()
{
  static std::string path;
  return path;
}

[[noreturn]] void RefuseTarget(const std::string& name, const char* reason)
{
  throw EArgumentException("Refused file name \"" + name + "\": " + reason);
}

} // namespace

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

std::string ExtractFileName(const std::string& fileName) { return fileName.substr(NameStart(fileName)); }

std::string ExtractFilePath(const std::string& fileName) { return fileName.substr(0, NameStart(fileName)); }

std::string ExtractFileDir(const std::string& fileName)
{
  const std::string path = ExtractFilePath(fileName);
  // A root keeps its delimiter: "/a" gives "/" and "C:\a" gives "C:\", while "b/a" gives "b".
  const bool isRoot = path.size() == 1 || (path.size() == 3 && HasDriveLetter(path));
  return path.empty() || isRoot ? path : path.substr(0, path.size() - 1);
}

std::string ExtractFileExt(const std::string& fileName)
{
  const size_t dot = ExtensionStart(fileName);
  return dot == std::string::npos ? std::string() : fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension)
{
  // Without an extension the start is npos and substr keeps the whole name. The new extension
  // brings its own dot: "a/b.txt" with ".md" gives "a/b.md".
  return fileName.substr(0, ExtensionStart(fileName)) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
  // An empty path stays empty; a delimiter added to it would turn a relative name joined behind it
  // into one at the root.
  return path.empty() || IsPathDelimiter(path.back()) ? path : path + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& path)
{
  // Drops one delimiter at most, and a lone "/" stays.
  return path.size() > 1 && IsPathDelimiter(path.back()) ? path.substr(0, path.size() - 1) : path;
}

bool IsRelativePath(const std::string& path)
{
  return !(!path.empty() && IsPathDelimiter(path[0])) && !HasDriveLetter(path);
}

bool FileExists(const std::string& fileName)
{
  struct stat info;
  // stat follows links, so a link whose target is gone does not exist here. Whatever is not a
  // folder counts as a file, devices and pipes included.
  return !fileName.empty() && stat(Native(fileName).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path)
{
  struct stat info;
  return !path.empty() && stat(Native(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& path)
{
  if (path.empty())
    return false;
  std::error_code error;
  fs::create_directories(Native(path), error);
  // The answer is whether the folder is there now, so one that already existed is a success too.
  return DirectoryExists(path);
}

bool DeleteFile(const std::string& fileName)
{
  // DirectoryExists follows links, so a link to a folder is refused as well, though unlink could
  // remove it.
  return !fileName.empty() && !DirectoryExists(fileName) && unlink(Native(fileName).c_str()) == 0;
}

bool FileAge(const std::string& fileName, TDateTime& value)
{
  struct stat info;
  if (fileName.empty() || stat(Native(fileName).c_str(), &info) != 0)
    return false;
  std::tm local{};
  if (localtime_r(&info.st_mtim.tv_sec, &local) == nullptr)
    return false;
  try
  {
    // tm counts years from 1900 and months from 0. A leap second, 60, is held at 59, and
    // nanoseconds are cut to milliseconds: 123456789 gives 123. When encoding raises, value keeps
    // its old content.
    value = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                           std::min(local.tm_sec, 59), static_cast<int>(info.st_mtim.tv_nsec / 1000000));
  }
  catch (const EConvertError&)
  {
    return false; // a time stamp outside the years 1 .. 9999
  }
  return true;
}

bool FileSetDate(const std::string& fileName, TDateTime value)
{
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1) && (local.tm_year != 69 || local.tm_mday != 31))
    return false;
  // The access time is left as it is.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, msec * 1000000L}};
  return !fileName.empty() && utimensat(AT_FDCWD, Native(fileName).c_str(), times, 0) == 0;
}

std::vector<std::string> GetFiles(const std::string& folder, const std::string& mask)
{
  std::vector<std::string> names;
  std::error_code error;
  // An empty folder means the current one, yet the names come back without a prefix. A folder that
  // can't be opened gives an empty list, and an error on the way ends the walk with the names
  // found so far.
  fs::directory_iterator it(Native(folder.empty() ? "." : folder), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error))
  {
    std::error_code statusError;
    if (!it->is_regular_file(statusError))
      continue;
    const std::string name = it->path().filename().string();
    // "*.*" takes every regular file, also one without a dot, which MatchMask would turn down.
    if (mask == "*.*" || MatchMask(name, mask))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names)
    name = IncludeTrailingPathDelimiter(folder) + name;
  return names;
}

std::string GetExecutablePath()
{
  std::error_code error;
  // On Linux this link points at the running program's file.
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string ResolveReferencedPath(const std::string& baseFolder, const std::string& name)
{
  const std::string relative = Native(name);
  // An absolute name replaces the base altogether. The work is on text alone: links are not
  // followed and nothing has to exist.
  const std::string joined =
    IsRelativePath(relative) ? IncludeTrailingPathDelimiter(Native(baseFolder)) + relative : relative;
  // The root ("/" or a drive such as "C:/") stays; the rest is resolved.
  std::string root;
  size_t rootLength = 0;
  if (!joined.empty() && joined[0] == '/')
  {
    root = "/";
    rootLength = 1;
  }
  else if (HasDriveLetter(joined))
  {
    root = joined.substr(0, 2) + "/";
    // The slash after the colon stays in the rest and gives an empty segment, skipped below; "C:x"
    // thus comes out as "C:/x".
    rootLength = 2;
  }
  std::vector<std::string> kept;
  for (const std::string& segment : Segments(joined.substr(rootLength)))
  {
    if (segment.empty() || segment == ".")
      continue;
    // With base "a/b", the name "../../../c" drops b, then a, then keeps one "..", giving "../c".
    // A kept ".." is never popped by the next one, as that would undo the climb.
    if (segment != "..")
      kept.push_back(segment);
    else if (!kept.empty() && kept.back() != "..")
      kept.pop_back();
    else if (root.empty())
      kept.push_back(segment); // a relative base climbs further up
    // ".." at the root stays at the root
  }
  std::string out = root;
  for (size_t i = 0; i < kept.size(); ++i)
    out += (i > 0 ? "/" : "") + kept[i];
  return out.empty() ? "." : out;
}

std::string JoinTargetPath(const std::string& baseFolder, const std::string& name)
{
  // Delimiters are unified first, so "a\..\b" is split, and refused, like "a/../b".
  const std::string relative = Native(name);
  if (!relative.empty() && relative[0] == '/')
    RefuseTarget(name, "an absolute path is not allowed here");
  if (HasDriveLetter(relative))
    RefuseTarget(name, "a drive letter is not allowed here");
  std::string joined;
  for (const std::string& segment : Segments(relative))
  {
    // Refused wherever it stands, even where a folder before it would cancel it out. Empty and "."
    // segments are just dropped: "./a//b" becomes "a/b".
    if (segment == "..")
      RefuseTarget(name, "\"..\" would leave the target folder");
    if (segment.empty() || segment == ".")
      continue;
    joined += (joined.empty() ? "" : "/") + segment;
  }
  // Reached by an empty name and by ones such as "." or "./".
  if (joined.empty())
    RefuseTarget(name, "it names no file");
  return IncludeTrailingPathDelimiter(Native(baseFolder)) + joined;
}

std::string TPath::Combine(const std::string& path1, const std::string& path2)
{
  // An absolute path2, or one with a drive letter, wins over path1.
  if (path1.empty() || !IsRelativePath(path2))
    return path2;
  if (path2.empty())
    return path1;
  return IncludeTrailingPathDelimiter(path1) + path2;
}

std::string TPath::GetFileNameWithoutExtension(const std::string& fileName)
{
  return ChangeFileExt(ExtractFileName(fileName), "");
}

std::string TPath::GetHomePath()
{
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty())
    return home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // The entry's strings lie in buffer, so the folder is copied into the result before returning.
  // An entry too large for the buffer makes the call fail, and "/" is the last resort.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir)
    return ExcludeTrailingPathDelimiter(found->pw_dir);
  return "/";
}

std::string TPath::GetDocumentsPath()
{
  const std::string documents = UserDirsDocuments();
  return documents.empty() ? GetHomePath() : documents;
}

std::string TPath::GetCachePath() { return EnvOrUnderHome("XDG_CACHE_HOME", ".cache"); }

std::string TPath::GetTempPath()
{
  const std::string temp = AbsoluteEnv("TMPDIR");
  return temp.empty() ? "/tmp" : temp;
}

std::string TPath::GetDataPath() { return EnvOrUnderHome("XDG_DATA_HOME", ".local/share"); }

std::string TPath::GetPublicPath()
{
  {
    std::lock_guard guard(PublicLock());
    // The copy is made while the guard is still held, so SetPublicPath can't change the string
    // midway. The default below needs no shared state and is worked out after the lock is
    // released.
    if (!PublicPath().empty())
      return PublicPath();
  }
  return GetDataPath() + "/karvona";
}

void TPath::SetPublicPath(const std::string& path)
{
  std::lock_guard guard(PublicLock());
  // Setting an empty path brings back the default of GetPublicPath.
  PublicPath() = ExcludeTrailingPathDelimiter(path);
}
