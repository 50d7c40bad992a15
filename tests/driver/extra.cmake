# The process tests read the filter's stream back with the stream reader
# when the developer tools are built.
if(QV_BUILD_TOOLS AND TARGET streamview_lib)
  target_link_libraries(${target} PRIVATE streamview_lib)
  target_compile_definitions(${target} PRIVATE QV_HAVE_STREAMVIEW=1)
endif()
