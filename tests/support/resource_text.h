// A resource file's text for a test: a bundled file with some settings
// replaced, every other line kept as it stands.
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace qvtest {

inline std::string ResourceTextWith(const std::string& basePath, const std::map<std::string, std::string>& settings) {
  std::ifstream in(basePath, std::ios::binary);
  std::string text, line;
  while (std::getline(in, line)) {
    const size_t nEqual = line.find('=');
    if (nEqual != std::string::npos) {
      auto it = settings.find(line.substr(0, nEqual));
      if (it != settings.end()) line = it->first + "=" + it->second;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace qvtest
