// A scratch file with the given content, removed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char szName[] = "/tmp/qvtest.XXXXXX";
    const int nFd = mkstemp(szName);
    EXPECT_GE(nFd, 0);
    path = szName;
    EXPECT_EQ(write(nFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(nFd);
  }
  ~TempFile() { unlink(path.c_str()); }
};
