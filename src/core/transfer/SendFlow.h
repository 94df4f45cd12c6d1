#pragma once

#include "base/AppInfo.h"
#include "base/CapturePorts.h"
#include "base/OutputPorts.h"
#include "base/SendingPorts.h"
#include "base/TextReading.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>

namespace kelvandrum {

class ReceivedStore;
class ScreenPermission;
class SettingsStore;

// What "Take screenshot" ended with; the app shell acts on needsPermission.
enum class ClickResult { needsPermission, busy, cancelled, captureFailed, keptHere, sent, notSent };

// What "Get text" ended with; the app shell acts on needsSetup and needsPermission.
enum class TextResult { needsSetup, needsPermission, busy, cancelled, captureFailed, copied, notCopied };

// The two main actions: take a screenshot (capture, clipboard, history, send to the paired
// computer or keep it here) and get text (capture, read the text, clipboard, send the text). One
// action at a time; the status icon shows sending and then the result for `holdTime` seconds.
//
// Everything runs on the main thread: the actions are coroutines that suspend at the capture, the
// read and the send, so the busy flag and the icon generation need no lock. The calls that may
// block run on a worker thread and are awaited: the saving of an unsent picture (with a copy of
// the store) and the history's keep (which puts its own work on a worker). The reader's isReady is awaited and
// keeps its own key-store call off this thread. The other ports are called on the main thread.
// The ports are owned by the caller and must outlive the flow; a port may throw, and the flow is
// free for the next action afterwards.
class SendFlow final : public QObject
{
    Q_OBJECT

public:
    SendFlow(SettingsStore &settings, ScreenPermission &permission, ScreenCapturing &capturer,
             ScreenshotSending &sender, const ReceivedStore &store, ClipboardPort &clipboard, NoticePort &notices,
             IconPort &icon, TextReading *textReader, HistoryKeeping *history,
             double holdTime = AppInfo::iconResultSeconds, QObject *parent = nullptr);

    QCoro::Task<ClickResult> click();
    QCoro::Task<TextResult> getText();
    bool isBusy() const { return m_running; }

    // The notice after a failed read: by the TextReadError's case; any other error is "no answer".
    static Notice textFailureNotice(std::exception_ptr error, const QString &service);

private:
    bool tryStart();
    void setIcon(FlowIcon state);
    void showThenIdle(FlowIcon state);
    QCoro::Task<bool> keepOnThisMac(QByteArray png);
    QCoro::Task<void> sendToPairedMac(QString text);

    SettingsStore &m_settings;
    ScreenPermission &m_permission;
    ScreenCapturing &m_capturer;
    ScreenshotSending &m_sender;
    const ReceivedStore &m_store;
    ClipboardPort &m_clipboard;
    NoticePort &m_notices;
    IconPort &m_icon;
    TextReading *m_textReader;
    HistoryKeeping *m_history;
    double m_holdTime;
    bool m_running = false;
    std::int64_t m_iconGeneration = 0;
};

} // namespace kelvandrum
