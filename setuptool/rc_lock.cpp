// The lock that lets one setup run at a time change a resource file.
//
// The folder itself is locked, not the file: the file is replaced by a
// rename at every change (a lock on it would stay with the old file), and
// a lock file would be one more file in the folder, which a run without
// the right to create it could not take.
#include "setuptool/rc_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kPathSize = 1024;
constexpr long kPollNs = 2 * 1000 * 1000;

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool RcFolderOf(const char* pszPath, char* pszDir, size_t nSize) {
  const char* pszSlash = std::strrchr(pszPath, '/');
  int nLength = 0;
  if (pszSlash == nullptr) {
    nLength = std::snprintf(pszDir, nSize, ".");
  } else if (pszSlash == pszPath) {
    nLength = std::snprintf(pszDir, nSize, "/");
  } else {
    nLength = std::snprintf(pszDir, nSize, "%.*s", static_cast<int>(pszSlash - pszPath), pszPath);
  }
  return nLength >= 0 && static_cast<size_t>(nLength) < nSize;
}

int LockRcFolder(const char* pszRcPath, int nWaitMs) {
  char szDir[kPathSize];
  if (pszRcPath == nullptr || !RcFolderOf(pszRcPath, szDir, sizeof(szDir))) return kRcLockNoFolder;
  const int nFd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nFd < 0) return kRcLockNoFolder;
  // Asked for again and again rather than waited for in the call, so that
  // the wait has an end without a timer signal.
  const long long nEnd = NowMs() + (nWaitMs > 0 ? nWaitMs : 0);
  for (;;) {
    if (flock(nFd, LOCK_EX | LOCK_NB) == 0) return nFd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (NowMs() >= nEnd) {
      close(nFd);
      return kRcLockTimedOut;
    }
    const timespec pause{0, kPollNs};
    nanosleep(&pause, nullptr);
  }
  // A folder that cannot be locked at all (a file system without locks)
  // is no reason to refuse the change.
  return nFd;
}

RcFolderLock::~RcFolderLock() {
  if (nFd >= 0) close(nFd);
}
