/*
 * Loads the bundled PNG images by forcing the PNG reader, and builds the window and tray icon from
 * one of them.
 */
#include "assets/BundledImages.h"

#include <QImageReader>
#include <QPixmap>

namespace dorvik {

QImage readBundledPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon appIcon()
{
    const QImage image = readBundledPng(QStringLiteral(":/dorvik/icons/dorvik-32.png"));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace dorvik
