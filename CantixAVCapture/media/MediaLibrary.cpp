/*
 * Routes the error lines of the media libraries into the program's log and turns their error codes
 * into text.
 */
#include "media/MediaLibrary.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>

#include <CantixCommon/Log.h>
#include <win/text.h>

namespace {

void ForwardLog(void* object, int level, const char* format, va_list args) {
  // A callback set by the program gets lines of all levels, whatever av_log_set_level was given,
  // so it must filter by itself. Higher numbers are less severe.
  if (level > AV_LOG_ERROR || !melodex::LogLevelWanted(melodex::kLogError))
    return;
  // Lines may come in pieces; each piece is one log line here, the prefix only on the first.
  thread_local int printPrefix = 1;
  char line[1024];
  av_log_format_line2(object, level, format, args, line, sizeof(line), &printPrefix);
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
    line[--n] = 0;
  // A piece that held just a line break is empty by now and writes nothing.
  if (n > 0)
    melodex::WriteLog(melodex::kLogError, L"media: %s", win::Utf8ToWide(line).c_str());
}

}  // namespace

void EnsureMediaLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&ForwardLog);
  });
}

std::string MediaErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}
