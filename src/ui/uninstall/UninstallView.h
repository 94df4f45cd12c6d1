#pragma once

#include "uninstall/UninstallViewModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kelvandrum {

// The uninstall window: explanation, screenshots choice, Cancel and Uninstall; while the uninstall
// runs the same content, disabled; then what was removed, what was not needed here, what is left
// for the user, and Quit. It changes nothing but through its model, retitles itself from the
// model, and routes the close button to it: Cancel while confirming, nothing while working, Quit
// once done. Return presses the default button (Cancel, then Quit); Escape is Cancel.
class UninstallView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int windowHeight = 380;

    // The view takes the model over (as its child) unless it has a parent already.
    explicit UninstallView(UninstallViewModel *model, QWidget *parent = nullptr);

    // The window of one uninstall: a new model over `run` and `quit`, whose cancel closes it.
    static UninstallView *create(UninstallViewModel::Run run, std::function<void()> quit);

    UninstallViewModel *model() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeConfirmContent();
    QWidget *makeDoneContent();
    void follow();

    QPointer<UninstallViewModel> m_model;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_done = nullptr;
    QCheckBox *m_alsoScreenshots = nullptr;
    QLabel *m_boxLabel = nullptr;
    QLabel *m_boxCaption = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_uninstall = nullptr;
};

} // namespace kelvandrum
