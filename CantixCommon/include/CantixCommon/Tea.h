#pragma once
// TEA (16 cycles) with the padded, chained framing of the encrypted data and configuration files.
//
// Deciphering uses the data-file key. That key is a setting: its default is the value every stored file was
// written with, and SetDataFileKey replaces it for the whole process (the configuration layer sets it at
// start-up once it exists). Reading and setting the key are safe from any thread.
#include <cstddef>

namespace melodex {

constexpr size_t kDataFileKeySize = 16;

// Copies the current data-file key into `key`.
void GetDataFileKey(unsigned char key[kDataFileKeySize]);
// Replaces the data-file key for later calls; a null key restores the default.
void SetDataFileKey(const unsigned char key[kDataFileKeySize]);
// Takes the data-file key from its setting once per process: the REG_SZ value "DataFileKey" (16 characters) or
// REG_BINARY (16 bytes) under HKEY_CURRENT_USER\SOFTWARE\Norvane\Vocora. Without a valid value the key stays at
// its default, the value every stored file so far was written with.
void LoadDataFileKeySetting();

void TeaEncryptBlock(const unsigned char in[8], const unsigned char key[16], unsigned char out[8]);
// Deciphers with the data-file key.
void TeaDecryptBlock(const unsigned char in[8], unsigned char out[8]);

// Enciphered size of n plain bytes: n + 10 rounded up to a multiple of 8.
size_t TeaPaddedLength(size_t n);
// Writes the framing of `plain` into `out` (room: TeaPaddedLength(n)); outLength = bytes written.
void TeaEncryptPadded(const unsigned char* plain, size_t n, const unsigned char key[16], unsigned char* out,
                      size_t* outLength);
// outLength: in, the room of `out`; out, the plain byte count. Returns 1 on success, 0 on failure (after a
// failure outLength may already hold the claimed plain length; judge by the result). Deciphers with the
// data-file key (TeaDecryptPaddedKeyed under it).
int TeaDecryptPadded(const unsigned char* cipher, size_t length, size_t* outLength, unsigned char* out);

// The same framing under a key of the caller's. Double chaining (each frame block XORed with the previous
// cipher block before enciphering, the result XORed with the previous XORed block) is the data files' and the
// plug-in list's; single chaining (frame block XORed with the previous cipher block, then enciphered) is the
// whole-file tool's. The same plain length rules, size and checks apply to both.
enum class TeaChaining { kDouble, kSingle };
void TeaEncryptPaddedKeyed(const unsigned char* plain, size_t n, const unsigned char key[16], unsigned char* out,
                           size_t* outLength, TeaChaining chaining);
int TeaDecryptPaddedKeyed(const unsigned char* cipher, size_t length, const unsigned char key[16],
                          size_t* outLength, unsigned char* out, TeaChaining chaining);

}  // namespace melodex
