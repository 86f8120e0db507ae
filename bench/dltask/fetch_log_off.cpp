// dltask_fetch with the log's outputs off before the download starts: the same program otherwise, so the two
// runs differ only by what the log costs on the download path.
#include <CantixCommon/Log.h>

#define main FetchMain
#include "ZLNetwork/tests/helpers/dlkill/main.cpp"
#undef main

int main(int argc, char** argv) {
  melodex::StopLog();
  return FetchMain(argc, argv);
}
