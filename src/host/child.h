// The children that the process runner has started and not yet reaped: each
// one owned until it is reaped, all of them listed so that the exporter can
// end them before it exits (a stuck scrape's child must not outlive it).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <shared_mutex>

namespace host {

// Held (shared) while a child is started and registered, so that ending them
// all, which holds the gate alone, never misses one that starts around it.
// Empty once the exporter is stopping: no child may start then.
std::shared_lock<std::shared_mutex> AdmitChild();

// Kills the process group of every child that is still running and refuses
// to start new ones: called once, just before the process exits.
void KillRunningChildren();

// Owns a started child until it is reaped, registered meanwhile. Leaving
// early on any path kills the child's process group and reaps it, so no
// zombie stays behind.
class Child {
 public:
  explicit Child(pid_t pid);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The group id is the child's pid, which cannot be reused while the child
  // is unreaped, so this never reaches a stranger's group.
  void killGroup();

  // Blocks until the child has ended and reaps it: 0, or the errno of the
  // failed wait.
  int wait(int& status);

  // Reaps the child if it has ended; false while it still runs. `err` is
  // the errno of a failed wait, else 0.
  bool tryWait(int& status, int& err);

 private:
  void forget();

  pid_t pid_;
};

}  // namespace host
