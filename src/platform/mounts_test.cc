// Tests of the mount table reading and the firewall rule commands.
#include "platform/mounts.h"

#include "platform/firewall.h"
#include "gtest/gtest.h"

namespace orvel::platform {
namespace {

// The last line has fewer than seven fields and is dropped, which leaves six entries.
TEST(MountsTest, ParseAndClassify) {
  std::vector<MountEntry> m = ParseMountInfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 8:17 / /media/my\\040disk rw shared:2 master:1 - xfs /dev/sdb1 rw\n"
      "25 22 0:40 / /mnt/nas rw - nfs4 server:/export rw\n"
      "26 22 7:0 / /snap/x/1 ro - squashfs /dev/loop0 ro\n"
      "27 22 0:41 / /mnt/fuse rw - fuse.sshfs /dev/fuse rw\n"
      "broken line\n");
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[2].mount_point, "/media/my disk");
  EXPECT_EQ(m[2].fs_type, "xfs");
  EXPECT_EQ(m[2].source, "/dev/sdb1");
  // "/dev/sdb1" counts as local because IsLocalDiskMount does not check removability. "/dev/loop0"
  // fails on its prefix, "fuse.sshfs" on the "fuse" prefix, and nfs4 and proc because their
  // sources are not under /dev/.
  bool local[] = {true, false, true, false, false, false};
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(IsLocalDiskMount(m[i]), local[i]) << m[i].mount_point;
  EXPECT_EQ(MountPointOf("/media/my disk/films", m), "/media/my disk");
  // "my diskette" is not a whole component under "/media/my disk", so only "/" holds it.
  EXPECT_EQ(MountPointOf("/media/my diskette", m), "/");
}

TEST(FirewallTest, CommandsOfEachFrontEnd) {
  std::vector<FirewallRule> rules = {{"Orveld_Prog", "/opt/orveld", 0, 4},
                                     {"OrveldTcp21_openv4", "", 2121, 4},
                                     {"OrveldTcp21_open6", "", 2121, 6}};
  auto ufw = FirewallCommands(FirewallFrontEnd::kUfw, rules);
  // Three rules give two ufw commands; the second is the IPv6 port rule, allowed from "::/0".
  ASSERT_EQ(ufw.size(), 2u);
  EXPECT_EQ(ufw[1], (std::vector<std::string>{"ufw", "allow", "proto", "tcp", "from", "::/0", "to",
                                              "any", "port", "2121", "comment",
                                              "OrveldTcp21_open6"}));
  auto fwd = FirewallCommands(FirewallFrontEnd::kFirewalld, rules);
  // For firewalld the first command opens the port permanently and the last reloads.
  ASSERT_EQ(fwd.size(), 3u);
  EXPECT_EQ(fwd[0], (std::vector<std::string>{"firewall-cmd", "--permanent", "--add-port=2121/tcp"}));
  EXPECT_EQ(fwd[2], (std::vector<std::string>{"firewall-cmd", "--reload"}));
  auto nft = FirewallCommands(FirewallFrontEnd::kNftables, rules);
  ASSERT_EQ(nft.size(), 1u);
  EXPECT_EQ(nft[0][0], "nft");
  EXPECT_EQ(nft[0][1].rfind("add table inet orvel; add chain inet orvel input", 0), 0u);
  // With only the program rule, nftables gets no command at all.
  EXPECT_TRUE(FirewallCommands(FirewallFrontEnd::kNftables, {rules[0]}).empty());
}

}  // namespace
}  // namespace orvel::platform
