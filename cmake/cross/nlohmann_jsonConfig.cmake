# nlohmann_json for the cross build (see host-headers.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake")
pelm_host_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann/json.hpp)
