// The bundled PNG images are read without loading Qt's image format plugins: the process maps none of
// them afterwards. A test of its own, so nothing else in the process has loaded them first.

#include "assets/BundledImages.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

using namespace dorvik;

class TestBundledImages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readWithoutImagePlugins()
    {
        const QIcon icon = appIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
        QCOMPARE(readBundledPng(QStringLiteral(":/dorvik/icons/dorvik-256.png")).size(), QSize(256, 256));
        QVERIFY(readBundledPng(QStringLiteral(":/dorvik/icons/missing.png")).isNull());

        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/imageformats/"), "an image format plugin was loaded");
        QVERIFY2(!mapped.contains("libjpeg"), "libjpeg was loaded");
    }
};

QTEST_MAIN(TestBundledImages)
#include "TestBundledImages.moc"
