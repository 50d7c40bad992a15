target_compile_definitions(${target} PRIVATE QV_PRINTER_APP="$<TARGET_FILE:quivane-printer-app>"
                           QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(${target} quivane-printer-app)
