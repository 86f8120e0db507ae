#pragma once
// Conversions between wide text, narrow text (UTF-8, or code page 936 named explicitly) and numbers; the
// hexadecimal text coding; a 32-bit string hash; the JSON entry point. Free functions: each returns a new value
// and never throws; a conversion that produces nothing gives an empty string.
#include <cstdint>
#include <string>

#include <json/value.h>
#include <win/cstring.h>

namespace ZL {

CString i2t(int value);             // "%d"
CString u2t(unsigned int value);    // "%u"
CString i642t(int64_t value);       // "%I64d"
CString u642t(uint64_t value);      // "%llu"
CString f2t(float value);           // "%f"
CString f2tEx(float value);         // "%.2f"
int t2i(const CString& text);       // as _wtoi: blanks and a sign allowed, 0 without digits
unsigned int t2u(const CString& text);  // as _wtoi64, low 32 bits
double t2f(const CString& text);    // as _wtof

// Code page 936, always named explicitly.
CString a2t(const char* text);
CString a2t(const std::string& text);
std::string t2a(const CString& text);  // unmappable characters become the page's default character
CString utf82t(const std::string& text);
CString utf2t(const std::string& text);
std::string WideCharTransToMultiByteUseUTF8Encode(const CString& text);
std::string t2utf8(const CString& text);
// UTF-8 <-> the ANSI code page, through UTF-16; the result ends at the first NUL.
std::string utf2a(const std::string& text);
std::string a2utf8(const std::string& text);

// Bytes to hexadecimal text from "0123456789ABCDEF", high nibble first; the result is twice as long.
void Encode16(std::string& text);
// Each character read as one byte value; a character of 256 or more contributes its low byte.
void Encode16(CString& text);
// Inverse: pairs of hex digits (either case). A non-digit keeps that nibble's value from the previous pair (0 at
// the start); an odd last character is dropped.
void Decode16(std::string& text);
void Decode16(CString& text);

// XOR of the code page 936 bytes read as little-endian 16-bit words, word i shifted left by i mod 16.
uint32_t HashStr(const CString& text);

// Parses with jsoncpp (comments collected); the reader's success.
bool StringToJson(std::string text, Json::Value& value);

}  // namespace ZL

namespace melodex {

// Strict UTF-8 decoding of a NUL-terminated string; on any invalid byte the whole input goes through the
// system conversion instead (which replaces bad bytes). A sequence cut short at the end ends the text.
CString Utf8ToCString(const char* text);
// Upper-case hex digits of the byte, high nibble first.
std::string ByteToHexPair(char b);

}  // namespace melodex
