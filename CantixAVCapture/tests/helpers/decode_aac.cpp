// av_decode_aac <plain AAC> <PCM>: DecodeAAC, exit 0 on success.
#include <CantixAVCapture/CantixAVCapture.h>
#include <win/file.h>

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  return DecodeAAC(win::FromNativePath(argv[1]).c_str(), win::FromNativePath(argv[2]).c_str()) ? 0 : 1;
}
