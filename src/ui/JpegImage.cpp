#include "ui/JpegImage.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared first

#include <jpeglib.h>

namespace ui {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return;
// it jumps back to the decoder's set point. Only plain C data lives between
// that point and the jump, so no destructor is skipped.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

ErrorManager* Manager(j_common_ptr info) { return reinterpret_cast<ErrorManager*>(info->err); }

[[noreturn]] void OnError(j_common_ptr info) {
  ErrorManager* manager = Manager(info);
  info->err->format_message(info, manager->message);
  std::longjmp(manager->jump, 1);
}

// Level -1 is a warning about damaged data; the first one is kept as the
// failure text. Trace messages (levels above 0) are dropped.
void OnMessage(j_common_ptr info, int level) {
  ErrorManager* manager = Manager(info);
  if (level == -1 && !manager->warned) {
    manager->warned = true;
    info->err->format_message(info, manager->message);
  }
}

// Fills `image` and returns true, or returns false with `manager->message`
// set. `image` is written only outside libjpeg calls.
bool Decode(const unsigned char* data, unsigned long size, QImage* image, ErrorManager* manager) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&manager->base);
  manager->base.error_exit = OnError;
  manager->base.emit_message = OnMessage;
  manager->warned = false;
  manager->message[0] = '\0';
  if (setjmp(manager->jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    std::snprintf(manager->message, sizeof manager->message, "Unsupported number of colour components: %d",
                  info.output_components);
    jpeg_destroy_decompress(&info);
    return false;
  }
  *image = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                  QImage::Format_RGB888);
  if (image->isNull()) {
    std::snprintf(manager->message, sizeof manager->message, "Picture too large: %u x %u", info.output_width,
                  info.output_height);
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return !manager->warned;
}

}  // namespace

QImage DecodeJpeg(QByteArrayView data, QString* error) {
  QImage image;
  ErrorManager manager;
  const bool ok = Decode(reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<unsigned long>(data.size()), &image, &manager);
  if (!ok) {
    if (error != nullptr) *error = QString::fromLocal8Bit(manager.message);
    return QImage();
  }
  if (error != nullptr) error->clear();
  return image;
}

}  // namespace ui
