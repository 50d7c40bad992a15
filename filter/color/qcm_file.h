// Layout of a colour-matching file, and a writer for it.
//
// The file starts with a 128-byte header of which only the version word at
// offset 8 matters (16-bit little-endian, value 2).  At offset 128 stands the
// directory: a 32-bit big-endian entry count, then per entry three 32-bit
// big-endian numbers: table id, record offset from the start of the file,
// record length.  A record is a 32-byte header followed by 16-bit
// little-endian table values.  The header of a curve record carries the total
// ink limit as a 16-bit little-endian number at offset 12.
//
// The loader (color_match.cpp) reads this layout; the writer below is used by
// the qcmwrite tool and by the tests to make fixtures.  The writer is header
// only so that tools which do not link the filter can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "filter/color/color_types.h"

constexpr uint32_t kQcmVersionOffset = 8;
constexpr uint16_t kQcmVersion = 2;
constexpr uint32_t kQcmDirOffset = 128;        // entry count
constexpr uint32_t kQcmDirEntries = 132;       // first entry
constexpr uint32_t kQcmDirEntryBytes = 12;
constexpr uint32_t kQcmRecordHeaderBytes = 32;
constexpr uint32_t kQcmInkLimitOffset = 12;    // inside a curve record header
constexpr uint32_t kQcmLutRecordBytes = kQcmRecordHeaderBytes + kLutValues * 2;         // 39336
constexpr uint32_t kQcmCurveRecordBytes = kQcmRecordHeaderBytes + kCurveSetValues * 2;  // 4640
static_assert(kQcmLutRecordBytes == 39336);
static_assert(kQcmCurveRecordBytes == 4640);

// One table to store.  For a lookup table nInkLimit is ignored.
struct QcmRecord {
  uint32_t nId;
  bool bCurveSet;
  uint16_t nInkLimit;
  std::span<const uint16_t> values;  // kLutValues or kCurveSetValues values
};

inline void QcmPutBe32(std::vector<uint8_t>& file, size_t nPos, uint32_t nValue) {
  file[nPos] = static_cast<uint8_t>(nValue >> 24);
  file[nPos + 1] = static_cast<uint8_t>(nValue >> 16);
  file[nPos + 2] = static_cast<uint8_t>(nValue >> 8);
  file[nPos + 3] = static_cast<uint8_t>(nValue);
}

inline void QcmPutLe16(std::vector<uint8_t>& file, size_t nPos, uint16_t nValue) {
  file[nPos] = static_cast<uint8_t>(nValue);
  file[nPos + 1] = static_cast<uint8_t>(nValue >> 8);
}

// The whole file image: header, directory in the order given, records in
// the same order.  Returns an empty image when a record has the wrong number
// of values.
inline std::vector<uint8_t> QcmBuildImage(std::span<const QcmRecord> records) {
  const size_t nDirEnd = kQcmDirEntries + records.size() * kQcmDirEntryBytes;
  size_t nSize = nDirEnd;
  for (const QcmRecord& rec : records) {
    const size_t nWant = rec.bCurveSet ? kCurveSetValues : kLutValues;
    if (rec.values.size() != nWant) {
      return {};
    }
    nSize += kQcmRecordHeaderBytes + nWant * 2;
  }
  std::vector<uint8_t> file(nSize, 0);
  QcmPutLe16(file, kQcmVersionOffset, kQcmVersion);
  QcmPutBe32(file, kQcmDirOffset, static_cast<uint32_t>(records.size()));
  size_t nPos = nDirEnd;
  for (size_t i = 0; i < records.size(); ++i) {
    const QcmRecord& rec = records[i];
    const size_t nLength = kQcmRecordHeaderBytes + rec.values.size() * 2;
    const size_t nEntry = kQcmDirEntries + i * kQcmDirEntryBytes;
    QcmPutBe32(file, nEntry, rec.nId);
    QcmPutBe32(file, nEntry + 4, static_cast<uint32_t>(nPos));
    QcmPutBe32(file, nEntry + 8, static_cast<uint32_t>(nLength));
    if (rec.bCurveSet) {
      QcmPutLe16(file, nPos + kQcmInkLimitOffset, rec.nInkLimit);
    }
    for (size_t v = 0; v < rec.values.size(); ++v) {
      QcmPutLe16(file, nPos + kQcmRecordHeaderBytes + v * 2, rec.values[v]);
    }
    nPos += nLength;
  }
  return file;
}

// Writes an image to a file; true on success.
inline bool QcmWriteFile(const char* pszPath, std::span<const uint8_t> image) {
  std::FILE* pFile = std::fopen(pszPath, "wb");
  if (pFile == nullptr) {
    return false;
  }
  const bool bWritten = std::fwrite(image.data(), 1, image.size(), pFile) == image.size();
  return (std::fclose(pFile) == 0) && bWritten;
}
