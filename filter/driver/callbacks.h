// The device callbacks of the inkjet family and the table that holds them.
#pragma once

#include <cstdint>

#include "filter/device/job_info.h"
#include "filter/device/print_context.h"

struct FunctionTable {
  int16_t (*pfnInitJob)(JobInfo* pJob, PageInfo* pPage);
  int16_t (*pfnEndJob)();
  int16_t (*pfnInitPage)(JobInfo* pJob, PageInfo* pPage);
  int16_t (*pfnEndPage)(PageInfo* pPage);
  int16_t (*pfnAbort)();
  int16_t (*pfnSendBand)(JobInfo* pJob, PageInfo* pPage);
};

constexpr int kInkjetFamily = 6;

extern int nPrinterFamily;
extern FunctionTable g_FunctionTable;
// The job's device context, for the callbacks that take no arguments.
extern PrintContext* g_pJobContext;

int GetPrinterFamily();
int SetFunctionTable();
void ClearFunctionTable();

int16_t MInitJob_INK(JobInfo* pJob, PageInfo* pPage);
int16_t MEndJob_INK();
int16_t MInitPage_INK(JobInfo* pJob, PageInfo* pPage);
int16_t MEndPage_INK(PageInfo* pPage);
int16_t MAbort_INK();

// A stage ran out of memory or room: the job is stopped and the filter
// exits with status 1 instead of reporting success.
void MarkJobFailed();
bool JobFailed();
void ClearJobFailed();
