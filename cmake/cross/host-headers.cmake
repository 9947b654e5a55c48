# Cross builds: a header-only library installed on the host serves the target
# as it is, but its package files name the host's whole /usr/include, whose C
# headers must never shadow the cross compiler's. This stages just the
# library's own header directory under the build tree and makes an imported
# target that includes only that.
#
#   pelm_host_header_package(<package> <target> <header under /usr/include>)
#
# For the package's <package>Config.cmake: found (and <target> made) when the
# header exists; the header's first directory is the one staged.
macro(pelm_host_header_package package target header)
  if(EXISTS "/usr/include/${header}")
    string(REGEX REPLACE "/.*" "" _pelm_subdir "${header}")
    _pelm_stage_host_headers(${target} ${_pelm_subdir})
    unset(_pelm_subdir)
    set(${package}_FOUND TRUE)
  else()
    set(${package}_FOUND FALSE)
  endif()
endmacro()

function(_pelm_stage_host_headers target subdir)
  set(staged "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${staged}")
  if(NOT EXISTS "${staged}/${subdir}")
    file(CREATE_LINK "/usr/include/${subdir}" "${staged}/${subdir}" SYMBOLIC)
  endif()
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${staged}")
  endif()
endfunction()
