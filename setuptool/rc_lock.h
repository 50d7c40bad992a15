// The lock that lets one setup run at a time change a resource file.
#pragma once

#include <cstddef>

#ifndef QV_SETUP_LOCK_WAIT_MS
#define QV_SETUP_LOCK_WAIT_MS 10000
#endif

// How long a run waits for another run's change to finish.
constexpr int kRcLockWaitMs = QV_SETUP_LOCK_WAIT_MS;

constexpr int kRcLockNoFolder = -1;  // the folder cannot be opened
constexpr int kRcLockTimedOut = -2;  // another run held it for the whole wait

// The folder part of pszPath ("." for a bare name); false when it does not
// fit.
bool RcFolderOf(const char* pszPath, char* pszDir, size_t nSize);
// Takes the exclusive lock on the folder that holds pszRcPath, waiting at
// most nWaitMs; the descriptor that holds it (closing it lets go), or one
// of the two codes above.  Nothing is printed.
int LockRcFolder(const char* pszRcPath, int nWaitMs);

// Holds the lock of one run, from the read of the resource file to the
// rename of the new one, and lets go on every way out.
struct RcFolderLock {
  int nFd = -1;
  RcFolderLock() = default;
  RcFolderLock(const RcFolderLock&) = delete;
  RcFolderLock& operator=(const RcFolderLock&) = delete;
  ~RcFolderLock();
};
