#pragma once

#include "link/TaskKeeper.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;

namespace kelvandrum {

class PairViewModel;

// The pairing window's content: the tab picker, the shown code or the code field, one message line
// and one button. What it shows is a function of the model alone; every input goes to one model
// operation. Return presses the state's default button, Escape the Cancel button while waiting.
class PairView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int height = 250;

    // The view does not own the model; the window that holds both does.
    explicit PairView(PairViewModel *model, QWidget *parent = nullptr);
    ~PairView() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void render();
    void runPair();

    QPointer<PairViewModel> m_model;
    QTabBar *m_tabs;
    // Show tab.
    QLabel *m_code;
    QLabel *m_typeThis;
    QLabel *m_showMessage;
    QLabel *m_status;
    QPushButton *m_showButton;
    // Enter tab.
    QLabel *m_enterHelp;
    QLineEdit *m_field;
    QLabel *m_enterMessage;
    QPushButton *m_enterButton;
    bool m_opened = false;
    bool m_refocusField = false;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
