#pragma once

#include <QByteArray>

#include <QCoro/QCoroTask>

namespace kelvandrum {

// The outcome of one capture. Only `screenshot` carries bytes (the PNG file, unchecked).
struct CaptureResult {
    enum class Kind { screenshot, cancelled, busy, failed };
    Kind kind = Kind::cancelled;
    QByteArray png;

    static CaptureResult screenshot(QByteArray png) { return {Kind::screenshot, std::move(png)}; }
    static CaptureResult cancelled() { return {Kind::cancelled, {}}; }
    static CaptureResult busy() { return {Kind::busy, {}}; }
    static CaptureResult failed() { return {Kind::failed, {}}; }
    friend bool operator==(const CaptureResult &, const CaptureResult &) = default;
};

class ScreenCapturing
{
public:
    virtual ~ScreenCapturing() = default;
    virtual QCoro::Task<CaptureResult> capture() = 0;
};

} // namespace kelvandrum
