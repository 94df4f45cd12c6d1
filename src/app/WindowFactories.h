#pragma once

#include "history/HistoryViewModel.h"
#include "pairing/PairingSaver.h"

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace kelvandrum {

class Advertising;
class ClipboardPort;
class HistoryStore;
class KeyStore;
class MacFinding;
class PermissionChecking;
class SettingsStore;

// What the pairing window's host and joiner use. Every reference outlives the windows made from it.
struct PairWindowParts {
    SettingsStore &settings;
    KeyStore &keys;
    MacFinding &finder; // browses the pairing service type
    Advertising *advertising;
    QString ownName;
    // Run by the host or the joiner right after it saved a pairing (the app's refresh).
    ReceiverRestart afterSave;
    // Where the host listens; a test keeps it on one interface.
    QHostAddress address = QHostAddress::Any;
};

// The windows of pairing, screenshot history and permissions, each a view that owns its model (a
// fresh one per opening). Closing a window ends its model's work: the model goes with the window,
// and a host or join still running is cancelled then. `close` closes the window through the
// window coordinator.
QWidget *makePairWindow(const PairWindowParts &parts, std::function<void()> close);
QWidget *makeHistoryWindow(HistoryStore &history, ClipboardPort &clipboard, HistoryViewModel::Reveal reveal);
// Starts its polling once made.
QWidget *makePermissionWindow(PermissionChecking &checker, std::function<void()> close);

} // namespace kelvandrum
