// The bare measure for bench_startup: a Qt program that does nothing but show a tray icon, started
// the same way as the real program, so that a slow or busy machine shows in both figures alike.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <csignal>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGTERM ends it cleanly, as it does the real program.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QPixmap picture(36, 36);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(4, 4, 28, 28);
    painter.end();
    QSystemTrayIcon icon{QIcon(picture)};
    icon.show();
    return app.exec();
}
