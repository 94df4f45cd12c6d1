#pragma once

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <variant>

namespace kelvandrum {

// The outcome of one capture, one record per case, so only a screenshot can carry bytes.
namespace CaptureResults {
// The user took a picture: the PNG file's bytes, unchecked.
struct Screenshot {
    QByteArray png;
    friend bool operator==(const Screenshot &, const Screenshot &) = default;
};
// No picture, and nothing the user must hear of (gave up, time limit, nothing written).
struct Cancelled {
    friend bool operator==(const Cancelled &, const Cancelled &) = default;
};
// Another capture of the same capturer is running; this call did nothing.
struct Busy {
    friend bool operator==(const Busy &, const Busy &) = default;
};
// No scratch folder, the tool did not start, or the file was unreadable.
struct Failed {
    friend bool operator==(const Failed &, const Failed &) = default;
};
} // namespace CaptureResults
using CaptureResult =
    std::variant<CaptureResults::Screenshot, CaptureResults::Cancelled, CaptureResults::Busy, CaptureResults::Failed>;

class ScreenCapturing
{
public:
    virtual ~ScreenCapturing() = default;
    virtual QCoro::Task<CaptureResult> capture() = 0;
    // Ends a running capture at once, for shut-down: the tool goes, with its pointer and keyboard
    // grab, before it can write a picture. Nothing happens when no capture runs. Called on the
    // thread that started the capture.
    virtual void cancel() {}
};

} // namespace kelvandrum
