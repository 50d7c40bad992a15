// PDF documents, rendered by Ghostscript into PWG raster at the job's
// paper size and resolution, then printed through the raster callbacks.
#pragma once

#include <pappl/pappl.h>

// The Ghostscript program the filter runs (a build setting).
const char* QvGhostscriptPath();
bool QvFilterPdf(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);
