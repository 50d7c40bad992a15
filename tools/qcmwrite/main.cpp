// qcmwrite: builds a colour-matching file from tables given as text.
//
//   qcmwrite OUTPUT TABLE...
//
// Each TABLE argument names one record:
//   lut:ID=FILE           a lookup table, 19652 numbers: 17 x 17 x 17 nodes of
//                         C, M, Y, K (red slowest, blue fastest), 0..1023
//   curve:ID:LIMIT=FILE   a curve set, 2304 numbers: C, M, Y, K output curves
//                         (256 points each, 0..65535), C, M, Y, K corrections
//                         (256 points each, -32768..32767), the black curve
//                         (256 points); LIMIT is the total ink limit
// ID and LIMIT are decimal or 0x-prefixed hexadecimal.  FILE holds the
// numbers separated by blanks or newlines; "#" starts a comment that runs to
// the end of the line.  The records are stored, and listed in the directory,
// in the order given; a job uses the first record with its id.
//
// Example: qcmwrite qvio08b.qcm lut:0x8022=plain600.lut curve:0xC022:1440=plain600.crv
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/color/qcm_file.h"

namespace {

void Usage(std::FILE* pOut) {
  std::fputs(
      "usage: qcmwrite OUTPUT TABLE...\n"
      "Builds a colour-matching file.  Each TABLE is one of\n"
      "  lut:ID=FILE           lookup table: 19652 numbers, 17x17x17 nodes of C M Y K\n"
      "                        (red slowest, blue fastest), each 0..1023\n"
      "  curve:ID:LIMIT=FILE   curve set: 2304 numbers: C M Y K output curves (256 points,\n"
      "                        0..65535), C M Y K corrections (256 points, -32768..32767),\n"
      "                        black curve (256 points); LIMIT = total ink limit 0..65535\n"
      "ID and LIMIT are decimal or 0x hexadecimal.  FILE holds whitespace-separated\n"
      "numbers; '#' starts a comment up to the end of the line.  Records are stored in\n"
      "the order given; the first record with a job's id is the one used.\n",
      pOut);
}

bool ParseNumber(const std::string& text, long nMin, long nMax, long* pValue) {
  if (text.empty()) {
    return false;
  }
  errno = 0;
  char* pEnd = nullptr;
  const long n = std::strtol(text.c_str(), &pEnd, 0);
  if (errno != 0 || *pEnd != '\0' || n < nMin || n > nMax) {
    return false;
  }
  *pValue = n;
  return true;
}

// Reads whitespace-separated numbers, skipping '#' comments.
bool ReadValues(const std::string& path, size_t nWant, long nMin, long nMax, std::vector<uint16_t>* pOut) {
  std::FILE* pFile = std::fopen(path.c_str(), "r");
  if (pFile == nullptr) {
    std::fprintf(stderr, "qcmwrite: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::string word;
  bool bOk = true;
  bool bComment = false;
  auto flush = [&]() {
    if (word.empty() || !bOk) {
      return;
    }
    long n = 0;
    if (!ParseNumber(word, nMin, nMax, &n)) {
      std::fprintf(stderr, "qcmwrite: %s: bad value \"%s\" (allowed %ld..%ld)\n", path.c_str(), word.c_str(),
                   nMin, nMax);
      bOk = false;
    } else if (pOut->size() >= nWant) {
      std::fprintf(stderr, "qcmwrite: %s: more than %zu values\n", path.c_str(), nWant);
      bOk = false;
    } else {
      pOut->push_back(static_cast<uint16_t>(n));
    }
    word.clear();
  };
  for (int ch = std::fgetc(pFile); ch != EOF && bOk; ch = std::fgetc(pFile)) {
    if (ch == '\n') {
      bComment = false;
    }
    if (bComment) {
      continue;
    }
    if (ch == '#') {
      flush();
      bComment = true;
    } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',') {
      flush();
    } else {
      word.push_back(static_cast<char>(ch));
    }
  }
  flush();
  std::fclose(pFile);
  if (bOk && pOut->size() != nWant) {
    std::fprintf(stderr, "qcmwrite: %s: %zu values, %zu needed\n", path.c_str(), pOut->size(), nWant);
    bOk = false;
  }
  return bOk;
}

struct Table {
  QcmRecord record;
  std::vector<uint16_t> values;
};

bool ParseTable(const std::string& arg, Table* pTable) {
  const size_t nEq = arg.find('=');
  if (nEq == std::string::npos) {
    return false;
  }
  const std::string spec = arg.substr(0, nEq);
  const std::string path = arg.substr(nEq + 1);
  long nId = 0;
  if (spec.rfind("lut:", 0) == 0) {
    if (!ParseNumber(spec.substr(4), 0, 0xFFFFFFFFL, &nId)) {
      return false;
    }
    pTable->record = QcmRecord{static_cast<uint32_t>(nId), false, 0, {}};
    return ReadValues(path, kLutValues, 0, 65535, &pTable->values);
  }
  if (spec.rfind("curve:", 0) == 0) {
    const std::string rest = spec.substr(6);
    const size_t nColon = rest.find(':');
    long nLimit = 0;
    if (nColon == std::string::npos || !ParseNumber(rest.substr(0, nColon), 0, 0xFFFFFFFFL, &nId) ||
        !ParseNumber(rest.substr(nColon + 1), 0, 65535, &nLimit)) {
      return false;
    }
    pTable->record = QcmRecord{static_cast<uint32_t>(nId), true, static_cast<uint16_t>(nLimit), {}};
    // Corrections may be given signed; every value is stored as 16 bits.
    return ReadValues(path, kCurveSetValues, -32768, 65535, &pTable->values);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc < 3) {
    Usage(stderr);
    return 2;
  }
  std::vector<Table> tables(static_cast<size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    Table& t = tables[static_cast<size_t>(i - 2)];
    if (!ParseTable(argv[i], &t)) {
      std::fprintf(stderr, "qcmwrite: cannot use table \"%s\" (see --help)\n", argv[i]);
      return 1;
    }
  }
  std::vector<QcmRecord> records;
  for (Table& t : tables) {
    t.record.values = t.values;
    records.push_back(t.record);
  }
  const std::vector<uint8_t> image = QcmBuildImage(records);
  if (image.empty() || !QcmWriteFile(argv[1], image)) {
    std::fprintf(stderr, "qcmwrite: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
