#pragma once

#include <QByteArray>
#include <QString>

// What a flow shows the user: the clipboard, notices and the status icon. Implementations accept
// calls from any thread.
namespace kelvandrum {

struct Notice {
    QString title;
    QString text;
    friend bool operator==(const Notice &, const Notice &) = default;
};

enum class FlowIcon { idle, sending, sent, failed };

class ClipboardPort
{
public:
    virtual ~ClipboardPort() = default;
    // False when the clipboard did not take the picture. Known only for a call on the main thread:
    // one from another thread is carried out later and answers true.
    virtual bool setScreenshot(const QByteArray &png) = 0;
    virtual void setText(const QString &text) = 0;
};

class NoticePort
{
public:
    virtual ~NoticePort() = default;
    virtual void show(const Notice &notice) = 0;
};

class IconPort
{
public:
    virtual ~IconPort() = default;
    virtual void set(FlowIcon icon) = 0;
};

} // namespace kelvandrum
