#pragma once
// The plug-in registrar: reads every plug-in's description below a base folder, signs each plug-in's listed
// files and writes the enciphered plug-in list "pluginList.db" into the base folder. One thread; every path is
// reached through the common library's "OSRoot:" storage.
//
// Keys are settings: PLUGINREGISTRAR_SIGNING_KEY names a PEM file with the P-256 private key that signs the
// blocks (there is no built-in signing key); PLUGINREGISTRAR_LIST_KEY holds the list key as 32 hex digits and
// defaults to the built-in one.
#include <Common/Ecdsa.h>
#include <Common/NVData.h>

#include <cstdint>
#include <string>
#include <vector>

namespace registrar {

// Bounds of "pluginList.db": what is written (serialised list + 32) and what is read.
constexpr size_t kMaxListBytes = 0xEFFFFF;
constexpr size_t kMaxListFileBytes = 0xF00000;
constexpr size_t kMaxInfoDbBytes = 10000000;

extern const unsigned char kDefaultListKey[16];

// "pluginList.db": 2 zero bytes and the serialised list, double-chained padded TEA under `key`. False when the
// list is empty or too large.
bool EncodePluginList(INVArray* list, const unsigned char key[16], std::vector<uint8_t>* file);
// The list a "pluginList.db" holds; an empty array for anything that does not decipher and load.
void DecodePluginList(const uint8_t* bytes, size_t size, const unsigned char key[16], INVArray* list);

// A record from a description's "plugin" element (its five strings); "dwUniqueID" is "unique-id" read as a
// decimal number (0 when it is not one).
void RecordFromElement(INVData* element, INVData* record);
// Reads the "plugin" element of an XML description ("plugin.tpc") into a record. No DTD or outside resource is
// read. False when the bytes are no XML or hold no "plugin" element under the document element.
bool RecordFromXml(const std::string& bytes, INVData* record);

// The signature block of plug-in `name` below `base` (with a final "/"), signed with `key`; false when the
// signature cannot be made.
bool BuildSignatureBlock(const std::wstring& base, const std::wstring& name, const Big& key, std::vector<uint8_t>* block);

// The program: arguments without the program name; the exit code (-1, 0 or 1).
int Run(const std::vector<std::wstring>& args);

}  // namespace registrar
