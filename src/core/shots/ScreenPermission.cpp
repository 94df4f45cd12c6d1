#include "shots/ScreenPermission.h"

#include "base/Log.h"
#include "shots/ScreenCapturer.h"

#include <QFile>
#include <QFileInfo>

#include <xcb/xcb.h>

namespace kelvandrum {

SystemScreenPermission::SystemScreenPermission(QString toolPath, QString display)
    : m_toolPath(toolPath.isEmpty() ? QString::fromLatin1(ScreenCapturer::systemToolPath) : std::move(toolPath))
    , m_display(std::move(display))
{
}

bool SystemScreenPermission::isAllowed() const
{
    const QFileInfo tool(m_toolPath);
    if (!tool.isFile() || !tool.isExecutable())
        return false;
    const QByteArray display = QFile::encodeName(m_display);
    // Connecting is the one sure test that a display answers and lets us in (authority included).
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

bool SystemScreenPermission::request()
{
    // X11 has no recording permission to ask for: what is missing is a display or the tool.
    qCInfo(lcCapture, "screen permission: nothing to ask for on X11");
    return isAllowed();
}

} // namespace kelvandrum
