// Colour-matching files: which file and which table ids a job asks for, and
// a careful reader.  Every fault of the file is silent and makes the caller
// fall back to the built-in tables, so the file's directory is checked
// against the file's real size before anything is read through it.
#include "filter/color/color_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "filter/color/color_types.h"
#include "filter/color/ink_curves.h"
#include "filter/color/qcm_file.h"
#include "filter/device/mode_word.h"

namespace {

constexpr size_t kCurveSetBytes = kCurveSetValues * 2;  // 4608
constexpr size_t kPathBytes = 128;
static_assert(kCurveSetBytes + kLutValues * 2 == static_cast<size_t>(kColorFileBufferBytes));

// Closes the descriptor on every path.
struct FileHandle {
  int fd;
  explicit FileHandle(int fdOpen) : fd(fdOpen) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

uint32_t GetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t GetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Reads exactly nBytes at nOffset; a short read is a failure.
bool ReadAt(int fd, uint64_t nOffset, void* pBuf, size_t nBytes) {
  uint8_t* pDst = static_cast<uint8_t*>(pBuf);
  while (nBytes > 0) {
    const ssize_t nGot = pread(fd, pDst, nBytes, static_cast<off_t>(nOffset));
    if (nGot <= 0) {
      return false;
    }
    pDst += nGot;
    nOffset += static_cast<uint64_t>(nGot);
    nBytes -= static_cast<size_t>(nGot);
  }
  return true;
}

struct DirEntry {
  uint32_t nOffset;
  uint32_t nLength;
};

// First directory entry with the id; false when none of the nCount entries
// has it.  The count has already been checked against the file size.
bool FindEntry(int fd, uint32_t nCount, uint32_t nId, DirEntry* pEntry) {
  constexpr uint32_t kChunk = 64;
  uint8_t abChunk[kChunk * kQcmDirEntryBytes];
  for (uint32_t nFirst = 0; nFirst < nCount; nFirst += kChunk) {
    const uint32_t nHere = (nCount - nFirst < kChunk) ? nCount - nFirst : kChunk;
    const uint64_t nPos = kQcmDirEntries + static_cast<uint64_t>(nFirst) * kQcmDirEntryBytes;
    if (!ReadAt(fd, nPos, abChunk, nHere * kQcmDirEntryBytes)) {
      return false;
    }
    for (uint32_t i = 0; i < nHere; ++i) {
      const uint8_t* p = abChunk + i * kQcmDirEntryBytes;
      if (GetBe32(p) == nId) {
        pEntry->nOffset = GetBe32(p + 4);
        pEntry->nLength = GetBe32(p + 8);
        return true;
      }
    }
  }
  return false;
}

// The record must have exactly the expected length and lie inside the file.
bool RecordFits(const DirEntry& entry, uint32_t nExpected, uint64_t nFileSize) {
  return entry.nLength == nExpected &&
         static_cast<uint64_t>(entry.nOffset) + entry.nLength <= nFileSize;
}

// Turns the little-endian values read into pValues into native order.
void FromLittleEndian(uint16_t* pValues, size_t nCount) {
  uint8_t* pBytes = reinterpret_cast<uint8_t*>(pValues);
  for (size_t i = 0; i < nCount; ++i) {
    pValues[i] = GetLe16(pBytes + i * 2);
  }
}

}  // namespace

void MakeColorTableIds(PrintContext* pCtx, int nVariant) {
  int nState = pCtx->nMediaState;
  if ((nState == 0 || nState == 12) && pCtx->bSlowDrying != 0) {
    nState = 8;
  }
  const int nRes = ModeClassNumber(pCtx->wPrintMode);
  const int nLow = ModeSubLow4(pCtx->wPrintMode);
  const bool b1200 = Is1200Class(pCtx->wPrintMode);
  const int nMatch = pCtx->bColorMatchOn == 0 ? 0 : (nVariant == 2 ? 1 : 2);
  const bool bDither = pCtx->nScreenMode == 1;

  int nClass = 0;
  int nResCode = 2;
  bool bDitherTerm = false;
  switch (nState) {
    case 4:
    case 5:  // transparencies
      nClass = 6;
      nResCode = b1200 ? 3 : 2;
      bDitherTerm = bDither && nResCode == 2 && (nMatch == 0 || nMatch == 2);
      break;
    case 1:
    case 3:
    case 13:
    case 9:
    case 10:
    case 11:  // coated media
      nClass = nState == 1 ? 1 : nState == 9 ? 3 : nState == 10 ? 4 : nState == 11 ? 5 : 2;
      if (nRes >= 1 && nRes <= 3) {
        nResCode = 2;
      } else if (nRes == 7) {
        nResCode = 6;
      } else if (nRes == 6) {
        nResCode = 4;
      } else {
        nResCode = nLow == 8 ? 7 : 3;
      }
      bDitherTerm = bDither && nResCode == 2;
      break;
    default:  // plain paper and every state not listed
      nClass = nState == 8 ? 7 : 0;
      nResCode = nRes == 1 ? 0 : nRes == 2 ? 1 : b1200 ? 3 : 2;
      bDitherTerm = bDither && nResCode <= 2;
      break;
  }
  const int nLutMatch = nMatch + (bDitherTerm ? 3 : 0);
  pCtx->nLutId = 0x8000 + nClass * 0x100 + nLutMatch * 0x10 + nResCode;
  pCtx->nCurveId = 0xC000 + nClass * 0x100 + nMatch * 0x10 + nResCode;
}

const char* ColorMatchFileName(const PrintContext* pCtx) {
  switch (pCtx->nMediaState) {
    case 1:
      return "qvio08ba.qcm";
    case 3:
    case 13:
      return "qvio08bb.qcm";
    case 9:
      return "qvio08bc.qcm";
    case 10:
      return "qvio08bd.qcm";
    case 11:
      return "qvio08be.qcm";
    case 4:
    case 5:
      return "qvio08bf.qcm";
    case 8:
      return "qvio08bg.qcm";
    default:
      return pCtx->bSlowDrying != 0 ? "qvio08bg.qcm" : "qvio08b.qcm";
  }
}

int LoadColorMatchFile(PrintContext* pCtx, const char* pszPath) {
  if (pszPath == nullptr || pCtx->pColorFileBuffer == nullptr || pCtx->pLutBuffer == nullptr) {
    return 0;
  }
  // Non-blocking so that a FIFO in the data folder cannot stall the job.
  const FileHandle file(open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) {
    return 0;
  }
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return 0;
  }
  const uint64_t nFileSize = static_cast<uint64_t>(st.st_size);

  uint8_t abWord[4];
  if (!ReadAt(file.fd, kQcmVersionOffset, abWord, sizeof abWord) || GetLe16(abWord) != kQcmVersion) {
    return 0;
  }
  if (!ReadAt(file.fd, kQcmDirOffset, abWord, sizeof abWord)) {
    return 0;
  }
  const uint32_t nCount = GetBe32(abWord);
  // A count the file cannot hold is a lie; do not scan past the file's end.
  if (nCount == 0 || nFileSize < kQcmDirEntries ||
      nCount > (nFileSize - kQcmDirEntries) / kQcmDirEntryBytes) {
    return 0;
  }

  DirEntry lut{};
  if (!FindEntry(file.fd, nCount, static_cast<uint32_t>(pCtx->nLutId), &lut) ||
      !RecordFits(lut, kQcmLutRecordBytes, nFileSize) ||
      !ReadAt(file.fd, static_cast<uint64_t>(lut.nOffset) + kQcmRecordHeaderBytes, pCtx->pLutBuffer,
              kLutValues * 2)) {
    return 0;
  }

  DirEntry curves{};
  uint8_t abHeader[kQcmRecordHeaderBytes];
  uint16_t* pCurves = reinterpret_cast<uint16_t*>(pCtx->pColorFileBuffer);
  if (!FindEntry(file.fd, nCount, static_cast<uint32_t>(pCtx->nCurveId), &curves) ||
      !RecordFits(curves, kQcmCurveRecordBytes, nFileSize) ||
      !ReadAt(file.fd, curves.nOffset, abHeader, sizeof abHeader) ||
      !ReadAt(file.fd, static_cast<uint64_t>(curves.nOffset) + kQcmRecordHeaderBytes, pCurves,
              kCurveSetBytes)) {
    return 0;
  }

  FromLittleEndian(pCtx->pLutBuffer, kLutValues);
  FromLittleEndian(pCurves, kCurveSetValues);
  // The limit is an unsigned amount; the context keeps it in a 16-bit field.
  pCtx->nInkLimit = static_cast<int16_t>(GetLe16(abHeader + kQcmInkLimitOffset));
  pCtx->pCurveSet = pCurves;
  return 1;
}

const uint16_t* SetupColorTables(PrintContext* pCtx, int nVariant) {
  MakeColorTableIds(pCtx, nVariant);
  const uint16_t* pResult = nullptr;
  bool bLoaded = false;
  if (pCtx->pColorFileBuffer != nullptr) {
    pCtx->pCurveSet = reinterpret_cast<const uint16_t*>(pCtx->pColorFileBuffer);
    pCtx->pLutBuffer = reinterpret_cast<uint16_t*>(pCtx->pColorFileBuffer + kCurveSetBytes);
    pResult = pCtx->pLutBuffer;
    if (pCtx->pszColorDir != nullptr) {
      // A folder and name that do not fit the path buffer mean no file.
      char szPath[kPathBytes] = {};
      const int nLen =
          std::snprintf(szPath, sizeof szPath, "%s%s", pCtx->pszColorDir, ColorMatchFileName(pCtx));
      bLoaded = nLen > 0 && static_cast<size_t>(nLen) < sizeof szPath &&
                LoadColorMatchFile(pCtx, szPath) == 1;
    }
  }
  if (!bLoaded) {
    SetDefaultColorTables(pCtx, nVariant);
    pResult = pCtx->pColorLut;
  }

  if (pCtx->pCurveBuffer != nullptr) {
    pCtx->pInkCurve = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer);
    pCtx->pInkCorrection = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer + 8192);
    pCtx->pGrayCurve = reinterpret_cast<int16_t*>(pCtx->pCurveBuffer + 16384);
    MakeInkCurves(pCtx);
  }
  return pResult;
}
