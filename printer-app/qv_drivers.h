// The drivers: one per model of the model table, each printer's
// capabilities filled in from the model's function list, the
// paper-information file and the model's resource file.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>

#include "printer-app/qv_settings.h"
#include "src_header/qvfiletool.h"

constexpr int kQvModelCount = 20;

// The driver list for papplMainloop: name = lower-case model, description
// = make and model, device ID = the model's IEEE 1284 ID.
pappl_pr_driver_t* QvDrivers();
// The model of a driver name, or null.
const ModelRow* QvModelForDriver(const char* pszDriver);

// The data folder's files of a model, and the paper-information file.
void QvModelFile(const ModelRow& model, const char* pszSuffix, char* pszOut, size_t nSize);
const char* QvPaperInfoPath();
// The papers of the paper-information file (read once).
const QvPaperTable& QvPapers();

// Loads the model's defaults (resource file) and permitted items (function
// list) into pRc, whose pParam must point to kParamCount records.  False
// when the resource file cannot be read.
bool QvLoadModelSettings(const ModelRow& model, RcInfo* pRc, bool bWithFunctionList);

// The driver of an IEEE 1284 device ID ("MFG:Quivane;MDL:KA105X;"), or null.
const char* QvAutoAdd(const char* pszInfo, const char* pszUri, const char* pszDeviceId, void* pData);
bool QvDriverCallback(pappl_system_t* pSystem, const char* pszDriver, const char* pszUri, const char* pszDeviceId,
                      pappl_pr_driver_data_t* pData, ipp_t** ppAttrs, void* pCbData);
// New printers report their four inks, with levels unknown.
void QvPrinterCreated(pappl_printer_t* pPrinter, void* pData);
