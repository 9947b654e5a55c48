# nlohmann_json for the cross build (see host-headers.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/host-headers.cmake")
if(EXISTS /usr/include/nlohmann/json.hpp)
  pelm_host_headers(nlohmann_json::nlohmann_json nlohmann)
  set(nlohmann_json_FOUND TRUE)
else()
  set(nlohmann_json_FOUND FALSE)
endif()
