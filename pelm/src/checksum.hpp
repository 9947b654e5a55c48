#pragma once

// CRC-32 (the IEEE polynomial of zlib and PNG) of a message body, kept in
// its header so that a body damaged on disk (a page of zeros after a power
// cut on a file system that does not order data before metadata) is told
// from a whole one.

#include <cstdint>
#include <string_view>

namespace pelm {

std::uint32_t crc32(std::string_view bytes);

}  // namespace pelm
