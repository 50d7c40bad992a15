// The page loop: walks the PPM pages, makes the uncollated copies and calls
// the device callbacks; SIGTERM (and SIGINT, SIGHUP, SIGQUIT) is deferred to
// the next safe point.
#pragma once

#include <csignal>
#include <cstdint>

#include "filter/device/job_info.h"
#include "filter/device/print_context.h"

// Set by the SIGTERM handler; the page loop and the band driver poll it.
extern volatile sig_atomic_t g_bTerminate;

inline bool TerminateRequested() { return g_bTerminate != 0; }

int16_t PrintPages(JobInfo* pJob);
// 1-based running number of a sheet: page index (0-based) x copies + copy
// index + 1; a job too long to count sticks at the largest number instead
// of wrapping back to the job's first sheet.
int SheetNumber(int64_t nPageIndex, int nCopyCount, int nCopyIndex);
int16_t StartPage(JobInfo* pJob, int nSheetNumber, PageInfo* pPage);
int16_t EndPage(PageInfo* pPage);
// The SIGTERM handler: only records the request.
void OnTerminate(int nSignal);
// Between sheets, and once a sheet has been ended by the request, the
// termination signals are ignored.
void IgnoreTerminateSignals();
