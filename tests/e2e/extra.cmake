# The end-to-end tests make their pages with pagegen and decode JPEG pages
# with libjpeg, independently of the stream viewer's own JPEG path.
find_package(JPEG REQUIRED)
target_link_libraries(${target} PRIVATE JPEG::JPEG)
add_dependencies(${target} pagegen)
target_compile_definitions(${target} PRIVATE QV_PAGEGEN="$<TARGET_FILE:pagegen>")
