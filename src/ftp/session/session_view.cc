// The session's view of the virtual file system.
#include "ftp/session/session_view.h"

#include "config/path_rules.h"

namespace orvel::ftp {

// Copies the slot's access, backup and share values into a fresh view; the backup root is filled
// only when backup mode is on, and otherwise keeps the view's default.
vfs::VfsView ViewOfSession(const FtpShared& shared, const SessionSlot& slot) {
  vfs::VfsView view;
  view.shares = shared.shares;
  view.access_level = slot.access_level;
  view.backup_mode = slot.backup_mode != 0;
  view.wide_links = shared.settings->share_widelinks;
  if (view.backup_mode) {
    view.backup_root = slot.backup_folder;
    EnsureTrailingSlash(&view.backup_root);
  }
  return view;
}

}  // namespace orvel::ftp
