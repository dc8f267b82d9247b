// The replay driver: the target's harness with a main that feeds it files,
// for the replay tests and for tools/check. Without a fuzzing engine it runs
// in every build, so the seeds and every kept finding stay checked.
//
//   <name>_replay --info      the target's file endings and longest input
//   <name>_replay PATH...     every file given and every file below each
//                             folder given, in sorted order
//
// One line per file: "ok   <path>  <facts>" or "FAIL <path>  <exception
// class>: <message>". An unexpected exception aborts, as under the fuzzer.
// Exit status 0 when every file was read or failed as expected, 2 on bad
// use.
#include "fuzz/FuzzTarget.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;

void FuzzFinding(const std::string& reason)
{
  std::fprintf(stderr, "fuzz finding: %s\n", reason.c_str());
  std::fflush(stdout);
  std::abort();
}

namespace
{

std::string ClassName(const std::exception& error)
{
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? name.get() : mangled;
}

// The report is one line whatever the message holds.
std::string OneLine(std::string text)
{
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

void Replay(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof())
  {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  try
  {
    const std::string facts = kFuzzTarget.Read(bytes.data(), bytes.size());
    std::printf("ok   %s  %s\n", path.c_str(), OneLine(facts).c_str());
  }
  catch (const std::exception& error)
  {
    const std::string line = ClassName(error) + ": " + OneLine(error.what());
    if (!kFuzzTarget.IsExpectedFailure(error))
      FuzzFinding("unexpected exception on " + path + ": " + line);
    std::printf("FAIL %s  %s\n", path.c_str(), line.c_str());
  }
  std::fflush(stdout);
}

// The files a path names, sorted; a missing folder holds none (a target may
// have no findings yet).
std::vector<std::string> FilesOf(const std::string& path)
{
  std::vector<std::string> files;
  std::error_code error;
  if (fs::is_regular_file(path, error))
    return {path};
  if (!fs::is_directory(path, error))
  {
    std::fprintf(stderr, "note: %s does not exist\n", path.c_str());
    return files;
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
    if (entry.is_regular_file())
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--info")
  {
    std::printf("extensions: %.*s\nmax_len: %zu\n", static_cast<int>(kFuzzTarget.Extensions.size()),
                kFuzzTarget.Extensions.data(), kFuzzTarget.MaxLength);
    return 0;
  }
  std::vector<std::string> files;
  for (const std::string& arg : args)
  {
    std::vector<std::string> more = FilesOf(arg);
    files.insert(files.end(), more.begin(), more.end());
  }
  if (files.empty())
  {
    std::fprintf(stderr, "usage: %s --info | PATH...  (no input files found)\n", argv[0]);
    return 2;
  }
  for (const std::string& file : files)
    Replay(file);
  return 0;
}
