# Cross builds: a header-only library installed on the host serves the target
# as it is, but its package files name the host's whole /usr/include, whose C
# headers must never shadow the cross compiler's. This stages just the
# library's own header directory under the build tree and makes an imported
# target that includes only that.
#   pelm_host_headers(<target> <header dir under /usr/include>)
function(pelm_host_headers target subdir)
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
