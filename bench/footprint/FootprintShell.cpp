// The floor the client's footprint is measured against: the smallest Qt Widgets program that does what
// the signed-in client visibly does while a timer runs — a 400 x 600 window titled "Dorvik", a tray icon
// with a three-item menu, and a label updated every second. Closing the window hides it (the tray keeps
// the program), as the client does.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Dorvik"));
    window.resize(400, 600);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(&window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x2e, 0x86, 0xde));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(2, 2, 28, 28);
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Show Dorvik"), &window, [&window] {
        window.show();
        window.activateWindow();
    });
    menu.addAction(QStringLiteral("Start timer"));
    menu.addAction(QStringLiteral("Quit Dorvik"), &app, &QApplication::quit);
    QSystemTrayIcon tray { QIcon(pixmap) };
    tray.setContextMenu(&menu);
    tray.show();

    const QTime started = QTime::currentTime();
    const auto tick = [label, started] {
        label->setText(QTime(0, 0).addSecs(started.secsTo(QTime::currentTime())).toString(QStringLiteral("HH:mm:ss")));
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, label, tick);
    ticker.start(1000);
    tick();

    window.show();
    return app.exec();
}
