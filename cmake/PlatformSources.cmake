# Per-platform sources. A file named *_posix.cpp (or *_posix_test.cpp) is
# built only for POSIX systems, *_win32.cpp (or *_win32_test.cpp) only for
# Windows, any other file everywhere. Files whose names cannot carry the
# suffix are listed after POSIX or WIN32.
#
#   platform_sources(<var> <file>... [POSIX <file>...] [WIN32 <file>...])
#
# sets <var> to the files that this build's platform takes, in order.
function(platform_sources out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "POSIX;WIN32")
  if(WIN32)
    set(own win32)
    set(chosen ${arg_WIN32})
  else()
    set(own posix)
    set(chosen ${arg_POSIX})
  endif()
  set(result)
  foreach(src IN LISTS arg_UNPARSED_ARGUMENTS)
    if(src MATCHES "_(posix|win32)(_test)?\\.cpp$")
      if(CMAKE_MATCH_1 STREQUAL own)
        list(APPEND result ${src})
      endif()
    else()
      list(APPEND result ${src})
    endif()
  endforeach()
  list(APPEND result ${chosen})
  set(${out} ${result} PARENT_SCOPE)
endfunction()
