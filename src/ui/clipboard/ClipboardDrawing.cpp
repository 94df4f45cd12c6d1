#include "clipboard/ClipboardDrawing.h"

#include "base/EnumText.h"
#include "shell/Theme.h"

#include <QColorSpace>
#include <QPainter>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvandrum {

namespace {
constexpr EnumText<ClipboardTool> toolNames[] = {
    {ClipboardTool::pen, "Pen"}, {ClipboardTool::square, "Square"}, {ClipboardTool::circle, "Circle"}};
constexpr EnumText<ClipboardColor> colorNames[] = {{ClipboardColor::red, "Red"},
                                                   {ClipboardColor::black, "Black"},
                                                   {ClipboardColor::green, "Green"},
                                                   {ClipboardColor::blue, "Blue"}};
} // namespace

namespace ClipboardTools {
QString rawValue(ClipboardTool tool)
{
    return QString::fromLatin1(textOf(toolNames, tool));
}
std::optional<ClipboardTool> fromRawValue(const QString &raw)
{
    return valueOf(toolNames, raw);
}
} // namespace ClipboardTools

namespace ClipboardColors {
QString rawValue(ClipboardColor color)
{
    return QString::fromLatin1(textOf(colorNames, color));
}
QColor color(ClipboardColor color)
{
    switch (color) {
    case ClipboardColor::red: return Theme::penRed();
    case ClipboardColor::black: return Theme::penBlack();
    case ClipboardColor::green: return Theme::penGreen();
    case ClipboardColor::blue: return Theme::penBlue();
    }
    Q_UNREACHABLE();
    return {};
}
} // namespace ClipboardColors

QPainterPath ClipboardStroke::path(QSizeF size) const
{
    QPainterPath result;
    if (points.isEmpty())
        return result;
    const auto scaled = [size](QPointF p) { return QPointF(p.x() * size.width(), p.y() * size.height()); };
    if (tool == ClipboardTool::pen) {
        result.moveTo(scaled(points.first()));
        for (const QPointF &p : points)
            result.lineTo(scaled(p));
        return result;
    }
    const QPointF a = scaled(points.first());
    const QPointF b = scaled(points.last());
    const QRectF rect(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                      QSizeF(std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
    if (tool == ClipboardTool::square)
        result.addRect(rect);
    else
        result.addEllipse(rect);
    return result;
}

namespace ClipboardDrawing {

void paint(QPainter &painter, QSizeF size, const QList<ClipboardStroke> &strokes)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const ClipboardStroke &stroke : strokes) {
        QPen pen(ClipboardColors::color(stroke.color), stroke.width * size.width(), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        const QPainterPath path = stroke.path(size);
        // A pen stroke of one point is a line of length zero; Qt draws nothing for an empty path,
        // so the dot its round cap makes is drawn as a point.
        if (stroke.tool == ClipboardTool::pen && stroke.points.size() >= 1
            && std::all_of(stroke.points.cbegin(), stroke.points.cend(),
                           [&](QPointF p) { return p == stroke.points.first(); }))
            painter.drawPoint(path.elementAt(0));
        else
            painter.drawPath(path);
    }
    painter.restore();
}

namespace {

#if defined(Q_OS_LINUX)
// The canvas of a screenshot is tens of MB, above the allocator's mmap threshold (see
// base/StartupSettings.cpp), so each Copy's canvas is a fresh mapping, and faulting it in 4 KiB
// pages at a time took longer than painting the strokes. Mapped here from a 2 MiB boundary with
// huge pages asked for, it faults in several times faster, and it still goes back to the system
// when the last copy of the picture is dropped. Returns a null picture when the mapping fails.
QImage canvasMappedForItself(const QImage &picture)
{
    constexpr std::size_t hugePage = 2 * 1024 * 1024;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    const qsizetype bytesPerLine = qsizetype(picture.width()) * 4;
    const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(picture.height());
    // Whole pages only: the end past the last 2 MiB boundary gets small pages, so nothing is kept
    // beyond the picture.
    const std::size_t length = (bytes + pageSize - 1) / pageSize * pageSize;
    // One huge page more than needed, so that a 2 MiB boundary lies within it; the rest is unmapped.
    void *const mapped = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    munmap(reinterpret_cast<void *>(aligned + length), start + hugePage - aligned);
    void *const at = reinterpret_cast<void *>(aligned);
    // Only a hint: without transparent huge pages the mapping is used as it is.
    madvise(at, length, MADV_HUGEPAGE);

    struct Mapping {
        void *at;
        std::size_t length;
    };
    auto *mapping = new Mapping{at, length};
    const auto unmap = [](void *info) {
        auto *m = static_cast<Mapping *>(info);
        munmap(m->at, m->length);
        delete m;
    };
    QImage canvas(static_cast<uchar *>(at), picture.width(), picture.height(), bytesPerLine,
                  QImage::Format_ARGB32_Premultiplied, unmap, mapping);
    if (canvas.isNull()) {
        unmap(mapping);
        return {};
    }
    // Qt's own conversion, a band of rows at a time, so every pixel is what convertToFormat gives
    // and the band's buffer is small enough to be reused from the heap.
    const int bandRows = std::max(1, int((256 * 1024) / bytesPerLine));
    for (int y = 0; y < picture.height(); y += bandRows) {
        const int rows = std::min(bandRows, picture.height() - y);
        QImage band(picture.constScanLine(y), picture.width(), rows, picture.bytesPerLine(), picture.format());
        if (!picture.colorTable().isEmpty())
            band.setColorTable(picture.colorTable());
        const QImage converted = band.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return {};
        for (int r = 0; r < rows; ++r)
            std::memcpy(canvas.scanLine(y + r), converted.constScanLine(r), std::size_t(bytesPerLine));
    }
    // What convertToFormat keeps.
    canvas.setDotsPerMeterX(picture.dotsPerMeterX());
    canvas.setDotsPerMeterY(picture.dotsPerMeterY());
    canvas.setDevicePixelRatio(picture.devicePixelRatio());
    canvas.setOffset(picture.offset());
    canvas.setColorSpace(picture.colorSpace());
    for (const QString &key : picture.textKeys())
        canvas.setText(key, picture.text(key));
    return canvas;
}
#endif

} // namespace

QImage render(const QImage &picture, const QList<ClipboardStroke> &strokes)
{
    if (picture.isNull())
        return {};
    // Painting straight onto a greyscale or palette picture would turn every stroke grey or into
    // the nearest palette entry. convertToFormat keeps the pixel size, the dots per metre and the
    // colour space.
#if defined(Q_OS_LINUX)
    QImage canvas = canvasMappedForItself(picture);
    if (canvas.isNull())
        canvas = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
#else
    QImage canvas = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
#endif
    if (canvas.isNull())
        return {};
    QPainter painter(&canvas);
    if (!painter.isActive())
        return {};
    // QImage is y-down like the strokes: no flip.
    paint(painter, QSizeF(canvas.width(), canvas.height()), strokes);
    painter.end();
    return canvas;
}

QByteArray png(const QImage &picture, const QList<ClipboardStroke> &strokes)
{
    return encode(render(picture, strokes));
}

namespace {

void appendBytes(png_structp png, png_bytep data, std::size_t count)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(count));
}

void flushNothing(png_structp) {}

// libpng reports a failure by jumping back to writesEveryRow; nothing is printed.
[[noreturn]] void onWriteError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWriteWarning(png_structp, png_const_charp) {}

bool everyPixelOpaque(const QImage &rows)
{
    for (int y = 0; y < rows.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rows.constScanLine(y));
        if (!std::all_of(row, row + rows.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; }))
            return false;
    }
    return true;
}

// Writes the picture's 32-bit rows (RGB32 or straight ARGB32) as 8-bit RGB or RGBA. A libpng error
// jumps back here, so this frame holds nothing with a destructor.
bool writesEveryRow(png_structp png, png_infop info, const QImage *rows, bool alpha, const QByteArray *profile,
                    const QByteArray *profileName)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(rows->width()), png_uint_32(rows->height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (rows->dotsPerMeterX() > 0 && rows->dotsPerMeterY() > 0)
        png_set_pHYs(png, info, png_uint_32(rows->dotsPerMeterX()), png_uint_32(rows->dotsPerMeterY()),
                     PNG_RESOLUTION_METER);
    if (!profile->isEmpty())
        png_set_iCCP(png, info, profileName->constData(), PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(profile->constData()), png_uint_32(profile->size()));
    // Copy must land before the user pastes: the Up filter alone and run-length deflate write a
    // 4K screenshot several times faster than libpng's defaults (every filter tried on every row,
    // level 6), and about as small, as screenshots are mostly flat areas.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    // QRgb words in memory order: B G R A on little-endian machines, A R G B on big-endian ones.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        png_set_bgr(png);
        if (!alpha)
            png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        if (alpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < rows->height(); ++y)
        png_write_row(png, rows->constScanLine(y));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encode(const QImage &canvas)
{
    if (canvas.isNull())
        return {};
    QImage rows = canvas;
    bool alpha = canvas.hasAlphaChannel();
    if (rows.format() == QImage::Format_ARGB32_Premultiplied || rows.format() == QImage::Format_ARGB32) {
        // A premultiplied picture with no pixel see-through holds the same words as RGB32.
        if (everyPixelOpaque(rows))
            alpha = false;
        else if (rows.format() == QImage::Format_ARGB32_Premultiplied)
            rows = rows.convertToFormat(QImage::Format_ARGB32);
    } else if (rows.format() != QImage::Format_RGB32) {
        rows = rows.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    if (rows.isNull())
        return {};
    QByteArray profile, profileName;
    if (rows.colorSpace().isValid()) {
        profile = rows.colorSpace().iccProfile();
        profileName = rows.colorSpace().description().toLatin1();
        if (profileName.isEmpty())
            profileName = QByteArrayLiteral("Custom");
    }

    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onWriteError, onWriteWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &bytes, appendBytes, flushNothing);
        ok = writesEveryRow(png, info, &rows, alpha, &profile, &profileName);
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return ok ? bytes : QByteArray();
}

} // namespace ClipboardDrawing

} // namespace kelvandrum
