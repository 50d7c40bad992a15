// Printing in the service's own process: PAPPL's raster callbacks hand the
// page lines to the filter's page loop, which writes our command stream to
// the printer's device.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <cstdio>

#include "src_header/qvfiletool.h"

// Fills the raster (and raw) callbacks of a driver.
void QvSetRasterCallbacks(pappl_pr_driver_data_t* pData);

bool QvStartJob(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice);
bool QvStartPage(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned nPage);
bool QvWriteLine(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned y,
                 const unsigned char* pLine);
bool QvEndPage(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned nPage);
bool QvEndJob(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice);

// The same path without PAPPL: a job of pages given as 8-bit RGB or grey
// rasters, printed with the settings in pRc to pOut.  The print path of the
// service and of this entry are one; tests compare its stream with
// rasterfilter's.
struct QvRasterPage {
  const uint8_t* pPixels;
  int nWidth;
  int nHeight;
  int nChannels;  // 3 = RGB, 1 = grey
};
struct QvJobHooks {
  bool (*pfnCancelled)(void* pData);  // polled once per line
  void* pData;
};
int QvPrintRasterJob(const RcInfo& rc, const char* pszPaperInfo, const QvRasterPage* pPages, int nPages,
                     FILE* pOut, const QvJobHooks* pHooks);
