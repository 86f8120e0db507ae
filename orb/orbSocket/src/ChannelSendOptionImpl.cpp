/*
 * Holds a retry schedule as a list of waits in milliseconds, and sets the defaults of the
 * connection records. ChannelSendOption owns one reference to a ChannelSendOptionImpl and forwards
 * to it; copying the wrapper goes through CopyTo, so each wrapper keeps its own list. The size of
 * the list doubles as the attempt count, so adding a wait also adds an attempt.
 */
#include <string.h>

#include <stdexcept>
#include <vector>

#include <orbSocket/SendOption.h>

namespace orbsocket {
namespace {

class ChannelSendOptionImpl : public IChannelSendOption, public RefCountBase {
 public:
  ORBSOCKET_REFCOUNT_IMPL
  ChannelSendOptionImpl() { m_intervals.reserve(5); }

  void Reset() override {
    m_packetPerSend = 0;
    m_intervals.clear();
  }
  bool IsValid() const override { return m_packetPerSend != 0 && !m_intervals.empty(); }
  // Appends without clearing: a filled option gets the three intervals after its own.
  void SetDefaultForUdp() override {
    m_packetPerSend = 1;
    for (int ms : {3000, 5000, 7000})
      m_intervals.push_back(ms);
  }
  void SetDefaultForTcp() override {
    m_packetPerSend = 1;
    m_intervals.push_back(1);
  }
  int GetPacketPerSend() const override { return m_packetPerSend; }
  // Stores at least 1; a zero, which makes IsValid false, comes only from construction or Reset.
  void SetPacketPerSend(int n) override { m_packetPerSend = n <= 0 ? 1 : n; }
  void AddSendInterval(int ms) override { m_intervals.push_back(ms); }
  int GetSendCount() const override { return static_cast<int>(m_intervals.size()); }
  int GetSendInterval(int index) const override {
    if (index < 0 || static_cast<size_t>(index) >= m_intervals.size())
      throw std::out_of_range("invalid vector<T> subscript");
    return m_intervals[static_cast<size_t>(index)];
  }
  void CopyTo(IChannelSendOption* target) const override {
    // Copying onto itself has to stop here, because the Reset below would empty the list before
    // the loop reads it.
    if (!target || target == this)
      return;
    // AddSendInterval only appends, so without this the target would keep its old waits in front
    // of the copied ones.
    target->Reset();
    target->SetPacketPerSend(m_packetPerSend);
    for (int ms : m_intervals)
      target->AddSendInterval(ms);
  }

 private:
  int m_packetPerSend = 0;
  std::vector<int> m_intervals;
};

}  // namespace

bool CreateChannelSendOption(IChannelSendOption** out) {
  if (!out)
    return false;
  *out = new ChannelSendOptionImpl();
  return true;
}

bool CreateChannelSendOption(RefPtr<IChannelSendOption>& out) {
  out.Reset();
  out.Attach(new ChannelSendOptionImpl());
  return true;
}

ChannelSendOption::ChannelSendOption() : m_impl(new ChannelSendOptionImpl()) {}
ChannelSendOption::ChannelSendOption(const ChannelSendOption& other) : m_impl(new ChannelSendOptionImpl()) {
  other.m_impl->CopyTo(m_impl);
}
ChannelSendOption& ChannelSendOption::operator=(const ChannelSendOption& other) {
  if (this != &other)
    other.m_impl->CopyTo(m_impl);
  return *this;
}
ChannelSendOption::~ChannelSendOption() { m_impl->Release(); }
void ChannelSendOption::Reset() { m_impl->Reset(); }
bool ChannelSendOption::IsValid() const { return m_impl->IsValid(); }
void ChannelSendOption::SetDefaultForUdp() { m_impl->SetDefaultForUdp(); }
void ChannelSendOption::SetDefaultForTcp() { m_impl->SetDefaultForTcp(); }
int ChannelSendOption::GetPacketPerSend() const { return m_impl->GetPacketPerSend(); }
void ChannelSendOption::SetPacketPerSend(int n) { m_impl->SetPacketPerSend(n); }
void ChannelSendOption::AddSendInterval(int ms) { m_impl->AddSendInterval(ms); }
int ChannelSendOption::GetSendCount() const { return m_impl->GetSendCount(); }
int ChannelSendOption::GetSendInterval(int index) const { return m_impl->GetSendInterval(index); }
// Lends the pointer without adding a reference: whoever keeps it beyond the wrapper's life must
// take one. Later changes through the wrapper reach that holder too, since both use the same
// object.
ChannelSendOption::operator IChannelSendOption*() const { return m_impl; }

// Clears the arrays whole, not just their first characters, so that a byte-for-byte copy carries
// no indeterminate text.
Proxy::Proxy() : kind(0), port(0) {
  memset(host, 0, sizeof(host));
  memset(text1, 0, sizeof(text1));
  memset(text2, 0, sizeof(text2));
  memset(text3, 0, sizeof(text3));
}

ChannelConnectOption::ChannelConnectOption()
    : first(-1),
      localAddress(IPAddress::Any),
      firstLocalPort(0),
      lastLocalPort(0),
      flag1(0),
      nonLayeredSocket(0),
      flag2(0),
      value1(-1),
      value2(0),
      flag3(0) {}

}  // namespace orbsocket
