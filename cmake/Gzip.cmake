# Files installed compressed, as Debian installs manual pages and
# changelogs.
#
#   gzip_at_build(<target> <file> <out-var>)
#
# adds <target>, built by default, that writes <file>.gz beside <file> with
# gzip -9n (no name or time stamp: the bytes depend on <file> alone), and
# sets <out-var> to the file to install: <file>.gz, or <file> itself where
# gzip is missing.
find_program(PELM_GZIP gzip)

function(gzip_at_build target file out)
  if(NOT PELM_GZIP)
    set(${out} ${file} PARENT_SCOPE)
    return()
  endif()
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${PELM_GZIP} -9 -n -k -f ${file}
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
  set(${out} ${file}.gz PARENT_SCOPE)
endfunction()
