#include "clipboard/ClipboardWindowState.h"

#include "clipboard/ClipboardImageViewModel.h"
#include "clipboard/SystemClipboardImageReader.h"
#include "shots/ScreenshotValidator.h"

namespace kelvandrum {

ClipboardWindowState::ClipboardWindowState(MakeModel makeModel, QObject *parent)
    : QObject(parent)
    , m_makeModel(std::move(makeModel))
{
}

ClipboardWindowState::~ClipboardWindowState() = default;

ClipboardWindowState::MakeModel ClipboardWindowState::systemModels(QClipboard *clipboard, ClipboardPort &writer)
{
    return [clipboard, &writer] {
        // The reader belongs to the model and goes with it.
        auto *reader = new SystemClipboardImageReader(clipboard, ScreenshotValidator::maxDecodePixels);
        auto model = std::make_unique<ClipboardImageViewModel>(*reader, ClipboardPolling::timer, &writer);
        reader->setParent(model.get());
        return model;
    };
}

ClipboardWindowState::Step ClipboardWindowState::toggle()
{
    if (m_model) {
        windowClosed();
        return {Step::close, nullptr};
    }
    m_model = m_makeModel();
    m_model->start();
    return {Step::open, m_model.get()};
}

void ClipboardWindowState::windowClosed()
{
    if (!m_model)
        return;
    m_model->stop();
    // The view may still be drawing it in this turn of the event loop.
    m_model.release()->deleteLater();
}

} // namespace kelvandrum
