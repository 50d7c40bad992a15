// PNG output through libpng's simplified interface.
#include "tools/streamview/png_writer.h"

#include <cstring>

#include <png.h>

#include "tools/streamview/stream_reader.h"

// Hands a picture in memory to libpng in one call; a null buffer or an empty size is refused
// before the file is touched.
int WriteRgbPng(const char* pszPath, const uint8_t* pRgb, int32_t nWidth, int32_t nHeight) {
  if (!pRgb || nWidth <= 0 || nHeight <= 0) return kStreamIoError;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(nWidth);
  image.height = static_cast<png_uint_32>(nHeight);
  image.format = PNG_FORMAT_RGB;
  // Stride 0 tells libpng that the rows are packed, nWidth * 3 bytes each.
  const int bOk = png_image_write_to_file(&image, pszPath, 0, pRgb, 0, nullptr);
  png_image_free(&image);
  return bOk ? kStreamOk : kStreamIoError;
}
