// A small window of another application for the focus tests: `FocusTestWindow NAME regular|tool`.
// A "tool" window stands for a tray or menu-bar application (a utility window kept out of task
// bars). Runs until it is ended. Prints "key" on stdout for each key press it has handled, once the
// X server has taken every request it made before (Qt asks the window manager to activate a window
// clicked before it knew it was active): a test that types into it waits for that line, so nothing
// this window does in answer to the input comes after the test's next step.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

class Window final : public QWidget
{
public:
    explicit Window(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        QWidget::keyPressEvent(event);
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t *c = x11->connection();
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
        std::fputs("key\n", stdout);
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    // The application name is the class part of WM_CLASS, the name desktops show.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    QApplication app(argc, argv);
    const bool tool = qstrcmp(argv[2], "tool") == 0;
    Window window(tool ? Qt::Tool : Qt::Window);
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(200, 120);
    window.show();
    return app.exec();
}
