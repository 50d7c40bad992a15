// The ink scans' row walks: the first and the last byte of a row part that
// is not white (0xFF), or nBytes when there is none.
#pragma once

#include <cstddef>
#include <cstdint>

using NonWhiteByteFn = size_t (*)(const uint8_t* pBytes, size_t nBytes);

size_t FirstNonWhiteBytePlain(const uint8_t* pBytes, size_t nBytes);
size_t LastNonWhiteBytePlain(const uint8_t* pBytes, size_t nBytes);
size_t FirstNonWhiteByteSse2(const uint8_t* pBytes, size_t nBytes);
size_t LastNonWhiteByteSse2(const uint8_t* pBytes, size_t nBytes);

// The forms this run uses, chosen once through the processor's features.
struct InkScanForms {
  NonWhiteByteFn pfnFirstNonWhite;
  NonWhiteByteFn pfnLastNonWhite;
};
const InkScanForms& InkScanRoutines();
