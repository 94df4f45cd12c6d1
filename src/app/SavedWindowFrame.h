#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

class QWidget;

namespace kelvandrum {

class SettingsStore;

// A window whose frame (position and size) outlives it: kept in the app's settings under the
// window's frame name while the window is open, and taken over by the next window of that name, in
// this run or a later one. Main thread.
class SavedWindowFrame final : public QObject
{
    Q_OBJECT
public:
    // Centres `window` (not shown yet, at its opening size) on the primary screen, then gives it the
    // frame saved under `name` when that still lies wholly on one of the screens. From then on each
    // move or resize is saved, shortly after it ends and at the latest when the window hides. The
    // keeper is the window's child; `settings` must outlive the window.
    static SavedWindowFrame *keep(QWidget *window, SettingsStore &settings, QString name);

    // Whether a saved frame may be used with the screens there are now.
    static bool fitsAScreen(const QRect &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SavedWindowFrame(QWidget *window, SettingsStore &settings, QString name);
    void save();

    QPointer<QWidget> m_window;
    SettingsStore &m_settings;
    QString m_name;
    QTimer m_saveSoon;
    QRect m_saved;
};

} // namespace kelvandrum
