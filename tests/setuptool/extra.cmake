# A second build of the setup tool whose data folder is a scratch folder of
# the build tree: the end-to-end tests fill it and own every file the tool
# opens there.  Only the data folder and the wait for the lock differ from
# the installed program.
set(QV_SETUP_SCRATCH "${PROJECT_BINARY_DIR}/setuptool_scratch/")
file(MAKE_DIRECTORY ${QV_SETUP_SCRATCH})
file(GLOB qv_setup_srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/setuptool/*.cpp)
add_executable(setuptool_test ${qv_setup_srcs})
target_link_libraries(setuptool_test PRIVATE qvfiletool)
# The definition from qv_options comes first on the command line; this one
# replaces it.
target_compile_options(setuptool_test PRIVATE -UQV_DATA_DIR "-DQV_DATA_DIR=\"${QV_SETUP_SCRATCH}\"")
# A shorter wait for another run's lock, so that the test of the wait is
# quick; the installed tool waits longer.
set(QV_SETUP_TEST_LOCK_WAIT_MS 2000)
target_compile_definitions(setuptool_test PRIVATE QV_SETUP_LOCK_WAIT_MS=${QV_SETUP_TEST_LOCK_WAIT_MS})
add_dependencies(${target} setuptool_test)
target_compile_definitions(${target} PRIVATE
  QV_SETUPTOOL_TEST="$<TARGET_FILE:setuptool_test>"
  QV_SETUP_SCRATCH="${QV_SETUP_SCRATCH}"
  QV_SETUP_LOCK_WAIT_MS=${QV_SETUP_TEST_LOCK_WAIT_MS})
