#pragma once
// The DES-structured block cipher of lyric files and song-information lyric text: FIPS 46-3 permutations and key
// schedule with the system's own S-boxes and own choice of the last 24 bits of each round key. Buffers are
// processed in place in 8-byte blocks; a trailing part shorter than 8 bytes is left as it is. Only the first
// 8 key bytes count. State lives in the call; every routine returns 0.
namespace melodex {

int des(unsigned char* data, const unsigned char* key, int length);
int Ddes(unsigned char* data, const unsigned char* key, int length);
// With each key in array order; DdesN undoes it with the keys in reverse order.
int desN(unsigned char* data, const unsigned char* const* keys, unsigned int keyCount, unsigned int length);
int DdesN(unsigned char* data, const unsigned char* const* keys, unsigned int keyCount, unsigned int length);
// Round keys derived once, then the whole buffer processed `repeat` times.
int des3(unsigned char* data, const unsigned char* key, unsigned int repeat, unsigned int length);
int Ddes3(unsigned char* data, const unsigned char* key, unsigned int repeat, unsigned int length);

}  // namespace melodex
