# The CUPS filter's tests run the built filter and read its stream back.
target_link_libraries(${target} PRIVATE Cups::Cups streamview_lib)
add_dependencies(${target} rastertoquivane ppds docgen)
target_compile_definitions(${target} PRIVATE
  QV_CUPS_FILTER="$<TARGET_FILE:rastertoquivane>"
  QV_PPD_DIR="${QV_PPD_BUILD_DIR}"
  QV_CUPS_DATA_DIR="${QV_DATA_DIR}"
  QV_DOCGEN="$<TARGET_FILE:docgen>")
