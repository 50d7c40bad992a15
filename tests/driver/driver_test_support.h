// Helpers of the driver tests: scratch folders and files, the settings
// store put back to its built-in state.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src_header/qvfiletool.h"

namespace drivertest {

// A fresh folder under the system's temp folder, removed at the end.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    char szTemplate[] = "/tmp/qvdriverXXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    path = pszDir != nullptr ? pszDir : "/tmp";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether process pid holds open a file of folder dir whose name is gone
// (the spool file lives on that way).
inline bool HoldsUnnamedFileIn(pid_t pid, const std::string& dir) {
  std::error_code ec;
  const std::string prefix = std::filesystem::weakly_canonical(dir, ec).string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    const std::string deleted = " (deleted)";
    if (target.rfind(prefix, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
      return true;
    }
  }
  return false;
}

// The store with the built-in defaults and the given paper and resolution.
inline void UseSettings(const char* pszPaper, const char* pszResolution = "600x600dpi") {
  ResetRcInfo(&g_RcInfo);
  ASSERT_EQ(SetItemParam(kParamPaperType, pszPaper, &g_RcInfo, 0), 0) << pszPaper;
  ASSERT_EQ(SetItemParam(kParamResolution, pszResolution, &g_RcInfo, 0), 0) << pszResolution;
}

}  // namespace drivertest
