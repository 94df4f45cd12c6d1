#pragma once

#include "base/OutputPorts.h"
#include "base/SentKind.h"

#include <QString>

// Every notice the send and receive flows show. The flows never spell a notice themselves.
namespace kelvandrum::NoticeText {

Notice arrived(const QString &from, SentKind kind);
Notice notAnswering(const QString &name, SentKind kind);
Notice refused(const QString &name, SentKind kind);
// A screenshot whose send failed and which could not be kept either: the texts above would claim
// it is saved, so these say where it still is, on the clipboard, as the text forms do.
Notice notAnsweringNotSaved(const QString &name);
Notice refusedNotSaved(const QString &name);
Notice toolFailed();
Notice textCopied(const QString &text);
Notice noText();
Notice keyNotAccepted();
Notice noAnswer(const QString &service);
Notice serviceSaid(const QString &service, const QString &message);
Notice unreadableReply(const QString &service);
Notice tooBig();

// The number of user-perceived characters (extended grapheme clusters), the unit of every limit here.
qint64 characterCount(const QString &text);
// White space collapsed to single spaces, trimmed, cut to 100 user-perceived characters plus "…".
QString preview(const QString &text);
// Cut to 120 user-perceived characters plus "…", then trailing full stops removed.
QString serviceMessage(const QString &message);

} // namespace kelvandrum::NoticeText
