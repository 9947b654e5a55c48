# Windows builds: every executable embeds windows/utf8.manifest, which makes
# UTF-8 the process code page. The narrow C and C++ interfaces (main's argv,
# getenv, fopen, std::string paths) then carry UTF-8, as they do on POSIX.
# Included at the end of the top-level CMakeLists.txt, once all targets exist.
enable_language(RC)

set(PELM_UTF8_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/utf8-manifest.rc.in"
               "${CMAKE_BINARY_DIR}/utf8-manifest.rc" @ONLY)

function(_pelm_embed_manifest dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE "${CMAKE_BINARY_DIR}/utf8-manifest.rc")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _pelm_embed_manifest("${sub}")
  endforeach()
endfunction()

_pelm_embed_manifest("${CMAKE_SOURCE_DIR}")
