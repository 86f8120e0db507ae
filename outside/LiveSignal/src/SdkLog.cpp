/*
 * Appends time-stamped lines to a file per day and shortens secrets for logging. SetFolder must
 * name a folder before Write has any effect, and one mutex guards the folder and the append.
 */
#include "LiveSignal/SdkLog.h"

#include <openssl/evp.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

namespace livesig {

void SdkLog::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  folder_ = folder;
  // "/logs//" becomes "/logs", while the root "/" is kept.
  while (folder_.size() > 1 && folder_.back() == '/')
    folder_.pop_back();
}

void SdkLog::Write(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 2047 characters plus the terminating zero.
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char day[16];
  char stamp[32];
  strftime(day, sizeof(day), "%Y%m%d", &local);
  strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
  std::lock_guard<std::mutex> hold(lock_);
  if (folder_.empty())
    return;
  // The search starts at 1 to skip the leading slash: "/a/b" makes "/a" here and "/a/b" below.
  // Folders that exist already just make mkdir fail, which is ignored.
  for (size_t at = folder_.find('/', 1); at != std::string::npos; at = folder_.find('/', at + 1))
    mkdir(folder_.substr(0, at).c_str(), 0700);
  mkdir(folder_.c_str(), 0700);
  std::string path = folder_ + "/" + prefix_ + "_" + day + ".log";
  // Opening the file for each line lets the name follow the date past midnight.
  FILE* file = fopen(path.c_str(), "ae");
  if (!file)
    return;
  fchmod(fileno(file), 0600);
  fprintf(file, "%s %s\n", stamp, line);
  fclose(file);
}

std::string SecretMark(const std::string& secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_md5(), nullptr);
  char hex[8];
  // Two digest bytes print as four hex characters.
  snprintf(hex, sizeof(hex), "%02x%02x", digest[0], digest[1]);
  return "len=" + std::to_string(secret.size()) + " md5=" + hex;
}

}  // namespace livesig
