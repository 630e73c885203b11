#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rvtest {

// MD5 (RFC 1321) of a byte range as 32 lower-case hex digits.
std::string md5Hex(const uint8_t* data, size_t size);

}  // namespace rvtest
