// A small window of another application for the focus tests: `FocusTestWindow NAME regular|tool`.
// A "tool" window stands for a tray or menu-bar application (a utility window kept out of task
// bars). Runs until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    // The application name is the class part of WM_CLASS, the name desktops show.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    const bool tool = qstrcmp(argv[2], "tool") == 0;
    QWidget window(nullptr, tool ? Qt::Tool : Qt::Window);
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(200, 120);
    window.show();
    return app.exec();
}
