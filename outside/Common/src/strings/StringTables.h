#pragma once
// The string tables of the UI package: "strings/<module>.xml", read on first use (the boot reads "platform"),
// texts interned for the life of the process. Any thread.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "package/TpcPackage.h"

namespace nvcommon {

class StringTables {
 public:
  static constexpr size_t kMaxFileSize = 4u << 20;
  static constexpr size_t kMaxStrings = 100000;
  static constexpr size_t kMaxIdLength = 256;

  static StringTables& Instance();

  // The package the tables come from (null: none); tables read from the last one are dropped.
  void SetPackage(std::shared_ptr<TpcPackage> package);
  // Reads the table of `module` now. False with *error; *missing tells a missing file from a broken one.
  bool Load(const std::wstring& module, std::wstring* error, bool* missing);
  // Null when not found. Reads the module's table on first use.
  const wchar_t* Find(const std::wstring& module, const std::wstring& key);

  // Parses a table file. False with *error for malformed XML, a DTD, an unknown element, a missing or
  // duplicate id, or a bound passed.
  static bool Parse(const std::string& xml,
                    std::vector<std::pair<std::wstring, std::wstring>>* strings,
                    std::wstring* error);

 private:
  struct Table {
    bool loaded = false;  // false: the last read failed (not tried again for this package)
    std::unordered_map<std::wstring, const wchar_t*> texts;
  };
  bool LoadLocked(const std::wstring& module, std::wstring* error, bool* missing);
  const wchar_t* Intern(const std::wstring& text);

  std::mutex lock_;
  std::shared_ptr<TpcPackage> package_;
  std::unordered_map<std::wstring, Table> tables_;
  std::unordered_set<std::wstring> pool_;  // never shrinks: returned texts stay valid
};

}  // namespace nvcommon
