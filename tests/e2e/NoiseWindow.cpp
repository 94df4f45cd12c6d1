// Something to take a screenshot of in run-apps.sh: a window of random noise, different on every
// start, so that two screenshots never match by chance and a picture compressed well is no proof
// that the bytes went across.
//
//   e2e_NoiseWindow X Y WIDTH HEIGHT READY_FILE
//
// Writes READY_FILE once the window has been painted, then shows it until ended.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class NoiseWindow : public QWidget
{
public:
    NoiseWindow(QImage noise, QString readyFile)
        : QWidget(nullptr, Qt::FramelessWindowHint)
        , m_noise(std::move(noise))
        , m_readyFile(std::move(readyFile))
    {
        setWindowTitle(QStringLiteral("kelvandrum-e2e-noise"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).drawImage(0, 0, m_noise);
        if (m_told)
            return;
        m_told = true;
        // After this pass of the event loop the painted picture has gone to the server.
        QTimer::singleShot(0, this, [this] {
            QFile ready(m_readyFile);
            if (!ready.open(QIODevice::WriteOnly) || ready.write("painted\n") < 0)
                std::fprintf(stderr, "noise window: could not write %s\n", qPrintable(m_readyFile));
        });
    }

private:
    QImage m_noise;
    QString m_readyFile;
    bool m_told = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr, "usage: e2e_NoiseWindow X Y WIDTH HEIGHT READY_FILE\n");
        return 2;
    }
    const QRect geometry(arguments[1].toInt(), arguments[2].toInt(), arguments[3].toInt(), arguments[4].toInt());
    QImage noise(geometry.size(), QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        QRandomGenerator::global()->fillRange(line, noise.width());
        for (int x = 0; x < noise.width(); ++x)
            line[x] |= 0xff000000u; // opaque, as the format requires
    }
    NoiseWindow window(noise, arguments[5]);
    window.setGeometry(geometry);
    window.show();
    return app.exec();
}
