#pragma once

#include "link/TaskKeeper.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

class QNetworkAccessManager;

namespace kelvandrum {

class ClipboardPort;
class HistoryStore;
class IconPort;
class KeyStore;
class MacFinding;
class NoticePort;
class ReceivedStore;
class ScreenCapturing;
class ScreenPermission;
class ScreenshotSending;
class SendFlow;
class SettingsStore;
class TextReading;
class WindowCoordinator;

// Take screenshot and Get text: owns the send flow with its sender and text reader, starts the two
// actions and opens the window that a missing permission or AI key needs. Main thread.
class SendController final : public QObject
{
    Q_OBJECT
public:
    // What the flow works with; every reference must outlive the controller.
    struct Ports {
        SettingsStore &settings;
        KeyStore &keys;   // pairing keys, for the sender
        KeyStore &aiKeys; // the AI key, for the text reader
        ScreenPermission &screenPermission;
        ScreenCapturing &capturer;
        MacFinding &screenshotFinder;
        const ReceivedStore &store;
        HistoryStore &history;
        ClipboardPort &clipboard;
        NoticePort &notices;
        IconPort &icon;
        QNetworkAccessManager *network;
    };

    SendController(Ports ports, WindowCoordinator &windows, QObject *parent = nullptr);
    ~SendController() override;

    void takeScreenshot();
    void getText();
    // No action starts afterwards.
    void stop();

private:
    QCoro::Task<void> runTakeScreenshot();
    QCoro::Task<void> runGetText();

    WindowCoordinator &m_windows;
    std::unique_ptr<ScreenshotSending> m_sender;
    std::unique_ptr<TextReading> m_textReader;
    std::unique_ptr<SendFlow> m_flow;
    bool m_stopped = false;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
