#pragma once
// Conversions between wide text, narrow text (UTF-8, or code page 936 named explicitly) and numbers; the
// hexadecimal text coding; a 32-bit string hash; the JSON entry point. Free functions: each returns a new value
// and never throws; a conversion that produces nothing gives an empty string.
#include <string>

namespace ZL {

// Bytes to hexadecimal text from "0123456789ABCDEF", high nibble first; the result is twice as long.
void Encode16(std::string& text);
// Inverse: pairs of hex digits (either case). A non-digit keeps that nibble's value from the previous pair (0 at
// the start); an odd last character is dropped.
void Decode16(std::string& text);

}  // namespace ZL

namespace melodex {

// Upper-case hex digits of the byte, high nibble first.
std::string ByteToHexPair(char b);

}  // namespace melodex
