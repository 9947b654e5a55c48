// Linked into every Windows executable of the project (see
// cmake/WindowsExecutables.cmake): puts the C runtime's standard streams into
// binary mode before main runs, so that "\n" is written as one byte, as on
// POSIX, and no program emits "\r\n" into reports, listings or pipes.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

__attribute__((constructor)) void binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace
