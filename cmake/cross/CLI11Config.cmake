# CLI11 for the cross build (see host-headers.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake")
if(EXISTS /usr/include/CLI/CLI.hpp)
  pelm_host_headers(CLI11::CLI11 CLI)
  set(CLI11_FOUND TRUE)
else()
  set(CLI11_FOUND FALSE)
endif()
