#pragma once
// The host-name front end: Util::SystemAPI::GetHostByName on the client main thread, its stored table
// ("hostent2.dat") and its part of UnInit.
#include <win/net.h>

namespace sysapi_gethostbyname {

hostent* GetHostByNameInternal(const char* name);
// Client main thread only: stores the table, stops workers and queue, frees every record.
void UnInitHostByName();

}  // namespace sysapi_gethostbyname
