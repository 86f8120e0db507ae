// tpcpack <folder> <package>: packs a folder into a UI package at build time.
#include <stdio.h>

#include <string>

#include "TpcWriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: tpcpack <folder> <package.tpc>\n");
    return 2;
  }
  std::string error;
  if (!nvcommon::WriteTpcFolder(argv[1], argv[2], &error)) {
    fprintf(stderr, "tpcpack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
