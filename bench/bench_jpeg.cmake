# The encoder needs nothing else of the system.
target_link_libraries(${n} PRIVATE filter_jpeg)
