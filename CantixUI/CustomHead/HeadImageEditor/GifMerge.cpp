/*
 * Turns an encoded head picture and, where there is one, a GIF animation into a single GIF file.
 * Merge decodes the head, picks the animation file and runs loading, composing and encoding in
 * that order; the stages hand their data on through m_pHead, m_pAnimation and m_frames. When no
 * animation file exists the head is encoded alone. Both ways end in WriteOutput, which puts the
 * finished bytes under m_strOutput. ClearRun empties the shared members before and after a run.
 */
#include "CustomHead/HeadImageEditor/GifMerge.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <PaintKit32/PaintKit.h>
#include <win/file.h>
#include <win/text.h>
#include <xImage/xmemfile.h>
#include <xImage/ximage.h>

#include <Common/FS.h>
#include <Common/NVAssert.h>

#include "CustomHead/HeadImageEditor/DecorationCatalogue.h"
#include "CustomHead/HeadImageEditor/xImageUtil.h"

namespace XImageGifUtil {
namespace {

// A file exists when its attributes can be read, or reading them is refused.
bool Exists(const std::wstring& path) {
  if (path.empty())
    return false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return GetLastError() == ERROR_ACCESS_DENIED;
}

// The composed canvas's colours as a new 24-bit picture.
CxImage* CanvasPicture(HPKCANVAS canvas, long w, long h) {
  // The bitmap belongs to this function: it is deleted on both ways out, and unlocked first if the
  // lock succeeded.
  HPKBITMAP bitmap = GetCanvasBitmap(canvas);
  PKLOCKEDBITS bits{};
  if (!bitmap || !LockBitmapBits(bitmap, nullptr, &bits)) {
    if (bitmap)
      DeleteBitmap(bitmap);
    return nullptr;
  }
  auto* picture = new CxImage(w, h, 24);
  for (long y = 0; y < h && picture->IsValid(); ++y) {
    const BYTE* s = bits.pBits + y * bits.nPitch;
    // CxImage keeps its rows bottom-up, so canvas row y goes to row h - 1 - y: with h = 100, the
    // top row 0 lands in row 99.
    BYTE* d = picture->GetBits(h - 1 - y);
    for (long x = 0; x < w; ++x)
      memcpy(d + 3 * x, s + 4 * x, 3);  // opaque: the white underneath makes premultiplied = straight
  }
  UnlockBitmapBits(bitmap);
  DeleteBitmap(bitmap);
  if (!picture->IsValid()) {
    delete picture;
    return nullptr;
  }
  return picture;
}

// Reduces a 24-bit picture to 8 bits with a palette of its own colours.
bool Quantize(CxImage& picture) {
  if (!picture.DecreaseBppAuto(true))
    return false;
  if (!picture.AlphaPaletteIsValid())
    picture.AlphaPaletteEnable(false);
  return true;
}

}  // namespace

CGifMerge* CGifMerge::Instance() {
  static CGifMerge merger;
  return &merger;
}

CGifMerge::~CGifMerge() {
  ClearRun();
}

void CGifMerge::ClearRun() {
  delete m_pAnimation;
  m_pAnimation = nullptr;
  delete m_pHead;
  m_pHead = nullptr;
  m_nHeadWidth = m_nHeadHeight = 0;
  // The composed pictures are deleted by hand because Frame has no destructor; the animation's own
  // frames went with m_pAnimation.
  for (Frame& f : m_frames)
    delete f.picture;
  m_frames.clear();
  delete m_pDescriptor;
  m_pDescriptor = nullptr;
}

int CGifMerge::Merge(uint8_t* bytes, long count, CNVStringW& outPath, const MergeDescriptor& descriptor) {
  if (!bytes || count <= 0) {
    CxImage::FreeMemory(bytes);
    return 0;
  }
  ClearRun();
  // The run works on its own copy, since nScale is written into it below.
  m_pDescriptor = new MergeDescriptor(descriptor);
  m_strOutput = NewDynamicHeadGifPath().GetString();
  m_pHead = new CxImage(bytes, static_cast<uint32_t>(count), CXIMAGE_FORMAT_UNKNOWN);
  CxImage::FreeMemory(bytes);
  if (!m_pHead->IsValid()) {
    ClearRun();
    return 0;
  }
  m_nHeadWidth = m_pHead->GetWidth();
  m_nHeadHeight = m_pHead->GetHeight();
  int result = 0;
  std::wstring animation;
  // A head wider than 150 pixels takes the large animation if its file exists, otherwise the small
  // one is tried: width 151 can give scale 5, width 150 gives scale 1. With neither file the head
  // is saved alone.
  if (m_pDescriptor->strLargePath.empty() && m_pDescriptor->strSmallPath.empty()) {
    result = SaveHeadAlone() ? 1 : 0;
  } else if (m_nHeadWidth > 150 && Exists(m_pDescriptor->strLargePath)) {
    m_pDescriptor->nScale = 5;
    animation = m_pDescriptor->strLargePath;
  } else if (Exists(m_pDescriptor->strSmallPath)) {
    m_pDescriptor->nScale = 1;
    animation = m_pDescriptor->strSmallPath;
  } else {
    result = SaveHeadAlone() ? 1 : 0;
  }
  // An animation that exists but cannot be loaded, composed or encoded makes the result 0; the
  // head alone is not tried then.
  if (!animation.empty())
    result = LoadAnimation(animation) && ComposeFrames() && EncodeFrames() ? 1 : 0;
  if (result)
    outPath = CNVStringW(m_strOutput.c_str());
  ClearRun();
  return result;
}

bool CGifMerge::LoadAnimation(const std::wstring& path) {
  m_pAnimation = new CxImage();
  // Must be set before Load, or the decoder does not keep the separate frames that GetFrame hands
  // out.
  m_pAnimation->SetRetreiveAllFrames(true);
  if (!m_pAnimation->Load(path.c_str(), CXIMAGE_FORMAT_GIF) || m_pAnimation->GetNumFrames() < 1)
    return false;
  for (long i = 0; i < m_pAnimation->GetNumFrames(); ++i) {
    CxImage* f = m_pAnimation->GetFrame(i);
    m_frames.push_back(Frame{nullptr, f ? f->GetFrameDelay() : 0});
  }
  return true;
}

bool CGifMerge::ComposeFrames() {
  const MergeDescriptor& d = *m_pDescriptor;
  const long W = m_nHeadWidth, H = m_nHeadHeight;
  const long Aw = m_pAnimation->GetWidth();
  const long rx = d.nScale * d.nX, ry = d.nScale * d.nY, rw = d.nScale * d.nWidth, rh = d.nScale * d.nHeight;
  // An empty placement has no square to draw the head into.
  if (rw <= 0 || rh <= 0 || Aw <= 0)
    return false;
  // Scales the placement from animation to head pixels, then widens it to a square about its
  // centre. Head 200 x 200, animation 100 wide, scale 1, nX 10, nWidth 40, nHeight 50: k = 2, X =
  // 20, A = 100, B = 80. As 200/40 > 200/50, X moves back by 10 to 10 and side is 100.
  const float k = static_cast<float>(W) / static_cast<float>(Aw);
  int X = static_cast<int>(rx * k), Y = static_cast<int>(ry * k);
  const int A = static_cast<int>(rh * k), B = static_cast<int>(rw * k);
  int side;
  if (static_cast<float>(W) / rw > static_cast<float>(H) / rh) {
    X -= (A - B) / 2;
    side = A;
  } else {
    Y -= (B - A) / 2;
    side = B;
  }
  if (side <= 0)
    return false;
  HPKTEXTURE head = PictureToTexture(m_pHead);
  if (!head)
    return false;
  bool ok = true;
  for (size_t i = 0; i < m_frames.size() && ok; ++i) {
    HPKCANVAS canvas = CreateCanvas(W, H, nullptr);
    HPKTEXTURE frame = PictureToTexture(m_pAnimation->GetFrame(static_cast<long>(i)));
    if (!canvas || !frame) {
      ok = false;
    } else {
      // The layers go from the bottom up: white, head, animation frame. The white must cover the
      // whole canvas, because CanvasPicture drops the alpha byte.
      FillSolidRectEx(canvas, 0xFFFFFFFFu, nullptr, 0);
      RECT square{X, Y, X + side, Y + side};
      DrawTexture(canvas, &square, head, PK_DRAW_STRETCH);
      RECT all{0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
      DrawTexture(canvas, &all, frame, PK_DRAW_STRETCH);
      m_frames[i].picture = CanvasPicture(canvas, W, H);
      ok = m_frames[i].picture != nullptr;
    }
    if (frame)
      DeleteTexture(frame);
    if (canvas)
      DeleteCanvas(canvas);
  }
  DeleteTexture(head);
  return ok;
}

// Stops at the first frame that cannot be reduced and encodes those before it; with none at all it
// fails. The list only borrows the pictures, which ClearRun deletes.
bool CGifMerge::EncodeFrames() {
  std::vector<CxImage*> converted;
  for (Frame& f : m_frames) {
    // Only frames that became pictures go to the encoder.
    if (!f.picture || !Quantize(*f.picture))
      break;
    f.picture->SetFrameDelay(f.delay);
    // Disposal 2 clears the frame's area before the next one; nothing is lost, as each composed
    // frame is a complete picture.
    f.picture->SetDisposalMethod(2);
    converted.push_back(f.picture);
  }
  if (converted.empty())
    return false;
  converted[0]->SetComment("DynamicHead");
  converted[0]->SetLoops(0);
  CxMemFile mem;
  mem.Open();
  CxImage encoder;
  if (!encoder.Encode(&mem, converted.data(), static_cast<int>(converted.size()), CXIMAGE_FORMAT_GIF))
    return false;
  // With false the buffer stays owned by mem, so it has to be written before mem goes out of
  // scope.
  return WriteOutput(mem.GetBuffer(false), static_cast<size_t>(mem.Size()));
}

bool CGifMerge::SaveHeadAlone() {
  CxImage head(*m_pHead);
  head.AlphaDelete();
  // A picture of 8 bits or fewer already has a palette and is encoded as it is.
  if (head.GetBpp() > 8 && !Quantize(head))
    return false;
  head.SetLoops(-1);
  CxMemFile mem;
  mem.Open();
  if (!head.Encode(&mem, CXIMAGE_FORMAT_GIF))
    return false;
  return WriteOutput(mem.GetBuffer(false), static_cast<size_t>(mem.Size()));
}

bool CGifMerge::WriteOutput(const uint8_t* data, size_t size) {
  if (!data || !size || m_strOutput.empty())
    return false;
  const std::string path = win::WideToUtf8(m_strOutput);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    FS::CreateDirectoryW((L"OSRoot:" + win::Utf8ToWide(path.substr(0, slash))).c_str());
  // A file of our own beside the output, renamed into place only once it is whole.
  std::string temp = path + ".XXXXXX";
  // mkstemp replaces the X's in place, so temp then holds the real name. Being in the output's
  // folder keeps both names on one file system, which rename needs.
  int fd = mkstemp(temp.data());
  if (fd < 0)
    return false;
  bool ok = true;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; 0 or an
  // error ends it as a failure.
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    done += ok ? static_cast<size_t>(n) : 0;
  }
  // The data is flushed before the rename, so the final name does not appear ahead of its
  // contents.
  ok = ok && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed after a failed write too.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}

}  // namespace XImageGifUtil
