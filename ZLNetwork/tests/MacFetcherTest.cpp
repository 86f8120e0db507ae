// The adapter address reader: the text forms, the adapter rank from the network class key, and the choice of
// source 1 over an adapter list.
#include <ZLNetwork/CMacFetcher.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include <win/registry.h>

namespace {

// Copies a fixed six bytes, so the list passed in must hold at least six.
MACAddress Mac(std::vector<BYTE> b) {
  MACAddress m;
  memcpy(m.bytes, b.data(), 6);
  return m;
}

// Writes the adapter's "Connection" key; a negative subtype or an empty id leaves that value out.
void Rank(const std::string& name, int subType, const std::wstring& pnp) {
  // The name is widened one char at a time, which keeps its meaning for plain ASCII names such as
  // those used here.
  std::wstring path = L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" +
                      std::wstring(name.begin(), name.end()) + L"\\Connection";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (subType >= 0) {
    DWORD v = static_cast<DWORD>(subType);
    RegSetValueExW(key, L"MediaSubType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  }
  // The size given to the registry is in bytes and includes the closing zero: L"PCI\\X" is 5
  // characters, so 6 times sizeof(wchar_t) is stored.
  if (!pnp.empty())
    RegSetValueExW(key, L"PnpInstanceID", 0, REG_SZ, reinterpret_cast<const BYTE*>(pnp.c_str()),
                   static_cast<DWORD>((pnp.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST(MacAddress, TextFormsAndComparison) {
  MACAddress m = Mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
  EXPECT_EQ(m.ToString(), "001a2b3c4d5e");
  EXPECT_EQ(m.ToWstring(), L"001a2b3c4d5e");
  MACAddress copy(m);
  EXPECT_TRUE(copy == m);
  // Only the sixth byte changes, so a comparison that stopped short of the full address would fail
  // here.
  copy.bytes[5] = 0x5F;
  EXPECT_TRUE(copy != m);
  EXPECT_TRUE(MACAddress().IsZero());
  EXPECT_EQ(MACAddress().ToString(), "000000000000");
}

TEST(MacFetcher, AdapterRankFromTheNetworkClassKey) {
  // pci0 and usb0 share subtype 1, so only the start of the instance id can separate them. wlan0
  // and odd0 also have PCI ids, which shows that the id does not outweigh subtypes 2 and 7.
  Rank("pci0", 1, L"PCI\\VEN_8086");
  Rank("usb0", 1, L"USB\\VID_0B95");
  Rank("wlan0", 2, L"PCI\\VEN_14E4");
  Rank("odd0", 7, L"PCI\\X");
  Rank("noid0", 1, L"");
  // noid0 has a subtype but no id, and absent0 is given no key by this test; both must come out as
  // unknown rather than as some default Ethernet rank.
  struct {
    const char* name;
    ADAPTER_TYPE rank;
  } cases[] = {{"pci0", ADAPTER_PCI_ETHERNET}, {"usb0", ADAPTER_OTHER_ETHERNET}, {"wlan0", ADAPTER_WIRELESS},
               {"odd0", ADAPTER_UNKNOWN},       {"noid0", ADAPTER_UNKNOWN},       {"absent0", ADAPTER_UNKNOWN}};
  for (auto& c : cases)
    EXPECT_EQ(CMacFetcher::GetAdapterType(const_cast<char*>(c.name)), c.rank) << c.name;
  EXPECT_EQ(CMacFetcher::GetAdapterType(nullptr), ADAPTER_UNKNOWN);
}

// Owns the entries of a hand-made adapter list. Call Add for every entry before Link, because a
// later push_back may move the entries and leave the Next pointers aimed at freed memory.
struct Adapters {
  void Add(const char* name, UINT type, BYTE last) {
    IP_ADAPTER_INFO a{};
    strcpy(a.AdapterName, name);
    a.Type = type;
    a.AddressLength = 6;
    // The last byte is the mark by which the tests tell which adapter was chosen.
    BYTE address[6] = {0x02, 0, 0, 0, 0, last};
    memcpy(a.Address, address, 6);
    list.push_back(a);
  }
  const IP_ADAPTER_INFO* Link() {
    // Written as i + 1 < size so that an empty list does not wrap the unsigned size below zero.
    // The last entry keeps the null Next it got from a{}.
    for (size_t i = 0; i + 1 < list.size(); ++i)
      list[i].Next = &list[i + 1];
    return list.empty() ? nullptr : list.data();
  }
  std::vector<IP_ADAPTER_INFO> list;
};

TEST(MacFetcher, SourceOnePrefersALaterEthernetAdapterOfBetterRank) {
  Rank("usb0", 1, L"USB\\VID_0B95");
  Rank("pci0", 1, L"PCI\\VEN_8086");
  Rank("pciwifi0", 1, L"PCI\\VEN_14E4");
  {
    Adapters a;
    // usb0 comes first and pci0 second, so the expected last byte 2 shows that rank wins over list
    // order.
    a.Add("usb0", MIB_IF_TYPE_ETHERNET, 1);
    a.Add("pci0", MIB_IF_TYPE_ETHERNET, 2);
    MACAddress m;
    ASSERT_TRUE(CMacFetcher::ChooseAdapter(a.Link(), m));
    EXPECT_EQ(m.bytes[5], 2);
  }
  {
    // Rank 0 by the registry, but not Ethernet: the first stays.
    Adapters a;
    a.Add("usb0", MIB_IF_TYPE_ETHERNET, 1);
    // pciwifi0 has the same registry values as pci0, so only the type in the list entry can keep
    // it from replacing usb0.
    a.Add("pciwifi0", IF_TYPE_IEEE80211, 3);
    MACAddress m;
    ASSERT_TRUE(CMacFetcher::ChooseAdapter(a.Link(), m));
    EXPECT_EQ(m.bytes[5], 1);
  }
  // The nines would show a write to the output address: a null list must return false and leave
  // them alone.
  MACAddress untouched = Mac({9, 9, 9, 9, 9, 9});
  EXPECT_FALSE(CMacFetcher::ChooseAdapter(nullptr, untouched));
  EXPECT_EQ(untouched, Mac({9, 9, 9, 9, 9, 9}));
}

TEST(MacFetcher, NetBiosSourcesFailAndGetMacFollowsTheAdapterList) {
  MACAddress m = Mac({1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(CMacFetcher::GetMACbyNetBiosRedir(m));
  EXPECT_FALSE(CMacFetcher::GetMACbyNetBiosStat(m));
  EXPECT_EQ(m, Mac({1, 2, 3, 4, 5, 6}));
  // This machine's own list: GetMAC says true exactly when source 1 found a (non-zero) address.
  MACAddress byAdapter, any;
  // The result depends on the machine, so the two calls are compared with each other instead of
  // with a fixed address. Where no adapter is found, both addresses are expected to stay zero.
  bool found = CMacFetcher::GetMACbyAdapter(byAdapter);
  EXPECT_EQ(CMacFetcher::GetMAC(any), found);
  EXPECT_EQ(any, byAdapter);
  EXPECT_EQ(found, !any.IsZero());
}

}  // namespace
