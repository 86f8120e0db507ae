/*
 * Keeps two things for the whole process: a record of the calls and a table from mount prefix to
 * folder. Calls are recorded before their arguments are checked, so refused ones show up too.
 */
#include <orbCallRecord/CallRecord.h>
#include <orbFS/orbFS.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {
orbstandin::CallRecord g_record;
std::map<std::string, std::string> g_mounts;
}  // namespace

extern "C" {

int orbFSCreateDirectory(const char* path) {
  g_record.Add("orbFSCreateDirectory", {orbstandin::Text(path)});
  if (!path || !*path)
    return 0;
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  std::error_code ec;
  // The error code form does not throw, so no exception leaves a C function. Its result is ignored
  // because it is false for a folder that already existed; the check below counts that as success.
  std::filesystem::create_directories(native, ec);
  return std::filesystem::is_directory(native, ec) ? 1 : 0;
}

int orbFSMountPath(const char* prefix, const char* folder, int flags) {
  g_record.Add("orbFSMountPath", {orbstandin::Text(prefix), orbstandin::Text(folder), std::to_string(flags)});
  if (!prefix || !*prefix || !folder)
    return 0;
  g_mounts[prefix] = folder;
  return 1;
}

}  // extern "C"

std::string orbFSMountedPath(const std::string& prefix) {
  auto it = g_mounts.find(prefix);
  return it == g_mounts.end() ? std::string() : it->second;
}

const std::vector<std::string>& orbFSCalls() { return g_record.Calls(); }
void orbFSClearCalls() { g_record.Clear(); }
