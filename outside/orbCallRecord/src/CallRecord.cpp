/*
 * Turns each call into one text and appends it: name "f" with arguments "a" and "b" is kept as
 * "f(a, b)", without arguments as "f()".
 */
#include <orbCallRecord/CallRecord.h>

namespace orbstandin {

void CallRecord::Add(const char* name, std::initializer_list<std::string> arguments) {
  std::string call = name;
  call += '(';
  bool first = true;
  for (const std::string& a : arguments) {
    if (!first)
      call += ", ";
    call += a;
    first = false;
  }
  call += ')';
  calls_.push_back(std::move(call));
}

}  // namespace orbstandin
