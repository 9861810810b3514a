// Writes the imaging component's JPEG fixture: 24 x 16 pixels, the left half red, the right half blue.
// Built and run by hand: g++ tools/gen_jpeg_fixture.cpp -ljpeg -o /tmp/gen && /tmp/gen OUT.jpg
#include <cstdio>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = 24;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(24 * 3);
  for (int x = 0; x < 24; ++x) {
    row[3 * x] = x < 12 ? 255 : 0;
    row[3 * x + 1] = 0;
    row[3 * x + 2] = x < 12 ? 0 : 255;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(out);
  return 0;
}
