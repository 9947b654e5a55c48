# CLI11 for the cross build (see host-headers.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake")
pelm_host_header_package(CLI11 CLI11::CLI11 CLI/CLI.hpp)
