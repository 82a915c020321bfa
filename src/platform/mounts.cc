// Reading the mount table for "share all disks".
#include "platform/mounts.h"

#include <set>

#include "platform/file.h"

namespace orvel::platform {
namespace {

// Each backslash followed by three octal digits becomes the one byte they spell, e.g. "\040" gives
// 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it is kept as it is.
std::string Unescape(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) &&
        octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 +
                                      (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Splits on spaces only, skipping runs of them, so no empty field is ever returned; a tab is not a
// separator.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The block device name under /sys/class/block of a source ("/dev/sda1").
bool DeviceIsRemovable(const std::string& source) {
  // For "/dev/sda1" this gives "sda1"; a source with no '/' makes rfind return npos, npos + 1
  // wraps to 0, and the whole source is the name.
  std::string name = source.substr(source.rfind('/') + 1);
  std::string text;
  for (std::string p : {"/sys/class/block/" + name + "/removable",
                        "/sys/class/block/" + name + "/../removable"}) {
    // Only the first character counts. An unreadable or empty file moves on to the second path,
    // one directory up, and when neither answers the device counts as not removable.
    if (ReadFile(p, &text, 16) && !text.empty()) return text[0] == '1';
  }
  return false;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::vector<std::string_view> f = Fields(text.substr(pos, end - pos));
    // Moves past the newline; on a last line without one, pos goes beyond the size and ends the
    // loop.
    pos = end + 1;
    size_t dash = 0;
    // The "-" separator is looked for only from field 6 on, after the six fixed leading fields; a
    // variable number of optional fields may sit between them and the dash.
    for (size_t i = 6; i < f.size(); ++i) {
      if (f[i] == "-") {
        dash = i;
        break;
      }
    }
    // The dash must exist and be followed by at least two fields, the file system type and the
    // source.
    if (f.size() < 7 || dash == 0 || dash + 2 >= f.size()) continue;
    MountEntry m;
    m.mount_point = Unescape(f[4]);
    m.fs_type = Unescape(f[dash + 1]);
    m.source = Unescape(f[dash + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

bool IsLocalDiskMount(const MountEntry& m) {
  static const std::set<std::string, std::less<>> kNotLocal = {
      "nfs",   "nfs4",    "cifs",    "smb3",     "smbfs",   "sshfs",   "ceph",  "glusterfs",
      "9p",    "afs",     "squashfs", "iso9660", "udf",     "overlay", "tmpfs", "devtmpfs",
      "proc",  "sysfs",   "cgroup",  "cgroup2",  "autofs",  "ramfs",   "vfat_removable"};
  // Network and pseudo mounts ("server:/export", "proc") fail here, since their source is not a
  // /dev path.
  if (m.source.rfind("/dev/", 0) != 0) return false;
  if (m.source.rfind("/dev/loop", 0) == 0 || m.source.rfind("/dev/sr", 0) == 0) return false;
  if (m.fs_type.rfind("fuse", 0) == 0) return false;
  return kNotLocal.count(m.fs_type) == 0;
}

std::string MountPointOf(const std::string& path, const std::vector<MountEntry>& mounts) {
  std::string best;
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mount_point;
    // "/" holds every path. Any other mount point must match whole components, so "/media/my disk"
    // holds "/media/my disk/films" but not "/media/my diskette". With `>=`, a later entry of equal
    // length wins. The result is empty when nothing matches.
    bool inside = mp == "/" || path == mp ||
                  (path.rfind(mp, 0) == 0 && path.size() > mp.size() && path[mp.size()] == '/');
    if (inside && mp.size() >= best.size()) best = mp;
  }
  return best;
}

std::vector<MountEntry> AllMounts() {
  std::string text;
  // An unreadable mount table yields an empty list, not an error.
  if (!ReadFile("/proc/self/mountinfo", &text)) return {};
  return ParseMountInfo(text);
}

std::vector<MountEntry> LocalDiskMounts() {
  std::vector<MountEntry> out;
  for (MountEntry& m : AllMounts()) {
    if (IsLocalDiskMount(m) && !DeviceIsRemovable(m.source)) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace orvel::platform
