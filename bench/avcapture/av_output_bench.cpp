// Making a work from a 4-minute take, each side a whole process on the same files, AAC at 128 kb/s and x264
// veryfast at CRF 23 with the encoder's own thread count on both sides:
//  - the sound work (mix + AAC + fast start) with the effects bypassed against the ffmpeg CLI (amix): goal 1.0;
//  - the same with reverb, voice change and key shift on against our own bypassed run: goal 0.7 (both on one
//    thread: the effects' cost; and against the bypassed run in segments, as a user sees it);
//  - the video work at 640x480@25 (the watermark laid over the camera file + mix + x264 + AAC + fast start)
//    against the ffmpeg CLI (overlay + amix), wall time: goal 1.0.
// The take is made at run time: a voice and an accompaniment of tones and noise, the camera file as the capture
// writes it (x264 ultrafast, a key frame every 2 s).
#include <gtest/gtest.h>

#include <filesystem>

#include "MediaFixtures.h"
#include "PairedRuns.h"
#include "testing/TestHome.h"

namespace {

constexpr int kSeconds = 240;

struct Take {
  Take() : dir(vocora::testing::MakeTempDir("bench")) {
    const std::string length = std::to_string(kSeconds);
    EXPECT_TRUE(avtest::Ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=0.3*sin(2*PI*(220+60*sin(2*PI*0.3*t))*t)+0.03*(random(0)-0.5):s=44100:d=" + length, "-ac", "2",
         "-f", "s16le", voice}));
    EXPECT_TRUE(avtest::Ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=exprs=0.2*sin(2*PI*330*t)+0.2*sin(2*PI*495*t)+0.05*(random(0)-0.5):s=44100:d=" + length, "-ac", "2",
         "-c:a", "pcm_s16le", music}));
  }
  void MakeCamera() {
    ASSERT_TRUE(avtest::Ffmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=" + std::to_string(kSeconds), "-c:v", "libx264",
         "-preset", "ultrafast", "-tune", "zerolatency", "-g", "50", "-pix_fmt", "yuv420p", camera}));
    ASSERT_TRUE(
        avtest::Ffmpeg({"-f", "lavfi", "-i", "color=c=white@0.6:s=160x48,format=rgba", "-frames:v", "1", mark}));
  }
  std::string dir;
  std::string voice = dir + "/Capture.pcm", music = dir + "/BkgAudio.wav", camera = dir + "/Capture.mp4",
              mark = dir + "/WM.png";
};

std::vector<std::string> CliAudioInputs(const Take& t) {
  return {"ffmpeg", "-nostdin", "-v", "error", "-y",    "-f", "s16le", "-ar",
          "44100",  "-ac",      "2",  "-i",    t.voice, "-i", t.music};
}

// `threads`: 0 lets the output choose (a long work without effects is encoded on several), 1 keeps one.
avbench::Side Ours(const char* name,
                   const Take& t,
                   const std::string& target,
                   std::vector<std::string> extra,
                   bool video,
                   int threads = 0) {
  std::vector<std::string> args = {vocora::testing::ProgramDir() + "/av_output"};
  if (threads > 0)
    args.insert(args.begin(), {"env", "VOCORA_AV_AUDIO_THREADS=" + std::to_string(threads)});
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {target, t.voice, t.music});
  if (video)
    args.insert(args.end(), {t.camera, t.mark});
  return {name, args, [target] { std::filesystem::remove(target); }};
}

}  // namespace

TEST(AVOutputBench, AudioWorkAgainstFfmpeg) {
  Take t;
  const std::string ours = t.dir + "/ours.m4a", theirs = t.dir + "/ffmpeg.m4a";
  std::vector<std::string> cli = CliAudioInputs(t);
  cli.insert(cli.end(), {"-filter_complex", "[0:a][1:a]amix=inputs=2:weights=1 1:normalize=0[a]", "-map", "[a]", "-c:a",
                         "aac", "-b:a", "128k", "-movflags", "+faststart", theirs});
  avbench::Side their{"ffmpeg", cli, [&] { std::filesystem::remove(theirs); }};
  ASSERT_TRUE(avbench::ComparePaired("audio work 4 min", Ours("ours", t, ours, {}, false), their));
  EXPECT_EQ(0u, avtest::ProbeTopBoxes(ours).find("ftyp moov"));
  // What the segments buy: the same on one thread.
  ASSERT_TRUE(
      avbench::ComparePaired("audio work 4 min, one thread", Ours("ours 1 thread", t, ours, {}, false, 1), their));
}

TEST(AVOutputBench, EffectsOnAgainstBypassed) {
  Take t;
  const std::string wet = t.dir + "/effects.m4a", dry = t.dir + "/bypassed.m4a";
  const std::vector<std::string> on = {"-r", "11", "-c", "4", "-k", "3"};
  const avbench::Side effects = Ours("effects", t, wet, on, false);
  // The effects' own cost: both on one thread (with an effect on, the sound is encoded on one anyway).
  ASSERT_TRUE(avbench::ComparePaired("audio work 4 min, effects, one thread", Ours("effects", t, wet, on, false, 1),
                                     Ours("bypassed 1 thread", t, dry, {}, false, 1)));
  // What a user sees: the bypassed work is encoded in segments.
  ASSERT_TRUE(avbench::ComparePaired("audio work 4 min, effects", effects, Ours("bypassed", t, dry, {}, false)));
}

TEST(AVOutputBench, VideoWorkAgainstFfmpeg) {
  Take t;
  t.MakeCamera();
  const std::string ours = t.dir + "/ours.mp4", theirs = t.dir + "/ffmpeg.mp4";
  std::vector<std::string> cli = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", t.camera, "-i", t.mark};
  const std::vector<std::string> audio = CliAudioInputs(t);
  cli.insert(cli.end(), audio.begin() + 5, audio.end());
  cli.insert(cli.end(), {"-filter_complex",
                         "[0:v][1:v]overlay=0:0[v];[2:a][3:a]amix=inputs=2:weights=1 1:normalize=0[a]",
                         "-map",
                         "[v]",
                         "-map",
                         "[a]",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "veryfast",
                         "-crf",
                         "23",
                         "-threads",
                         "0",
                         "-c:a",
                         "aac",
                         "-b:a",
                         "128k",
                         "-movflags",
                         "+faststart",
                         theirs});
  avbench::Side their{"ffmpeg", cli, [&] { std::filesystem::remove(theirs); }};
  ASSERT_TRUE(avbench::ComparePaired("video work 4 min 640x480", Ours("ours", t, ours, {}, true), their));
  EXPECT_EQ(0u, avtest::ProbeTopBoxes(ours).find("ftyp moov"));
}
