#pragma once
// The system's only door to zlib and minizip. Each thin wrapper passes its arguments to one library call and
// returns that call's result unchanged (callers test zlib's and minizip's codes). The gzip helpers work on
// whole caller-owned buffers and never write beyond the room given.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

namespace melodex {

int UncompressCommon(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen);
int CompressCommon(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen);
int Compress2Common(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
int InflateInit2Common(z_streamp stream, int windowBits);
int InflateCommon(z_streamp stream, int flush);
int InflateEndCommon(z_streamp stream);

void* UnzOpenCommon(const char* path);
int UnzGoToFirstFileCommon(void* file);
int UnzGoToNextFileCommon(void* file);
int UnzGetCurrentFileInfoCommon(void* file, unz_file_info* info, char* fileName, uLong fileNameSize, void* extra,
                                uLong extraSize, char* comment, uLong commentSize);
int UnzOpenCurrentFileCommon(void* file);
int UnzReadCurrentFileCommon(void* file, voidp buffer, unsigned len);
int UnzCloseCurrentFileCommon(void* file);
// UNZ_PARAMERROR for a null handle; closes an entry still open, then the archive.
int UnzCloseCommon(void* file);

void* ZipOpenCommon(const char* path, int append);
int ZipOpenNewFileInZipCommon(void* file, const char* name, const zip_fileinfo* info, const void* extraLocal,
                              uInt extraLocalSize, const void* extraGlobal, uInt extraGlobalSize,
                              const char* comment, int method, int level);
int ZipWriteInFileInZipCommon(void* file, const void* data, unsigned len);
int ZipCloseCommon(void* file, const char* globalComment);

// gzip-compresses data into out (room *outLen). 0: done, *outLen = bytes written; a positive count: the room
// filled with that many input bytes not taken; -1: any error (also a room that fills during the final flush).
int gzcompress(const Bytef* data, uLong dataLen, Bytef* out, uLong* outLen);
// Inflates a gzip stream into out (room *outLen). 0: *outLen = bytes produced; output that stops at the room
// is not an error. -1: not gzip, corrupt, or cut short before the room filled.
int gzdecompress(const Bytef* data, uLong dataLen, Bytef* out, uLong* outLen);

}  // namespace melodex
