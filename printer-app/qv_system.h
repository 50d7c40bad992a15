// The printer application's system: listeners, state file, spool folder,
// web interface, drivers and document filters.
#pragma once

#include <pappl/pappl.h>

constexpr const char* kQvAppName = "quivane-printer-app";
constexpr const char* kQvFooterHtml =
    "Quivane inkjet printer application " QV_APP_VERSION ". Printing needs no driver on the computer or phone.";

pappl_system_t* QvSystemCallback(int nOptions, cups_option_t* pOptions, void* pData);
