// What the FTP commands reach beyond their own session: both families, the
// memory pools, the fixed data port and HTTP services, the disk I/O
// daemon's queue, the message board, the administration state and the
// door to the background services (ServerHooks).
#ifndef ORVEL_FTP_SHARED_SERVICES_H_
#define ORVEL_FTP_SHARED_SERVICES_H_

#include <functional>

#include "core/mem_pool.h"
#include "ftp/admin/admin_state.h"
#include "ftp/server_hooks.h"
#include "http/map_commands.h"
#include "services/disk_io_daemon.h"
#include "services/disk_jobs.h"
#include "services/message_board.h"

namespace orvel::ftp {

class FamilyView;
class WL_EFtpCon;

struct FtpServices {
  // Both families' services (null when a family is off); KILL reaches
  // across families.
  FamilyView* families[2] = {nullptr, nullptr};

  // The pool of 512 KB transfer blocks (null: the heap) and the global
  // memory pool the status replies show.
  WL_MemXPool* transfer_pool = nullptr;
  WL_MMemXPool* global_pool = nullptr;

  // The fixed data port service (null: none; its ports read 0).
  WL_EFtpCon* fixed_port = nullptr;
  std::function<bool()> http_running;
  // The HTTP share service as the map commands see it (a stopped service
  // when none is set).
  std::function<http::MapService()> map_service;

  // The disk I/O daemon's job queue (RCPY) and its counters (jobs done,
  // copy read and write failures, for the status replies); null: no daemon.
  services::DiskJobQueue* disk_jobs = nullptr;
  const services::DiskIoCounters* disk_io_counters = nullptr;

  // The message board of GBBS, ABBS, DBBS (null: none).
  services::WL_BBSBoard* board = nullptr;

  // What the status and administration commands keep in memory.
  AdminState admin;

  // The background services as commands see them (null: none, every
  // request refused and every figure 0; see Hooks()).
  ServerHooks* hooks = nullptr;

  ServerHooks& Hooks() const {
    static IdleServerHooks idle;
    return hooks ? *hooks : idle;
  }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_SHARED_SERVICES_H_
