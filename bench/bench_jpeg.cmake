# The encoder needs nothing else of the system; libjpeg is the peer it is
# timed against.
find_package(JPEG REQUIRED)
target_link_libraries(${n} PRIVATE filter_jpeg JPEG::JPEG)
