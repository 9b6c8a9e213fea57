#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace dorvik {

// Reads one of the bundled PNG images (a null image when it is not there). Qt's usual way,
// QImage(path) or QIcon(path), first asks every image format plugin whether it can read the file,
// which loads all of them (GIF, ICO, JPEG with libjpeg, SVG) into the process for an image Qt reads
// itself; this reads it as PNG straight away.
QImage readBundledPng(const QString& path);

// The program's icon for its windows and the tray (":/dorvik/icons/dorvik-32.png"); null when the
// image is missing.
QIcon appIcon();

} // namespace dorvik
