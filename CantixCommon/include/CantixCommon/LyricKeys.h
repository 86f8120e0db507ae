#pragma once
// The three keys of enciphered lyric files. They are a file-format constant, not a protection: every lyric file
// of the service is made with the default values, so a changed setting only reads files made with it. Until the
// configuration store holds them, this pair of functions is the setting. Any thread may call them.
#include <array>
#include <string>

namespace melodex {

// Key 1, key 2 and key 3 (16 printable ASCII characters each; the cipher uses the first 8 bytes).
std::array<std::string, 3> GetLyricKeys();
// Replaces the keys; a key shorter than 8 bytes is refused (false, nothing changed).
bool SetLyricKeys(const std::string& key1, const std::string& key2, const std::string& key3);
// Back to the defaults.
void ResetLyricKeys();

// The three passes of the lyric cipher under these keys, in place, over whole 8-byte blocks (a shorter tail is
// left as it is): lyric files and the lyric texts inside song information are enciphered and deciphered so.
void EncipherLyricBytes(unsigned char* data, int length);
void DecipherLyricBytes(unsigned char* data, int length);

}  // namespace melodex
