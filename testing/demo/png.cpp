/*
 * Writes the picture to a temporary file beside the target and renames it into place at the end,
 * so a reader of the target never meets a half-written picture. The size is checked before any
 * file is opened, because the row loop trusts it.
 */
#include "png.hpp"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace mavu_demo {

void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  // Widened before multiplying, so large sizes don't wrap in 32 bits. A 2x2 picture needs exactly
  // 12 bytes.
  if (static_cast<size_t>(width) * height * 3 != rgb.size() || width == 0 || height == 0)
    throw std::runtime_error("picture size does not match its bytes");
  const std::filesystem::path tmp = path.string() + ".tmp";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(tmp.c_str(), "wb"), &std::fclose);
  if (!f) throw std::runtime_error("cannot write " + tmp.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("libpng: out of memory");
  }
  // libpng reports errors by longjmp; nothing with a destructor is made
  // between here and the end of the writing.
  if (setjmp(png_jmpbuf(png))) {
    // Any libpng failure below lands here; the file is closed before it is removed.
    png_destroy_write_struct(&png, &info);
    f.reset();
    std::filesystem::remove(tmp);
    throw std::runtime_error("libpng could not write " + path.string());
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail only now, so this is checked before the rename replaces the old
  // picture.
  if (std::fflush(f.get()) != 0) throw std::runtime_error("cannot write " + tmp.string());
  f.reset();
  std::filesystem::rename(tmp, path);
}

}  // namespace mavu_demo
