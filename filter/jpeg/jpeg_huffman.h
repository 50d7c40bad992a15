// Quantisation and Huffman coding of one block.
#pragma once

#include <cstdint>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_state.h"

// Code and code length of every symbol from 16 counts and the symbols
// (T.81 Annex C); symbols not in the table get length 0.  False when the
// counts do not describe a valid table of at most nTableSize symbols.
bool JpegBuildHuffCodes(const uint8_t* pbBits, const uint8_t* pbValues, int32_t nTableSize,
                        JpegHuffCode* pCodes);

// Fills in a table's exact reciprocals from its entries.
void JpegPrepareQuantTable(JpegQuantTable* pTable);

// Puts the coefficients (natural order) into zig-zag order divided by the
// table's entries, truncating toward zero.  Returns the mask of the non-zero
// AC positions (bit k for zig-zag index k).
uint64_t JpegQuantize(const int16_t* psCoef, const JpegQuantTable* pTable, int16_t* psZigzag);

// The transform of a block of samples followed by the quantisation: the
// same quotients and mask as JpegForwardDct and JpegQuantize.
uint64_t JpegTransformQuantize(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psZigzag);

// Codes the DC difference, the AC runs and the end of block (T.81 F.1.2).
void JpegEncodeBlock(JpegBitWriter* pWriter, const int16_t* psZigzag, uint64_t qwNonZero,
                     int16_t* psLastDc, const JpegHuffCode* pDcCodes, const JpegHuffCode* pAcCodes);
