// Start of rasterfilter: command line, settings, paper, geometry.
#pragma once

#include "filter/driver/job_info.h"
#include "src_header/qvfiletool.h"

int FilterMain(int argc, char** argv);
int ParseCommandLine(int argc, char** argv, JobInfo* pJob);
int LoadJobSettings(JobInfo* pJob);
int SetJobParameters(RcInfo* pRcInfo, JobInfo* pJob);
int GetPaperInfo(const char* pszPath, JobInfo* pJob, RcInfo* pRcInfo);
