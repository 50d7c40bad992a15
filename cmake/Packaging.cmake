# Installation extras and the Debian package.
include(GNUInstallDirs)

# Man pages, compressed as Debian installs them; each model's setup command
# has its page as a link to the setup tool's.
set(qv_man_dir ${PROJECT_BINARY_DIR}/man)
set(qv_man_pages man1/rasterfilter.1 man1/streamview.1 man8/setuptool.8)
if(QV_BUILD_CUPS)
  list(APPEND qv_man_pages man8/rastertoquivane.8)
endif()
if(QV_BUILD_PRINTER_APP)
  list(APPEND qv_man_pages man8/quivane-printer-app.8)
endif()
set(qv_man_outputs "")
foreach(page ${qv_man_pages})
  get_filename_component(name ${page} NAME)
  get_filename_component(section ${page} DIRECTORY)
  set(out ${qv_man_dir}/${section}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_man_dir}/${section}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/${name} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name} VERBATIM)
  list(APPEND qv_man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
endforeach()

# The package's documents: copyright and the Debian changelog.
set(qv_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quivane-inkjet)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(qv_docs ALL DEPENDS ${qv_man_outputs} ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${qv_doc_dir})

# The setup tool learns the model from its name: one link per model, and
# one man page link per model.
set(qv_links "")
foreach(pair ${QV_MODELS})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 1 model)
  list(APPEND qv_links ${model})
endforeach()

# The settings files that the setup tool rewrites live under /etc in an
# installed system: each model's folder of the data path is a link to its
# folder there.  Builds whose data folder is elsewhere (the demo, the
# tests) keep the files in place.
set(QV_CONF_DIR "/etc/quivane/" CACHE STRING "Where the installed settings files live (ends with a slash)")
set(qv_move_conf OFF)
if(QV_DATA_DIR STREQUAL "/usr/share/quivane/Printer/")
  set(qv_move_conf ON)
endif()
install(CODE "
  set(root \"\$ENV{DESTDIR}\")
  set(bindir \"\${root}${CMAKE_INSTALL_FULL_BINDIR}\")
  set(mandir \"\${root}${CMAKE_INSTALL_FULL_MANDIR}/man8\")
  foreach(model ${qv_links})
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink setuptool \"\${bindir}/\${model}-setup\")
    execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink setuptool.8.gz \"\${mandir}/\${model}-setup.8.gz\")
    if(\"${qv_move_conf}\" STREQUAL \"ON\")
      set(inf \"\${root}${QV_DATA_DIR}\${model}/inf\")
      set(conf \"\${root}${QV_CONF_DIR}\${model}\")
      file(MAKE_DIRECTORY \"\${conf}\")
      file(GLOB files \"\${inf}/*\")
      foreach(f \${files})
        get_filename_component(name \"\${f}\" NAME)
        file(RENAME \"\${f}\" \"\${conf}/\${name}\")
      endforeach()
      file(REMOVE_RECURSE \"\${inf}\")
      execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink ${QV_CONF_DIR}\${model} \"\${inf}\")
    endif()
  endforeach()
")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quivane-inkjet")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quivane driver maintainers <maintainers@quivane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "printer driver for the Quivane colour inkjet printers")
# A native package: its changelog is changelog.gz.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The print filter rasterfilter, the CUPS filter rastertoquivane with PPD\nfiles for the 20 models of the KA and KB series, the setup tool for the\nprinters' default settings and the stream viewer.")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, cups-filters")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Debian's permissions on the files and folders of the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The settings files are the administrator's: conffiles under /etc.
set(qv_conffiles "")
foreach(model ${qv_links})
  string(APPEND qv_conffiles "${QV_CONF_DIR}${model}/qv${model}rc\n${QV_CONF_DIR}${model}/qv${model}func\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${qv_conffiles}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
# The printer application (printer-app/ installs the program, its man page
# and its systemd unit): PDF documents need Ghostscript.
if(QV_BUILD_PRINTER_APP)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "\n The printer application quivane-printer-app prints to every model from\n phones, tablets and computers with no driver (IPP Everywhere).")
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", ghostscript")
endif()
include(CPack)
