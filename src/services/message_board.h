// WL_BBSBoard: the server's small message board (GBBS, ABBS, DBBS). Two
// rings of eight messages of up to 220 bytes, one written by
// administrators and one by everybody else; a full ring overwrites its
// oldest message. It lives in memory only: every start begins empty.
#ifndef ORVEL_SERVICES_MESSAGE_BOARD_H_
#define ORVEL_SERVICES_MESSAGE_BOARD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lock.h"

namespace orvel::services {

// Thread safety: Start and Destroy run on the service main thread; Add,
// Clear and List may be called from any command worker at the same time.
// Each ring has its own lock; nothing holds both at once.
class WL_BBSBoard {
 public:
  static constexpr int kEntries = 8;
  static constexpr size_t kMaxText = 220;
  static constexpr size_t kMinListSize = 100;

  // Makes both rings (when BBS_Enable is on); the board is enabled only
  // when both were made.
  void Start(bool bbs_enable);
  void Destroy();
  bool enabled() const { return enabled_; }

  // Adds `text` to the administrators' or the users' ring. Refuses a text
  // of 0 or more than 220 bytes, and one holding control bytes (they would
  // break the lines of the list). False when nothing was added.
  bool Add(bool administrator, std::string_view text);
  // Empties both rings.
  void Clear();
  // The list as the reply of GBBS, written into `buffer` of `size` bytes:
  // "200-text" lines of the administrators' ring, oldest first, a
  // "200-========" line, the users' ring, "200 .". Returns its length; -1
  // when `size` is below 100. A disabled board writes "550 BBS is disabled".
  int List(char* buffer, size_t size);

 private:
  struct Ring {
    WL_Lock lock;
    std::array<std::array<char, kMaxText + 1>, kEntries> entries{};
    std::array<bool, kEntries> used{};
    uint32_t position = 0;  // the next entry to write
    bool made = false;
  };

  // Appends the ring's lines while more than 19 bytes of room remain.
  void ListRing(Ring& ring, char* buffer, size_t size, size_t* length);

  Ring rings_[2];  // administrators, users
  bool enabled_ = false;
};

}  // namespace orvel::services

#endif  // ORVEL_SERVICES_MESSAGE_BOARD_H_
