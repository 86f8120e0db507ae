#pragma once
// Reading and replacing files of user data (the configuration store's, the local catalogue) through the file layer
// (melodex::CreateInstance("MemoryFS"), held for the length of one read or write), whose names are in the ANSI
// code page.
//
// A write never leaves a half-written store: the bytes go to an owner-only file beside the target, count only
// once the disk (not the layer's memory overflow) holds all of them, are flushed, and replace the target in one
// rename of the system (the layer's rename keeps an existing target). A path that the ANSI code page cannot name (a
// folder outside code page 936) is read and written directly with the same guarantees, as the layer could not name it.
// Any thread; the store's lock orders the writes of one store.
#include <string>

namespace melodex::store_file {

// The whole file; false when it cannot be opened or read whole.
bool Read(const std::wstring& path, std::string& bytes);
// Replaces the file with `bytes` (see above); false leaves the old file as it was.
bool Write(const std::wstring& path, const std::string& bytes);

}  // namespace melodex::store_file
