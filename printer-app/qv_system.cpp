// The printer application's system object.
#include "printer-app/qv_system.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer-app/qv_drivers.h"
#include "printer-app/qv_pdf.h"

namespace {

// Builds the PAPPL system from the command-line options, restores its saved state and gives
// attached USB printers a queue. QvSystemCallback does the work in a fixed order: paths, system
// object, listeners, drivers and filter, state, and last the USB scan. This buffer is static
// because its address is handed to SaveState as callback data and is used after QvSystemCallback
// has returned. StatePaths must fill it before the state is loaded or saved.
char g_szStateFile[1024];

// Where the state and the spool folder live: $SNAP_COMMON when set (tests
// keep everything in a private folder this way), the system's folders when
// run as root, the user's home folder otherwise.
void StatePaths(char* pszState, size_t nState, char* pszSpool, size_t nSpool) {
  const char* pszCommon = std::getenv("SNAP_COMMON");
  const char* pszHome = std::getenv("HOME");
  // The spool path stays empty in the home and /tmp cases; QvSystemCallback then passes null and
  // PAPPL picks the folder.
  pszSpool[0] = '\0';
  if (pszCommon != nullptr && pszCommon[0] != '\0') {
    std::snprintf(pszState, nState, "%s/%s.state", pszCommon, kQvAppName);
    std::snprintf(pszSpool, nSpool, "%s/%s.d", pszCommon, kQvAppName);
  } else if (getuid() == 0) {
    std::snprintf(pszState, nState, "/var/lib/%s.state", kQvAppName);
    std::snprintf(pszSpool, nSpool, "/var/spool/%s", kQvAppName);
  } else if (pszHome != nullptr) {
    std::snprintf(pszState, nState, "%s/.%s.state", pszHome, kQvAppName);
  } else {
    std::snprintf(pszState, nState, "/tmp/%s%d.state", kQvAppName, static_cast<int>(getuid()));
  }
}

bool SaveState(pappl_system_t* pSystem, void* pData) {
  return papplSystemSaveState(pSystem, static_cast<const char*>(pData));
}

// Matches whole entries of a comma-separated list: "no-tls" is found in "no-tls,raw-socket" but
// not in "no-tls2". Blanks are not skipped, so an entry after ", " does not match. pszWord must
// not be empty, or the search could stop advancing.
bool HasWord(const char* pszList, const char* pszWord) {
  if (pszList == nullptr) return false;
  const size_t nWord = std::strlen(pszWord);
  for (const char* p = pszList; (p = std::strstr(p, pszWord)) != nullptr; p += nWord) {
    const bool bStart = p == pszList || p[-1] == ',';
    const bool bEnd = p[nWord] == '\0' || p[nWord] == ',';
    if (bStart && bEnd) return true;
  }
  return false;
}

// USB printers of ours that have no queue yet get one.
struct AutoAddState {
  pappl_system_t* pSystem;
};

// Device callback for papplDeviceList, which stops at the first true result; returning false on
// every path lets the scan reach all printers. A null driver from QvAutoAdd skips the device, and
// the lookup by URI keeps repeated scans from adding a queue twice.
bool AddUsbPrinter(const char* pszInfo, const char* pszUri, const char* pszDeviceId, void* pData) {
  auto* pState = static_cast<AutoAddState*>(pData);
  const char* pszDriver = QvAutoAdd(pszInfo, pszUri, pszDeviceId, nullptr);
  if (pszDriver == nullptr || papplSystemFindPrinter(pState->pSystem, nullptr, 0, pszUri) != nullptr) return false;
  char szName[128];
  std::snprintf(szName, sizeof szName, "%s", pszInfo != nullptr && pszInfo[0] != '\0' ? pszInfo : pszDriver);
  // If creation fails nothing is recorded, so the next scan tries the device again.
  if (papplPrinterCreate(pState->pSystem, 0, szName, pszDriver, pszDeviceId, pszUri) != nullptr) {
    papplLog(pState->pSystem, PAPPL_LOGLEVEL_INFO, "Added the USB printer '%s' (%s).", szName, pszUri);
  }
  return false;
}

bool ScanUsbPrinters(pappl_system_t* pSystem, void* /*pData*/) {
  // The state can live on the stack because papplDeviceList makes its callbacks before it returns.
  AutoAddState state{pSystem};
  papplDeviceList(PAPPL_DEVTYPE_USB, AddUsbPrinter, &state, nullptr, nullptr);
  return true;  // keep the timer
}

}  // namespace

// Returns null for a port out of range or when PAPPL cannot create the system. pOptions is read
// only during this call.
pappl_system_t* QvSystemCallback(int nOptions, cups_option_t* pOptions, void* /*pData*/) {
  const char* pszPort = cupsGetOption("server-port", nOptions, pOptions);
  const char* pszListen = cupsGetOption("listen-hostname", nOptions, pOptions);
  const char* pszLogFile = cupsGetOption("log-file", nOptions, pOptions);
  const char* pszLogLevel = cupsGetOption("log-level", nOptions, pOptions);
  const char* pszServerOptions = cupsGetOption("server-options", nOptions, pOptions);
  const char* pszAuth = cupsGetOption("auth-service", nOptions, pOptions);
  const char* pszHostName = cupsGetOption("server-hostname", nOptions, pOptions);

  // "warn" and unrecognised names both end up at this default.
  pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
  if (pszLogLevel != nullptr) {
    if (std::strcmp(pszLogLevel, "debug") == 0) level = PAPPL_LOGLEVEL_DEBUG;
    else if (std::strcmp(pszLogLevel, "info") == 0) level = PAPPL_LOGLEVEL_INFO;
    else if (std::strcmp(pszLogLevel, "error") == 0) level = PAPPL_LOGLEVEL_ERROR;
    else if (std::strcmp(pszLogLevel, "fatal") == 0) level = PAPPL_LOGLEVEL_FATAL;
  }
  // Without the option the port is 0, which leaves the choice to PAPPL.
  const int nPort = pszPort != nullptr ? std::atoi(pszPort) : 0;
  if (nPort < 0 || nPort > 65535) {
    std::fprintf(stderr, "%s: Bad server-port '%s'.\n", kQvAppName, pszPort);
    return nullptr;
  }

  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                              PAPPL_SOPTIONS_WEB_NETWORK | PAPPL_SOPTIONS_WEB_SECURITY;
  // The TLS web page is offered only while TLS itself is on.
  if (HasWord(pszServerOptions, "no-tls")) {
    soptions |= PAPPL_SOPTIONS_NO_TLS;
  } else {
    soptions |= PAPPL_SOPTIONS_WEB_TLS;
  }
  if (HasWord(pszServerOptions, "raw-socket")) soptions |= PAPPL_SOPTIONS_RAW_SOCKET;
  if (HasWord(pszServerOptions, "dnssd-host")) soptions |= PAPPL_SOPTIONS_DNSSD_HOST;

  char szSpool[1024];
  StatePaths(g_szStateFile, sizeof g_szStateFile, szSpool, sizeof szSpool);
  pappl_system_t* pSystem = papplSystemCreate(soptions, kQvAppName, nPort, "_print,_universal",
                                              szSpool[0] != '\0' ? szSpool : nullptr,
                                              pszLogFile != nullptr ? pszLogFile : "syslog", level, pszAuth, false);
  if (pSystem == nullptr) return nullptr;

  // Only this machine unless asked: "listen-hostname=*" opens every address.
  papplSystemAddListeners(pSystem, pszListen != nullptr ? pszListen : "localhost");
  if (pszHostName != nullptr) papplSystemSetHostName(pSystem, pszHostName);
  // The drivers have to be registered before papplSystemLoadState, which recreates saved printers
  // by driver name.
  papplSystemSetPrinterDrivers(pSystem, kQvModelCount, QvDrivers(), QvAutoAdd, QvPrinterCreated, QvDriverCallback,
                               nullptr);
  papplSystemAddMIMEFilter(pSystem, "application/pdf", "image/pwg-raster", QvFilterPdf, nullptr);
  papplSystemSetFooterHTML(pSystem, kQvFooterHtml);
  static pappl_version_t version = {};
  std::snprintf(version.name, sizeof version.name, "%s", kQvAppName);
  std::snprintf(version.sversion, sizeof version.sversion, "%s", QV_APP_VERSION);
  // sscanf stops at the first part it cannot read, and the zeroed struct covers the rest: "1.2"
  // gives 1, 2, 0.
  std::sscanf(QV_APP_VERSION, "%hu.%hu.%hu", &version.version[0], &version.version[1], &version.version[2]);
  papplSystemSetVersions(pSystem, 1, &version);

  // The default name is set only when no state could be loaded, so a name restored from the file
  // is not overwritten.
  if (!papplSystemLoadState(pSystem, g_szStateFile)) {
    papplSystemSetDNSSDName(pSystem, "Quivane Printer Application");
  }
  papplSystemSetSaveCallback(pSystem, SaveState, g_szStateFile);

  // USB printers of ours are added at start and looked for every minute.
  if (!HasWord(pszServerOptions, "no-usb-scan")) {
    // This scan must follow the state load: restored printers are then found by their URI and do
    // not get a second queue.
    ScanUsbPrinters(pSystem, nullptr);
    papplSystemAddTimerCallback(pSystem, 0, 60, ScanUsbPrinters, nullptr);
  }
  return pSystem;
}
