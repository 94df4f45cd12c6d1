#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>

namespace kelvandrum {

// What the clipboard holds as a picture. `png` is the clipboard's "image/png" bytes as they were
// offered (empty when the picture came in another image type), so the model can tell its own write
// from another program's.
struct ClipboardRead {
    QImage image; // null: no picture
    QByteArray png;
};

// Where the clipboard image window takes its picture from. Main thread only.
class ClipboardImageReading
{
public:
    virtual ~ClipboardImageReading() = default;
    // Grows by one at every change of the clipboard, whoever made it.
    virtual int changeCount() const = 0;
    // Reads the picture now on the clipboard and hands it to `done` on the main thread, possibly
    // after this call has returned (pictures are decoded off the main thread).
    virtual void readImage(std::function<void(ClipboardRead)> done) = 0;
};

} // namespace kelvandrum
