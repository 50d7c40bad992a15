# The fault tests rewrite resource files with the setup tool built on a
# scratch data folder (tests/setuptool/extra.cmake makes it), and run
# valgrind when it is installed.
if(TARGET setuptool_test)
  add_dependencies(${target} setuptool_test)
  target_compile_definitions(${target} PRIVATE
    QV_SETUPTOOL_TEST="$<TARGET_FILE:setuptool_test>"
    QV_SETUP_SCRATCH="${PROJECT_BINARY_DIR}/setuptool_scratch/")
endif()
find_program(QV_VALGRIND valgrind)
if(QV_VALGRIND)
  target_compile_definitions(${target} PRIVATE QV_VALGRIND="${QV_VALGRIND}")
endif()
# The installed filter is linked statically; memcheck runs the same code
# linked dynamically (it cannot follow the allocator of a static program).
if(TARGET rasterfilter_dynamic)
  add_dependencies(${target} rasterfilter_dynamic)
  target_compile_definitions(${target} PRIVATE QV_RASTERFILTER_DYNAMIC="$<TARGET_FILE:rasterfilter_dynamic>")
endif()
