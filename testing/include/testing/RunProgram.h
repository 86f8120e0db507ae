#pragma once
#include <string>
#include <vector>

// Runs a program (looked up on PATH) with an argument vector, never a shell, and waits for it. Its standard output
// goes into `out` when given (else to /dev/null), and standard error with it when `withStderr` (else it stays the
// test's). Returns the exit code, or -1 when it could not start, ended by a signal or ran past the time-out (it is
// then killed).
namespace vocora::testing {

int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, int timeoutSeconds = 300,
               bool withStderr = false);

}  // namespace vocora::testing
