// Job set-up: page layout, device context, page buffering.
#pragma once

#include <cstdint>

#include "filter/device/print_context.h"

struct JobInfo;

// a * b / c in 32-bit integers, truncating toward zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

void SetPageLayout(const JobInfo* pJob, PageInfo* pPage);
// Paper code of a PaperType item name (256 when the name is in no row);
// *pbBorderless (may be null) tells whether the row's name contains "_B".
int LookupPaperCode(const char* pszName, bool* pbBorderless);
void SetupJob(PageInfo* pPage);

void SetPageBuffering(PrintContext* pCtx);
// Allocates the page buffer when hold-back is on; when that fails hold-back
// is switched off for the job (flags 0).
void AllocPageBuffer(PrintContext* pCtx);
void FreePageBuffer(PrintContext* pCtx);
