#pragma once
// XImageGifUtil::CGifMerge: builds an animated head. The head picture (encoded bytes) is drawn into every frame
// of the chosen animation under the animation's own pixels, each composed frame is reduced to its own 256-colour
// palette (CQuantizer, error diffusion) and the frames are written as one GIF89a that repeats for ever. One
// process-wide instance, UI thread; each Merge clears what the previous one left.
#include <Common/NVString.h>
#include <win/types.h>

#include <string>
#include <vector>

class CxImage;

namespace XImageGifUtil {

// What MakeAnimatedHeadGif hands to the merger.
struct MergeDescriptor {
  std::wstring strLargePath;  // the entry's "_500.gif" as a disk path (empty: no animation)
  std::wstring strSmallPath;  // the entry's ".gif"
  int nAngle = 0;
  int nX = 0, nY = 0, nWidth = 0, nHeight = 0;  // placement in pixels of the small animation
  DWORD dwOpacity = 255;
  int nScale = 1;  // set by the merger: 5 for the large animation, 1 for the small one
};

class CGifMerge {
 public:
  static CGifMerge* Instance();
  virtual ~CGifMerge();

  // `bytes` (a block of CxImage's, freed here in every case) hold the encoded head. The GIF goes to a new file
  // of the animated heads' temporary folder, whose path comes back in outPath: 1. 0 when the head cannot be
  // decoded, the animation cannot be read, or encoding or writing fails (then no file is left under the name).
  int Merge(uint8_t* bytes, long count, CNVStringW& outPath, const MergeDescriptor& descriptor);

 private:
  struct Frame {
    CxImage* picture = nullptr;  // composed frame, owned
    DWORD delay = 0;             // hundredths of a second
  };
  CGifMerge() = default;
  void ClearRun();
  bool LoadAnimation(const std::wstring& path);
  bool ComposeFrames();
  bool EncodeFrames();
  bool SaveHeadAlone();
  // Writes the bytes to a temporary file beside the output and renames it into place.
  bool WriteOutput(const uint8_t* data, size_t size);

  CxImage* m_pHead = nullptr;
  long m_nHeadWidth = 0, m_nHeadHeight = 0;
  CxImage* m_pAnimation = nullptr;
  std::vector<Frame> m_frames;
  std::wstring m_strOutput;
  MergeDescriptor* m_pDescriptor = nullptr;
};

}  // namespace XImageGifUtil
