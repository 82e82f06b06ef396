#pragma once
// Writes an RGB24 picture (rows packed) as a PNG file with libpng.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace mavu_demo {

// Throws std::runtime_error when the file cannot be written.
void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace mavu_demo
