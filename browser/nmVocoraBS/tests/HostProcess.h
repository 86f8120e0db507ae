#pragma once
// nmVocoraBS run as the browser runs it: a child with pipes on its standard input, output and error.
#include <sys/types.h>

#include <string>

namespace nmtest {

class HostProcess {
 public:
  HostProcess();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Writes raw bytes to the host's input; false when the host no longer reads.
  bool Send(const std::string& bytes);
  // A frame: the little-endian length and the text.
  bool SendFrame(const std::string& text);
  // The next frame's text (the length must match what follows), or "<none>" when the output ends or nothing comes
  // within 30 s.
  std::string ReadFrame(uint32_t* length = nullptr);
  // Closes the input, waits for the host's end (30 s at most, then kills it); its exit status (-1 for a signal).
  int Finish();
  // Whatever the host wrote after the last frame read, and its error output (after Finish).
  std::string RestOfOutput() const { return rest_; }
  std::string Errors() const { return errors_; }
  // Peak resident size of the ended host, in KiB.
  long PeakKiB() const { return peakKiB_; }

 private:
  bool ReadExactly(char* buffer, size_t size);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string rest_, errors_;
  long peakKiB_ = 0;
};

std::string Frame(const std::string& text);
std::string LengthPrefix(uint32_t length);

}  // namespace nmtest
