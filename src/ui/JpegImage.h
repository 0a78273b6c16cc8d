// Decodes JPEG data with libjpeg into a QImage (RGB, 8 bits a channel).
// Failure has one clear result: a null image, with libjpeg's message in
// `error` when asked for. Damaged data counts as failure even where libjpeg
// would only warn and pad the picture (a truncated file, for instance), so a
// half-grey picture is never passed off as the real one. CMYK pictures are
// not supported.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace ui {

QImage DecodeJpeg(QByteArrayView data, QString* error = nullptr);

}  // namespace ui
