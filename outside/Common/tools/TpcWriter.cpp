#include "TpcWriter.h"

#include <minizip/zip.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace nvcommon {
namespace {

// 1980-01-01 00:00, the first day a zip date can name.
constexpr uLong kFixedDosDate = 0x00210000;

}  // namespace

bool WriteTpcEntries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries,
                     const std::string& outPath,
                     std::string* error,
                     int level) {
  std::string temp = outPath + ".part";
  zipFile zf = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zf) {
    *error = "cannot create " + temp;
    return false;
  }
  bool ok = true;
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    info.dosDate = kFixedDosDate;
    bool folder = !name.empty() && name.back() == '/';
    int rc = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, folder ? 0 : Z_DEFLATED,
                                     folder ? 0 : level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                     1u << 11 /* UTF-8 names */, bytes.size() >= 0xFFFFFFFFu ? 1 : 0);
    if (rc == ZIP_OK && !bytes.empty())
      rc = zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (rc == ZIP_OK)
      rc = zipCloseFileInZip(zf);
    if (rc != ZIP_OK) {
      *error = "cannot write the entry " + name;
      ok = false;
      break;
    }
  }
  if (zipClose(zf, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish " + temp;
    ok = false;
  }
  std::error_code ec;
  if (ok)
    std::filesystem::rename(temp, outPath, ec);
  if (ok && ec) {
    *error = "cannot rename " + temp + ": " + ec.message();
    ok = false;
  }
  if (!ok)
    std::filesystem::remove(temp, ec);
  return ok;
}

bool WriteTpcFolder(const std::string& folder, const std::string& outPath, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = "not a folder: " + folder;
    return false;
  }
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {
      if (it->is_directory())
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      names.push_back(fs::relative(it->path(), folder).generic_string());
  }
  if (ec) {
    *error = "cannot list " + folder + ": " + ec.message();
    return false;
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries;
  for (const std::string& name : names) {
    std::ifstream in(fs::path(folder) / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      *error = "cannot read " + name;
      return false;
    }
    entries.emplace_back(name, std::move(bytes));
  }
  return WriteTpcEntries(entries, outPath, error);
}

}  // namespace nvcommon
