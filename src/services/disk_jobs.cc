// The disk I/O daemon's job queue.
#include "services/disk_jobs.h"

#include <utility>

#include "core/thread_message.h"

namespace orvel::services {

bool DiskJobQueue::Push(DiskJob job) {
  {
    WL_LockGuard guard(lock_);
    if (!DaemonRunning() || jobs_.size() >= kMaxDiskJobs) return false;
    jobs_.push_back(std::move(job));
  }
  // The job stays queued when the wake-up is lost; the next one takes it.
  PostThreadMessage(daemon_thread_.load(std::memory_order_acquire), kMsgNewWork);
  return true;
}

bool DiskJobQueue::Pop(DiskJob* job) {
  WL_LockGuard guard(lock_);
  if (jobs_.empty()) return false;
  *job = std::move(jobs_.front());
  jobs_.pop_front();
  return true;
}

void DiskJobQueue::Clear() {
  WL_LockGuard guard(lock_);
  jobs_.clear();
}

size_t DiskJobQueue::size() const {
  WL_LockGuard guard(lock_);
  return jobs_.size();
}

void DiskJobQueue::Attach(uint32_t thread_id) {
  daemon_thread_.store(thread_id, std::memory_order_release);
  daemon_running_.store(true, std::memory_order_release);
}

void DiskJobQueue::Detach() {
  WL_LockGuard guard(lock_);
  daemon_running_.store(false, std::memory_order_release);
  jobs_.clear();
}

}  // namespace orvel::services
