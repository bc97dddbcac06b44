#ifndef UI_TEST_IMAGES_H_
#define UI_TEST_IMAGES_H_

// Small image files made on the fly for tests.

#include <cairo.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace ui::test_images {

// A 1x1 GIF with one frame per delay (hundredths of a second), the frames
// alternating between the two colours of the palette.
inline std::string Gif(const std::vector<int>& delays_cs) {
  std::string out = "GIF89a";
  out += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
  out += std::string("\x00\x00\x00\xff\xff\xff", 6);
  for (size_t i = 0; i < delays_cs.size(); ++i) {
    int d = delays_cs[i];
    out += std::string("\x21\xf9\x04\x00", 4);
    out += static_cast<char>(d & 0xff);
    out += static_cast<char>((d >> 8) & 0xff);
    out += std::string("\x00\x00", 2);
    out += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // LZW, minimum code size 2: clear, index, end.
    if (i % 2 == 0) {
      out += std::string("\x02\x02\x44\x01\x00", 5);
    } else {
      out += std::string("\x02\x02\x4c\x01\x00", 5);
    }
  }
  out += '\x3b';
  return out;
}

inline std::string Svg(int width, int height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#3366cc\"/></svg>";
}

// The bytes of a PNG of the given size; `alpha` below 255 makes every pixel
// translucent.
inline std::string Png(int width, int height, int alpha = 255) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 0.8, 0.2, 0.1, alpha / 255.0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace ui::test_images

#endif  // UI_TEST_IMAGES_H_
