// Captures what the writer sends, and builds expected byte strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter/output/writer.h"

namespace qvtest {

using ByteString = std::vector<uint8_t>;

// Points the writer's output stream at a temporary file for the object's lifetime. A second
// capture inside the first would take the stream over and leave it null when it ends.
class OutputCapture {
 public:
  OutputCapture() : m_pFile(std::tmpfile()) { SetOutputStream(m_pFile); }
  ~OutputCapture() {
    // Unset before the file is closed, so that the writer is not left with a closed file.
    SetOutputStream(nullptr);
    if (m_pFile != nullptr) std::fclose(m_pFile);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written so far, read without flushing through the writer.
  ByteString Bytes() {
    ByteString bytes;
    if (m_pFile == nullptr) return bytes;
    std::fflush(m_pFile);
    const long nEnd = std::ftell(m_pFile);
    std::rewind(m_pFile);
    bytes.resize(static_cast<size_t>(nEnd));
    const size_t nRead = std::fread(bytes.data(), 1, bytes.size(), m_pFile);
    bytes.resize(nRead);
    // Reading moved the position; back at the end, the next write appends and the next ftell gives
    // the full length.
    std::fseek(m_pFile, 0, SEEK_END);
    return bytes;
  }
  // What was written since the last Take().
  ByteString Take() {
    ByteString all = Bytes();
    ByteString fresh(all.begin() + static_cast<long>(m_nTaken), all.end());
    m_nTaken = all.size();
    return fresh;
  }

 private:
  FILE* m_pFile;
  size_t m_nTaken = 0;
};

// Takes int so that characters and values such as 0xFF mix in one list; each keeps its low 8 bits.
inline ByteString B(std::initializer_list<int> bytes) {
  ByteString out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

inline ByteString Zeros(size_t n) { return ByteString(n, 0); }

inline ByteString Cat(std::initializer_list<ByteString> parts) {
  ByteString out;
  for (const ByteString& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::string Hex(const ByteString& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    // Two digits, a space and the terminator fill the four bytes exactly.
    std::snprintf(buf, sizeof(buf), "%02X ", b);
    s += buf;
  }
  return s;
}

}  // namespace qvtest
