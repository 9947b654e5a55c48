# Paths of files in this build as the built programs spell them.
#
# Built on a Unix host, the Windows programs run under Wine, which shows the
# host's root as drive Z: with backslash separators (Z:\work\...\pelm.exe).
# PELM_RUNS_UNDER_WINE tells whether this is such a build.
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(PELM_RUNS_UNDER_WINE TRUE)
else()
  set(PELM_RUNS_UNDER_WINE FALSE)
endif()

#   pelm_runtime_path(<var> <absolute host path>)
# sets <var> to the path as the built programs see it: its Wine form under
# Wine, the path itself elsewhere.
function(pelm_runtime_path out path)
  if(PELM_RUNS_UNDER_WINE)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
