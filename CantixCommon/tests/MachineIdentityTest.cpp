/*
 * Checks what the program uses to identify a machine: disk strings, the choice of network adapter,
 * the GUID text and the MAC address reader. Where a folder root can be passed in, a test builds a
 * small fake sysfs tree in a temporary folder, so its results do not depend on the hardware
 * underneath. The GUID tests pass no root, so they check only length, format and repeatability.
 * The reader tests also cover shared ownership, where releases must balance hand-outs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include <CantixCommon/CHddFetcher.h>
#include <CantixCommon/CMACReader.h>
#include <CantixCommon/CSeqIDGenerator.h>
#include <CantixCommon/SharedInstance.h>
#include <testing/TestHome.h>

namespace {

// The folder is made first because an ofstream creates the file but not its parents. The path goes
// into a shell command between single quotes, so it must not hold one itself. A failed ASSERT
// leaves only this helper, and the calling test runs on.
void Write(const std::string& path, const std::string& text) {
  std::string folder = path.substr(0, path.rfind('/'));
  std::string cmd = "mkdir -p '" + folder + "'";
  ASSERT_EQ(0, system(cmd.c_str()));
  std::ofstream(path) << text;
}

// The target is stored as plain text and need not exist, so tests can point at devices that are
// not there. symlink fails if the path already exists, so each link can be made only once.
void Link(const std::string& target, const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  std::string cmd = "mkdir -p '" + folder + "'";
  ASSERT_EQ(0, system(cmd.c_str()));
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
}

// Each word carries two characters, the first in its high byte: "AB" is stored as 0x4142. The two
// leading spaces must survive and the ten trailing ones must go.
TEST(HddFetcher, IdentifyTextKeepsLeadingSpacesOnly) {
  WORD words[256] = {};
  const char serial[] = "  AB12CD34          ";  // 20 characters: words 10..19
  for (int i = 0; i < 10; ++i)
    words[10 + i] = static_cast<WORD>((BYTE(serial[2 * i]) << 8) | BYTE(serial[2 * i + 1]));
  EXPECT_EQ("  AB12CD34", CHddFetcher::ConvertToString(words, 10, 19));
  // Words 23 and 24 spell "1.0 ", which must come back without its last space.
  words[23] = ('1' << 8) | '.';
  words[24] = ('0' << 8) | ' ';
  EXPECT_EQ("1.0", CHddFetcher::ConvertToString(words, 23, 24));
}

// loop0 also has a model file but must be passed over, and sdb must not be reached once sda has
// answered. sda has no serial file, so SER123 can only come from the tail of the by-id link that
// points to it. The second link points to sda1, a partition, and its name would give a wrong tail.
TEST(HddFetcher, FirstRealDiskFromSysfs) {
  std::string root = vocora::testing::MakeTempDir();
  std::string sys = root + "/sys", dev = root + "/dev";
  Write(sys + "/block/loop0/device/model", "LOOP\n");
  Write(sys + "/block/sda/device/model", "Fast Disk 1000  \n");
  Write(sys + "/block/sda/device/rev", "FW01\n");
  Link("../../sda", dev + "/disk/by-id/ata-Fast_Disk_1000_SER123");
  Link("../../sda1", dev + "/disk/by-id/ata-Fast_Disk_1000_SER123-part1");
  Write(sys + "/block/sdb/device/model", "Second\n");
  std::string s, m, f;
  ASSERT_TRUE(CHddFetcher::ReadFirstDisk(sys, dev, s, m, f));
  EXPECT_EQ("SER123", s);
  EXPECT_EQ("Fast Disk 1000", m);
  EXPECT_EQ("FW01", f);
  // An NVMe disk names its serial and firmware itself.
  std::string sys2 = root + "/sys2";
  // The dev tree has no link for this disk, so the serial must come from its own file. Here spaces
  // are cut on both sides, unlike in the IDENTIFY text.
  Write(sys2 + "/block/nvme0n1/device/model", "NV 1\n");
  Write(sys2 + "/block/nvme0n1/device/serial", "  S0N  \n");
  Write(sys2 + "/block/nvme0n1/device/firmware_rev", "2B\n");
  ASSERT_TRUE(CHddFetcher::ReadFirstDisk(sys2, dev, s, m, f));
  EXPECT_EQ("S0N", s);
  EXPECT_EQ("2B", f);
  EXPECT_FALSE(CHddFetcher::ReadFirstDisk(root + "/none", dev, s, m, f));
}

// A throwaway network class folder. Each object makes its own root, so adapters of one test cannot
// show up in another.
struct FakeNet {
  std::string root = vocora::testing::MakeTempDir() + "/net";
  void Add(const std::string& name, const std::string& device, bool wireless = false) {
    Write(root + "/" + name + "/type", "1\n");
    // An adapter without a device link stands for a virtual one.
    if (!device.empty())
      Link(device, root + "/" + name + "/device");
    // The file x is there only because Write creates its parent folder, and the folder is what is
    // wanted.
    if (wireless)
      Write(root + "/" + name + "/wireless/x", "");
  }
};

// Lower is better: 0 for wired, 1 for wireless, 2 for USB, 3 for no device link or no folder at
// all. usb0 differs from eth0 only in its name and link target.
TEST(SeqId, AdapterRanks) {
  FakeNet net;
  net.Add("eth0", "/sys/devices/pci0000:00/0000:00:03.0");
  net.Add("wlan0", "/sys/devices/pci0000:00/0000:00:04.0", true);
  net.Add("usb0", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
  net.Add("veth1", "");
  EXPECT_EQ(0, CSeqIDGenerator::GetAdapterRank("eth0", net.root));
  EXPECT_EQ(1, CSeqIDGenerator::GetAdapterRank("wlan0", net.root));
  EXPECT_EQ(2, CSeqIDGenerator::GetAdapterRank("usb0", net.root));
  EXPECT_EQ(3, CSeqIDGenerator::GetAdapterRank("veth1", net.root));
  EXPECT_EQ(3, CSeqIDGenerator::GetAdapterRank("missing", net.root));
}

TEST(SeqId, WalkPrefersPhysicalThenBetterEthernet) {
  FakeNet net;
  net.Add("docker0", "");
  net.Add("wlan0", "/sys/devices/pci0000:00/0000:00:04.0", true);
  net.Add("eth0", "/sys/devices/pci0000:00/0000:00:03.0");
  IP_ADAPTER_INFO list[3] = {};
  const char* names[3] = {"docker0", "wlan0", "eth0"};
  UINT types[3] = {MIB_IF_TYPE_ETHERNET, IF_TYPE_IEEE80211, MIB_IF_TYPE_ETHERNET};
  for (int i = 0; i < 3; ++i) {
    strcpy(list[i].AdapterName, names[i]);
    list[i].Type = types[i];
    list[i].AddressLength = 6;
    // The last address byte marks the entry: 1 for docker0, 2 for wlan0, 3 for eth0, so mac[5]
    // tells which adapter was picked.
    list[i].Address[5] = static_cast<BYTE>(i + 1);
    list[i].Next = i < 2 ? &list[i + 1] : nullptr;
  }
  BYTE mac[6];
  ASSERT_TRUE(CSeqIDGenerator::PickAdapter(list, mac, net.root));
  EXPECT_EQ(3, mac[5]);  // eth0 (rank 0) beats the first physical one, wlan0 (rank 1); docker0 is virtual
  list[1].Next = nullptr;  // only docker0 and wlan0
  ASSERT_TRUE(CSeqIDGenerator::PickAdapter(list, mac, net.root));
  EXPECT_EQ(2, mac[5]);
  list[0].Next = nullptr;  // a container: only a virtual adapter
  ASSERT_TRUE(CSeqIDGenerator::PickAdapter(list, mac, net.root));
  EXPECT_EQ(1, mac[5]);
}

// The first three GUID fields are printed as little-endian numbers, so bytes 0 to 3 read 03020100,
// then come 0504 and 0706. The last eight bytes keep their order, and there are no dashes.
TEST(SeqId, GuidTextByteOrder) {
  BYTE id[16];
  for (int i = 0; i < 16; ++i)
    id[i] = static_cast<BYTE>(i);
  EXPECT_EQ(L"03020100050407060809" L"0A0B0C0D0E0F", CSeqIDGenerator::FormatGuidText(id));
}

TEST(SeqId, MachineGuidIsStable) {
  BYTE a[16], b[16];
  CSeqIDGenerator::GetSequenceID(a);
  CSeqIDGenerator::GetSequenceID(b);
  EXPECT_EQ(0, memcmp(a, b, 16));
  std::wstring guid = Cantix::VXGetGUID();
  EXPECT_EQ(32u, guid.size());
  EXPECT_EQ(CSeqIDGenerator::FormatGuidText(a), guid);
  EXPECT_EQ(guid, Cantix::VXGetGUID());
}

// The report thread and the client ask at once: one text for all, made once.
TEST(SeqId, MachineGuidFromManyThreadsAtOnce) {
  // The slots exist before any thread starts and each thread writes only its own, so no lock is
  // needed. The index is captured by value because the loop changes it.
  std::vector<std::wstring> seen(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = Cantix::VXGetGUID(); });
  for (std::thread& t : threads)
    t.join();
  for (const std::wstring& guid : seen)
    EXPECT_EQ(guid, Cantix::VXGetGUID());
  EXPECT_EQ(32u, seen[0].size());
}

TEST(MACReader, KindsAndCursor) {
  // Made with new and ended by Release, with no delete, because the reader is reference counted.
  auto* reader = new CMACReader;
  struct {
    BYTE bytes[8];
    int kind;
  } cases[] = {{{'D', 'E', 'S', 'T', 1, 2, 3, 4}, 2},
               {{0, 'S', 'E', 0, 0, 0, 0, 0}, 3},
               {{1, 2, 3, 4, 'R', 'A', 'S', 0}, 1},
               {{0, 0x1b, 0x21, 1, 2, 3, 0, 0}, 0}};
  for (auto& c : cases)
    EXPECT_EQ(c.kind, reader->GetAddressKind(c.bytes));
  EXPECT_EQ(-1, reader->GetAddressKind(nullptr));

  FakeNet net;
  Write(net.root + "/a0/address", "00:11:22:33:44:55\n");
  // The all-zero address must be left out, so the cursor below goes straight from a0 to c0.
  Write(net.root + "/b0/address", "00:00:00:00:00:00\n");
  Write(net.root + "/c0/address", "66:77:88:99:aa:bb\n");
  ASSERT_EQ(1, reader->ReadSysfs(net.root));
  BYTE out[8];
  ASSERT_EQ(1, reader->GetNext(out));
  EXPECT_EQ(0x55, out[5]);
  EXPECT_EQ(0, out[6]);
  ASSERT_EQ(1, reader->GetNext(out));
  EXPECT_EQ(0xbb, out[5]);
  // The end of the list is reported once with 0, which also rewinds the cursor.
  EXPECT_EQ(0, reader->GetNext(out));
  ASSERT_EQ(1, reader->GetNext(out));  // back at the first entry
  EXPECT_EQ(0x55, out[5]);
  EXPECT_EQ(0, reader->GetNext(nullptr));
  EXPECT_EQ(0, reader->Read(2));  // no NetBIOS here
  EXPECT_EQ(0, reader->Read(9));
  reader->Release();
}

TEST(MACReader, FactoryHandsOutOneSharedReaderUntilItsLastRelease) {
  auto* a = static_cast<IMACReader*>(melodex::CreateInstance("MACReader"));
  auto* b = static_cast<IMACReader*>(melodex::CreateInstance("macreader"));  // names ignore case
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_NE(nullptr, a->GetModuleInstance());
  FakeNet net;
  Write(net.root + "/a0/address", "00:11:22:33:44:55\n");
  ASSERT_EQ(1, static_cast<CMACReader*>(a)->ReadSysfs(net.root));
  // Each hand-out is one module object: the two releases count down one by one.
  LONG first = b->Release();
  BYTE out[8];
  ASSERT_EQ(1, a->GetNext(out));  // still alive for its other user, list kept
  EXPECT_EQ(0x55, out[5]);
  EXPECT_EQ(first - 1, a->Release());
  // The last release destroyed it: the next request builds a fresh reader with an empty list.
  auto* c = static_cast<IMACReader*>(melodex::CreateInstance("MACReader"));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->GetNext(out));
  c->Release();
}

// The registry holds the reference here, so the test never calls Release itself and must not use
// the pointer after ReleaseSharedInstance.
TEST(MACReader, SharedInstanceRegistryReleasesIt) {
  auto* shared = static_cast<IMACReader*>(melodex::GetSharedInstance("MACReader"));
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ(shared, melodex::GetSharedInstance("MACReader"));
  EXPECT_EQ(1, melodex::IsShareInstanceExit("MACReader"));
  melodex::ReleaseSharedInstance();
  EXPECT_EQ(0, melodex::IsShareInstanceExit("MACReader"));
}

}  // namespace
