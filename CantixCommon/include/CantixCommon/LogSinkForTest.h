#pragma once
// Lets a test see every log call as its level and formatted message, whether or not the logger runs; lines
// logged while the logger is being made are dropped, here as in the outputs.
// The sink is called on the logging thread; pass an empty function to remove it.
#include <functional>
#include <string>

namespace melodex {

using LogSinkForTest = std::function<void(unsigned long level, const std::wstring& message)>;
void SetLogSinkForTest(LogSinkForTest sink);

}  // namespace melodex
