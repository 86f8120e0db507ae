#pragma once
// The accompaniment scrambler. Downloaded accompaniment and guide tracks (".aac") and their decoded PCM (".pcm")
// are kept with every byte replaced through one 256-entry table: each byte depends on itself alone (no position,
// no state), so a file can be scrambled or unscrambled in pieces of any size and in any order. The song download
// unscrambles with it, the audio/video engine scrambles what it decodes and unscrambles what it reads, and the
// demo catalogue's generator scrambles what it makes: this is the one definition all of them use.
//
// The table is a shuffle of the 256 byte values (one cycle, so no byte maps to itself) drawn from a seed. The
// seed is a file-format constant, not a protection: every file of the service is made with the default, so a
// changed setting only reads files made with it. Until the configuration store holds it, the functions below are
// the setting. Any thread may call any function; a new seed applies to the calls that start after the change.
#include <cstddef>
#include <cstdint>

namespace melodex {

// Store direction, in place.
void ScrambleAccompanyBuffer(unsigned char* buffer, size_t length);
// Load direction, in place; undoes ScrambleAccompanyBuffer byte for byte.
void DescrambleAccompanyBuffer(unsigned char* buffer, size_t length);

uint32_t GetAccompanyScrambleSeed();
void SetAccompanyScrambleSeed(uint32_t seed);
// Back to the default seed.
void ResetAccompanyScrambleSeed();

}  // namespace melodex
