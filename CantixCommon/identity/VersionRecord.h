#pragma once
// Reads the version record that the build puts into every program and library (cmake/Vocora.cmake,
// vocora_version_record): section "vocora_version" of the ELF file. Works on files that are not loaded.
#include <stdint.h>

#include <string>

namespace melodex {

struct VersionRecord {
  uint16_t numbers[4] = {0, 0, 0, 0};  // main, sub, build, private
  std::string product;                 // UTF-8
};

// False (last error ERROR_FILE_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_BAD_FORMAT) when the file cannot
// be read, has no record, or is not a well-formed ELF file: every offset and size taken from the file is checked
// against the file's size before use.
bool ReadVersionRecord(const std::string& nativePath, VersionRecord& out);

}  // namespace melodex
