# Installation extras and the Debian package.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/docs/rasterfilter.1 ${PROJECT_SOURCE_DIR}/docs/streamview.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/setuptool.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
if(QV_BUILD_CUPS)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/rastertoquivane.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endif()

# The setup tool learns the model from its name: one link per model.
set(qv_links "")
foreach(pair ${QV_MODELS})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 1 model)
  list(APPEND qv_links ${model}-setup)
endforeach()
install(CODE "
  set(bindir \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
  foreach(link ${qv_links})
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink setuptool \"\${bindir}/\${link}\")
  endforeach()
")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quivane-inkjet")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quivane driver maintainers <maintainers@quivane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Printer driver back end for the Quivane colour inkjet printers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Printer driver back end for the Quivane KA and KB colour inkjet printers.\n The print filter rasterfilter, the CUPS filter rastertoquivane with PPD files\n for 20 models, the setup tool for the printers' defaults and the stream viewer.")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, cups-filters")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Configuration-like data the administrator changes: the resource files.
set(qv_conffiles "")
foreach(pair ${QV_MODELS})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 1 model)
  string(APPEND qv_conffiles "${QV_DATA_DIR}${model}/inf/qv${model}rc\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${qv_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
# The printer application (printer-app/ installs the program, its man page
# and its systemd unit): PDF documents need Ghostscript.
if(QV_BUILD_PRINTER_APP)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "\n The printer application quivane-printer-app prints to every model from\n phones, tablets and computers with no driver (IPP Everywhere).")
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", ghostscript")
endif()
include(CPack)
