#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QVBoxLayout;

namespace kelvandrum {

class UpdateViewModel;

// The update window's content: one layout per state of its model, rebuilt whenever the state
// changes. Holds no state of its own; its buttons, Return (the state's default button) and Escape
// call the model, and so does the window's close button: the model decides whether it closes.
class UpdateView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int height = 210;

    explicit UpdateView(UpdateViewModel *model, QWidget *parent = nullptr);
    ~UpdateView() override;

    UpdateViewModel *model() const { return m_model; }
    // The button Return presses in this state, if any.
    QPushButton *defaultButton() const { return m_default; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void rebuild();

    QPointer<UpdateViewModel> m_model;
    QWidget *m_content = nullptr;
    QPointer<QPushButton> m_default;
};

} // namespace kelvandrum
