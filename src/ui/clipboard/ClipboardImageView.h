#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace kelvandrum {

class ClipboardImageViewModel;
class ClipboardCanvas;

// The clipboard image window's content: the picture with its drawing layer, the tool and colour
// row, and the hint with Undo, Clear and Copy. Shows the model and forwards input; no rules here.
class ClipboardImageView final : public QWidget
{
    Q_OBJECT
public:
    explicit ClipboardImageView(ClipboardImageViewModel *model, QWidget *parent = nullptr);

    // For the tests: the drawing layer and the buttons, found as a person would find them.
    QWidget *canvas() const;
    QRect pictureRect() const;

private:
    void refresh();

    QPointer<ClipboardImageViewModel> m_model;
    QStackedLayout *m_stack = nullptr;
    ClipboardCanvas *m_canvas = nullptr;
    QButtonGroup *m_tools = nullptr;
    QList<QAbstractButton *> m_swatches;
    QLabel *m_hint = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_copy = nullptr;
};

} // namespace kelvandrum
