// quivane-printer-app: every Quivane model as a driverless IPP printer.
#include <pappl/pappl.h>

#include "printer-app/qv_drivers.h"
#include "printer-app/qv_system.h"

int main(int argc, char** argv) {
  return papplMainloop(argc, argv, QV_APP_VERSION, kQvFooterHtml, kQvModelCount, QvDrivers(), QvAutoAdd,
                       QvDriverCallback, nullptr, nullptr, QvSystemCallback, nullptr, nullptr);
}
