#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QClipboard;

namespace kelvandrum {

class ClipboardImageViewModel;
class ClipboardPort;

// Whether the clipboard image window is open, for the whole run: it holds the window's model
// exactly while the window is open, and the menu reads `isOpen` for its check mark. Main thread.
class ClipboardWindowState final : public QObject
{
    Q_OBJECT
public:
    using MakeModel = std::function<std::unique_ptr<ClipboardImageViewModel>()>;

    struct Step {
        enum Kind { open, close };
        Kind kind = close;
        // The new, started model with `open`.
        ClipboardImageViewModel *model = nullptr;
    };

    explicit ClipboardWindowState(MakeModel makeModel, QObject *parent = nullptr);
    ~ClipboardWindowState() override;

    // The app's factory: a model over this clipboard, reading it through a system reader, polling
    // with the standard timer and writing Copy through `writer` (the app's clipboard port, which
    // outlives every model).
    static MakeModel systemModels(QClipboard *clipboard, ClipboardPort &writer);

    // Open: makes and starts a model. Close: stops and drops it.
    Step toggle();
    // Stops and drops the model, if any; called whenever the window closes.
    void windowClosed();
    bool isOpen() const { return bool(m_model); }
    ClipboardImageViewModel *model() const { return m_model.get(); }

private:
    MakeModel m_makeModel;
    std::unique_ptr<ClipboardImageViewModel> m_model;
};

} // namespace kelvandrum
