// Raster input: PPM page headers, the bands of a page, and the spool file
// that replays a page for its further uncollated copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "filter/device/job_info.h"
#include "filter/device/print_context.h"

constexpr size_t kSpoolPathBytes = 1024;
// The raster of a band is read in pieces of at most this size, so that a
// termination request during a slow read is acted on soon.
constexpr size_t kRasterReadPiece = size_t{1} << 20;

// Process-wide input state (one job per process).
extern uint8_t* pBandData;          // the current band, null when none is held
extern int nSpoolFd;                // spool file descriptor, -1 = none
extern char szSpoolPath[kSpoolPathBytes];
extern int nCopyCount;              // passes made over each page
extern int nCopyIndex;              // current pass; 0 = the raster comes from the input

// 0 = header read, the raster follows; 1 = input ended before a header;
// -1 = malformed or truncated header.
int ReadPpmHeader(FILE* pInput);
// Reads the page's bands and sends each one; 0 or the status that ended it.
int ReadPageBands(JobInfo* pJob, PageInfo* pPage);
// Creates a new spool file in $TMPDIR (or /tmp when unset or empty) under
// a name of thirteen hexadecimal digits, which pszPath receives; the name
// is removed at once and the file lives on through its descriptor.  The
// descriptor, or -1.
int CreateSpoolFile(char* pszPath, size_t nSize);
// Closes the spool file, if there is one (which lets the system free it).
void RemoveSpoolFile();
// Makes the band buffer ready for nLines lines (the read buffer is kept
// from band to band and only grows); 0 or 1 with the message.
int AllocBandBuffer(int32_t nBytesPerLine, int32_t nLines);
// Lets go of the current band (a band mapped from the input file is
// unmapped); pBandData is null afterwards.
void FreeBandBuffer();
// Also frees the read buffer, at the end of the job.
void ReleaseBandBuffers();
