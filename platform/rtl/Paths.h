// File names, folders and file tests. Names are read with "/" and "\" both
// taken as delimiters (models and packages made on Windows use "\"); names
// this module builds use "/".
#pragma once

#include "platform/rtl/DateTime.h"

#include <string>
#include <vector>

constexpr char PathDelim = '/';

bool IsPathDelimiter(char c);

// "a/b/c.txt": name "c.txt", path "a/b/" (with its delimiter), dir "a/b"
// (without; a root such as "/" or "C:\" stays whole), extension ".txt" (from
// the last dot of the name only; "" when the name has none).
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileDir(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);
// Replaces the extension of the name part, or appends one when it has none.
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);

// An empty text stays empty: it means the current folder, not the root.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Removes one trailing delimiter; "/" stays the root.
std::string ExcludeTrailingPathDelimiter(const std::string& path);
// Relative unless it starts with a delimiter or a drive letter ("C:").
bool IsRelativePath(const std::string& path);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Deletes a file (not a folder); true on success.
bool DeleteFile(const std::string& fileName);
// The last write time as local date and time; false when the file cannot be
// read.
bool FileAge(const std::string& fileName, TDateTime& value);
// Sets the last write time from a local date and time; true on success.
bool FileSetDate(const std::string& fileName, TDateTime value);

// The full names of the regular files (not folders) in a folder whose names match
// the mask, sorted by name. "*" matches any run of characters, "?" one; "*.*"
// matches every name, with or without a dot. Letter case is ignored, as on
// the systems the assets come from. A missing folder gives an empty list.
std::vector<std::string> GetFiles(const std::string& folder, const std::string& mask);

// The full name of the running program; "" when the system does not tell.
std::string GetExecutablePath();

// A file that a model or package references, for reading: a relative name,
// ".." included, is taken from baseFolder; an absolute name stands as it is.
// The result has "/" delimiters and no "." or ".." segments (resolved by
// text; symbolic links are not consulted).
std::string ResolveReferencedPath(const std::string& baseFolder, const std::string& name);

// A target for writing, extracting or deleting a name taken from outside
// input: the name's segments under baseFolder, joined with "/". Raises
// EArgumentException for an empty name, an absolute name, a drive letter or
// any ".." segment, so the result never leaves baseFolder.
std::string JoinTargetPath(const std::string& baseFolder, const std::string& name);

struct TPath
{
  // path2 under path1; an absolute path2 is the result as it stands.
  static std::string Combine(const std::string& path1, const std::string& path2);
  static std::string GetFileNameWithoutExtension(const std::string& fileName);

  // Known folders (XDG base and user directories), without a trailing
  // delimiter. Environment values that are not absolute are ignored.
  static std::string GetHomePath();      // $HOME
  static std::string GetDocumentsPath(); // XDG_DOCUMENTS_DIR of user-dirs.dirs, else home
  static std::string GetCachePath();     // $XDG_CACHE_HOME, else ~/.cache
  static std::string GetTempPath();      // $TMPDIR, else /tmp
  static std::string GetDataPath();      // $XDG_DATA_HOME, else ~/.local/share

  // The folder for data shared by all users of the machine. Settable, as
  // this system has no such folder that every user may write; by default
  // "karvona" under the data folder. Not created here.
  static std::string GetPublicPath();
  // An empty path restores the default.
  static void SetPublicPath(const std::string& path);
};
