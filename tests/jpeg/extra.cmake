# The encoder's streams are judged by an outside decoder.
find_package(JPEG REQUIRED)
target_link_libraries(${target} PRIVATE JPEG::JPEG)
