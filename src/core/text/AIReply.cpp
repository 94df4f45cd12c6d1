/*
 * Turns an HTTP reply body and its status into the reply's text, or throws TextReadError.
 * textFromReply tests in a fixed order: JSON that does not parse, an "error" object, a non-2xx
 * status, then three reply shapes: top-level "output_text", the structured "output" items, and
 * "choices". Between the structured items and "choices" it falls back to collectTexts, which
 * searches "output" to any depth up to maxSearchDepth.
 */
#include "text/AIReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvandrum::AIReply {

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QString httpStatusMessage(int status)
{
    return QStringLiteral("HTTP ") + QString::number(status);
}

// Object keys are visited in sorted order, so {"text":"y","a":{"text":"x"}} gives ["x","y"]. A
// "text" key whose value is not a string is searched like any other member.
void collectTexts(const QJsonValue &value, int depth, QStringList &into)
{
    // Replies are bounded in size but not in nesting; stop before the stack is at risk.
    if (depth > maxSearchDepth)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        keys.sort();
        for (const QString &key : keys) {
            const QJsonValue member = object.value(key);
            const bool textKey = key == QLatin1String("text") || key == QLatin1String("output_text");
            if (textKey && member.isString())
                into.append(member.toString());
            else
                collectTexts(member, depth + 1, into);
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            collectTexts(element, depth + 1, into);
    }
}

} // namespace

QStringList textValues(const QJsonValue &value)
{
    QStringList texts;
    collectTexts(value, 0, texts);
    return texts;
}

QString textFromReply(const QByteArray &body, int status)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // A body that is not a JSON object is blamed on the service only when the status already
    // failed. A 200 gives unreadableReply, while a 502 gives the service message "HTTP 502".
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (isSuccess(status))
            throw TextReadError(TextReadError::Case::unreadableReply);
        throw TextReadError::service(httpStatusMessage(status));
    }
    const QJsonObject reply = document.object();

    const QJsonValue error = reply.value(QLatin1String("error"));
    // An error object with a string message wins over the status, even on a 200. A 401 or 403
    // becomes keyRejected, whatever the message says.
    if (error.isObject() && error.toObject().value(QLatin1String("message")).isString()) {
        if (status == 401 || status == 403)
            throw TextReadError(TextReadError::Case::keyRejected);
        throw TextReadError::service(error.toObject().value(QLatin1String("message")).toString());
    }
    if (!isSuccess(status))
        throw TextReadError::service(httpStatusMessage(status));

    const QJsonValue outputText = reply.value(QLatin1String("output_text"));
    if (outputText.isString())
        return outputText.toString().trimmed();

    const QJsonValue output = reply.value(QLatin1String("output"));
    if (output.isArray()) {
        const QJsonArray items = output.toArray();
        // The structured path runs only when every item is an object. A single non-object item
        // sends the whole array to the generic search below.
        bool allObjects = true;
        for (const QJsonValue &item : items)
            allObjects = allObjects && item.isObject();
        if (allObjects) {
            QStringList texts;
            for (const QJsonValue &item : items) {
                const QJsonValue content = item.toObject().value(QLatin1String("content"));
                if (!content.isArray())
                    continue;
                const QJsonArray parts = content.toArray();
                bool partsAreObjects = true;
                for (const QJsonValue &part : parts)
                    partsAreObjects = partsAreObjects && part.isObject();
                // An item with any non-object part gives no text at all, not even from its object
                // parts.
                if (!partsAreObjects)
                    continue;
                for (const QJsonValue &part : parts) {
                    const QJsonValue text = part.toObject().value(QLatin1String("text"));
                    if (text.isString())
                        texts.append(text.toString());
                }
            }
            if (!texts.isEmpty())
                return texts.join(QLatin1Char('\n')).trimmed();
        }
    }

    // This also runs when the structured path found nothing. A missing "output" is neither object
    // nor array, so it yields nothing.
    const QStringList found = textValues(output);
    if (!found.isEmpty())
        return found.join(QLatin1Char('\n')).trimmed();

    const QJsonValue choices = reply.value(QLatin1String("choices"));
    if (choices.isArray()) {
        const QJsonArray list = choices.toArray();
        // An empty list starts as false, so list.first() is never reached on it.
        bool allObjects = !list.isEmpty();
        for (const QJsonValue &choice : list)
            allObjects = allObjects && choice.isObject();
        if (allObjects) {
            const QJsonValue message = list.first().toObject().value(QLatin1String("message"));
            const QJsonValue content = message.toObject().value(QLatin1String("content"));
            if (message.isObject() && content.isString())
                return content.toString().trimmed();
        }
    }
    throw TextReadError(TextReadError::Case::unreadableReply);
}

} // namespace kelvandrum::AIReply
