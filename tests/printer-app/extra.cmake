target_compile_definitions(${target} PRIVATE QV_PRINTER_APP="$<TARGET_FILE:quivane-printer-app>"
                           QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(${target} quivane-printer-app)
if(TARGET streamview)
  target_link_libraries(${target} PRIVATE streamview_lib)
  target_compile_definitions(${target} PRIVATE QV_STREAMVIEW="$<TARGET_FILE:streamview>")
  # The live tests: the server on a free loopback port, everything under a
  # private folder, bounded in time.
  add_test(NAME PrinterApp.IppConformanceSuitesPass
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/printer-app/conformance_test.sh
                   $<TARGET_FILE:quivane-printer-app> $<TARGET_FILE:streamview>)
  set_tests_properties(PrinterApp.IppConformanceSuitesPass PROPERTIES TIMEOUT 900)
endif()
add_test(NAME PrinterApp.WebInterfaceChangesADefaultInABrowser
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/printer-app/browser_test.sh $<TARGET_FILE:quivane-printer-app>)
set_tests_properties(PrinterApp.WebInterfaceChangesADefaultInABrowser PROPERTIES TIMEOUT 400)
add_test(NAME PrinterApp.HundredJobSoakEndsEveryJobAndLeavesNothing
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/printer-app/soak_test.sh $<TARGET_FILE:quivane-printer-app> 100)
set_tests_properties(PrinterApp.HundredJobSoakEndsEveryJobAndLeavesNothing PROPERTIES TIMEOUT 600)
