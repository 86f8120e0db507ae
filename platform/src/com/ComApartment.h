#pragma once
// Internal: whether the calling thread may create objects (initialised itself, or the process has a
// multithreaded apartment).
namespace win::detail {
bool ComUsableOnThisThread();
}
