// The mounted local disks for "share all disks": block-device file systems
// from /proc/self/mountinfo, without pseudo, network and removable ones.
#ifndef ORVEL_PLATFORM_MOUNTS_H_
#define ORVEL_PLATFORM_MOUNTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

struct MountEntry {
  std::string mount_point;  // unescaped, no final "/" except for "/"
  std::string fs_type;
  std::string source;  // "/dev/sda1", "server:/export", "proc", ...
};

// Parses the text of a mountinfo file (octal escapes such as "\040"
// undone). Lines that do not parse are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A local disk file system: its source is a block device and its type is
// not one of the network, pseudo, image or removable-media kinds.
bool IsLocalDiskMount(const MountEntry& m);

// The mount point holding `path` (the longest mount point that is a prefix
// of it by whole components), from `mounts`.
std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& mounts);

// The local disk mounts of this system in mountinfo order, without those
// whose device reports itself removable.
std::vector<MountEntry> LocalDiskMounts();

// The whole mount table of this system.
std::vector<MountEntry> AllMounts();

}  // namespace orvel::platform

#endif  // ORVEL_PLATFORM_MOUNTS_H_
