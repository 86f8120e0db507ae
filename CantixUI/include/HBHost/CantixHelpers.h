#pragma once
// The client core's shared helpers: texts, files, pictures, the machine, clocks and the client IP settings.
// Free functions without state of their own; any thread.
#include <win/cstring.h>
#include <win/types.h>

// ---- texts ----------------------------------------------------------------------------------------------------

// With `escape` set: & ' < > \ " become "&amp;", "&apos;", "&lt;", "&gt;", "&bsol;", "&quot;" and every line
// break ("\r\n", "\n" or "\r") "<br/>". With it clear the inverse, in one pass from the left (so "&amp;lt;" gives
// "&lt;"): those entities, the decimal and hexadecimal forms of the six characters ("&#38;", "&#x27;", ...)
// and "<br/>" (which becomes "\n"); other text is left as it is.
void ConvertHtmlEntities(CString& text, BOOL escape);
// Removes every emoticon code from "[em]" to the next "[/em]"; an "[em]" without an end stays.
void StripEmTags(CString& text);
// For a text that becomes a file name: leading blanks trimmed, < > \ " / : * ? | and control characters
// removed; a name of only "." or ".." becomes empty.
void SanitizeFileName(CString& name);
// "%d_%d_%d_%d_%d_%d" of the local time: year, month, day, hour, minute, second.
CString GetLocalTimeStamp();
// Minutes and seconds of two digits each ("mm:ss"; minutes go past 59 without hours), and with `withHours`
// set and at least an hour, the hours in front ("hh:mm:ss").
void FormatSecondsAsClock(CString& text, ULONGLONG seconds, BOOL withHours);

// ---- files ----------------------------------------------------------------------------------------------------

// The SHA-1 of the file as 40 lower-case hexadecimal characters; empty when it cannot be read.
CString GetFileSha1Text(const CString& path);
// The low 32 bits of the file's size; 0 when it is missing.
DWORD GetFileSizeByName(const CString& path);
// TRUE when the file exists but cannot be opened for reading without sharing (another handle has it open
// without letting others read).
BOOL IsFileLocked(const CString& path);
// The sum of the sizes of all files in the folder's tree; 0 for a missing folder.
ULONGLONG GetFolderSize(const CString& folder);
// Deletes every file in the folder's tree; the folders stay. 1.
int DeleteFilesInTree(const CString& folder);

// ---- pictures (rows packed: width × 3 or width × 4 bytes) ---------------------------------------------------

void FlipImageRows24(BYTE* buffer, int width, int height);
void FlipImageRows32(BYTE* buffer, int width, int height);
// Copies the centred width × targetHeight part of a 32-bit picture of sourceStride × sourceHeight pixels into
// the target (width × targetHeight). 0, and nothing copied, when the source is smaller; else 1.
int CropImageCenter32(int width,
                      int sourceStride,
                      const BYTE* source,
                      int sourceHeight,
                      BYTE* target,
                      int targetHeight);

// ---- the machine ----------------------------------------------------------------------------------------------

// TRUE when the processor has more than 2 cores above 2000 MHz and the power status reports no battery
// (flag 128) with an unknown life percent.
BOOL IsPowerfulMachineOnMains();
// The rule itself, for given facts.
BOOL IsPowerfulMachine(DWORD cores, DWORD mhz, BYTE batteryFlag, BYTE batteryLifePercent);

// ---- settings and lyric texts ---------------------------------------------------------------------------------

// From the configuration store's "ServerReport_" domain: "ClientIP" (or "userip" when that is empty) and
// "localdns"; empty texts when the store has none.
void ReadClientIpConfig(CString& clientIp, CString& localDns);
// An enciphered lyric text given as the hexadecimal text of its cipher bytes: deciphered with the lyric keys
// and inflated (into at most 100 times the input's size). FALSE, and `text` empty, when it does not inflate.
BOOL DecryptZrcText(CString& text, const BYTE* bytes, int length);
