# Windows builds: every executable of the project gets two extra sources.
#  - windows/utf8.manifest (through a resource script): UTF-8 becomes the
#    process code page, so the narrow C and C++ interfaces (main's argv,
#    getenv, fopen, std::string paths) carry UTF-8, as they do on POSIX.
#  - windows/binary_stdio.cpp: stdin, stdout and stderr in binary mode, so
#    text is written with "\n" line ends, byte for byte as on POSIX.
#  - windows/started_marker.cpp: the marker file by which scripts/wine-run.sh
#    tells a program that Wine failed to start from one that ran.
# Included at the end of the top-level CMakeLists.txt, once all targets exist.
enable_language(RC)

set(PELM_UTF8_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/utf8-manifest.rc.in"
               "${CMAKE_BINARY_DIR}/utf8-manifest.rc" @ONLY)

function(_pelm_windows_executables dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/utf8-manifest.rc"
                                       "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/binary_stdio.cpp"
                                       "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/started_marker.cpp")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _pelm_windows_executables("${sub}")
  endforeach()
endfunction()

_pelm_windows_executables("${CMAKE_SOURCE_DIR}")
