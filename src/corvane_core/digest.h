#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane {

// SHA-256 in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's bytes; throws corvane::Error when the file cannot be read.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace corvane
