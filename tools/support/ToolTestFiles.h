#pragma once
// Files and processes of the tools' tests: whole-file reads and writes, and a tool run with its command line.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/RunProgram.h"

namespace tooltest {

// Writes the file, making its folders.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs `program` with `args`; its standard output (and error, with `withStderr`) in *out; the exit code.
inline int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* out,
                   bool withStderr = false) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string ignored;
  return vocora::testing::RunProgram(argv, out ? out : &ignored, 60, withStderr);
}

}  // namespace tooltest
