// Pages handed in by a caller (a print service in the same process) instead
// of read from a PPM stream: the page loop, band driver, copies and the
// clean end after a termination request stay exactly those of rasterfilter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "filter/device/job_info.h"

struct PageSource {
  void* pData;
  // 0 = another page follows, 1 = the document ended, -1 = a broken page.
  int (*pfnNextPage)(void* pData);
  // Up to nSize bytes of the current page's raster (8-bit RGB lines of the
  // job's nBytesPerLine); fewer when the page ended early or was cancelled.
  size_t (*pfnReadRaster)(void* pData, uint8_t* pDest, size_t nSize);
  // True once the job is cancelled: the sheet ends as after SIGTERM.
  bool (*pfnCancelled)(void* pData);
};

// Prints the pages of pSource with the settings of pJob (filled as
// SetJobParameters fills them); the same status as PrintPages.  One job at a
// time per process: the stages keep their state in process-wide records.
int16_t PrintPagesFromSource(JobInfo* pJob, const PageSource* pSource);

// What the page loop and raster input call in place of the PPM reader.
bool PageSourceActive();
int ReadNextPageHeader(FILE* pInput);
size_t ReadRasterFromSource(uint8_t* pDest, size_t nSize);
