#include <CantixCommon/Log.h>
#include <CantixCommon/LogSinkForTest.h>
#include <stdarg.h>

#include <memory>
#include <mutex>

#include <win/text.h>

// The logger itself arrives with the log subsystem; until then the calls return at once, as they do whenever
// no logger is running. A test sink still sees each call.
namespace melodex {
namespace {

struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<LogSinkForTest> sink;
};

// Never destroyed: threads and static destructors may log during process exit.
SinkSlot& Slot() {
  static SinkSlot* slot = new SinkSlot;
  return *slot;
}

void ToSink(unsigned long level, const wchar_t* format, va_list args) {
  std::shared_ptr<LogSinkForTest> sink;
  {
    std::lock_guard<std::mutex> hold(Slot().lock);
    sink = Slot().sink;
  }
  if (!sink || !format)
    return;
  (*sink)(level, win::VFormatW(format, args));
}

}  // namespace

void SetLogSinkForTest(LogSinkForTest sink) {
  auto next = sink ? std::make_shared<LogSinkForTest>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> hold(Slot().lock);
  Slot().sink = std::move(next);
}

void WriteLog(unsigned long level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  ToSink(level, format, args);
  va_end(args);
}

void Log(const wchar_t*, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  ToSink(kLogDebug, format, args);
  va_end(args);
}

void Log2(unsigned int, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  ToSink(kLogDebug, format, args);
  va_end(args);
}

}  // namespace melodex
