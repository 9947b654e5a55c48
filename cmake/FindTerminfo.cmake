# The terminfo library (libtinfo, or ncurses where it holds terminfo), as
# the imported target Terminfo::Terminfo. Used by the build and, installed
# beside harnessConfig.cmake, by projects that link the installed harness,
# so that the library is found on their machine rather than named by the
# path it had on the build machine.
find_library(Terminfo_LIBRARY NAMES tinfo ncurses)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Terminfo REQUIRED_VARS Terminfo_LIBRARY)
mark_as_advanced(Terminfo_LIBRARY)
if(Terminfo_FOUND AND NOT TARGET Terminfo::Terminfo)
  add_library(Terminfo::Terminfo UNKNOWN IMPORTED)
  set_target_properties(Terminfo::Terminfo PROPERTIES IMPORTED_LOCATION "${Terminfo_LIBRARY}")
endif()
