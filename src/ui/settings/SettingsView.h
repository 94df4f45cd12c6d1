#pragma once

#include "base/Shortcut.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace kelvandrum {

class SettingsViewModel;
class ShortcutBox;
class ShortcutKeyCatcher;

// The settings window's content: the Shortcuts and Get text tabs, the error line, Cancel and Save.
// Shows one model and forwards input to it; Return presses the focused button, Save while no other
// button has the focus, and Escape Cancel, except while a shortcut box records (its key catcher takes every key then) and while the model list is open (the
// key closes the list only).
class SettingsView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int height = 320;

    // `model` becomes the view's child. `onClose` closes the window.
    SettingsView(SettingsViewModel *model, std::function<void()> onClose, QWidget *parent = nullptr);
    ~SettingsView() override;

    SettingsViewModel *model() const { return m_model; }
    // For the tests, found as a person finds them.
    QPushButton *shortcutBox(ShortcutAction action) const;
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLineEdit *keyField() const { return m_keyField; }
    QComboBox *modelPicker() const { return m_modelPicker; }
    QLabel *errorLabel() const { return m_error; }

protected:
    // The window going away (closed or hidden by the app, not minimised) ends any recording and
    // leaves a Save under way nothing more to store.
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Box {
        ShortcutBox *button = nullptr;
        QPushButton *clear = nullptr;
        ShortcutKeyCatcher *catcher = nullptr;
    };

    QWidget *makeShortcutsTab();
    QWidget *makeGetTextTab();
    QWidget *makeBox(ShortcutAction action, QWidget *parent);
    void refresh();
    void save();
    void cancel();
    // The focused button when it is one of ours other than Save.
    QAbstractButton *focusedOtherButton() const;

    // Keeps Save the default while no other button has the focus; undone before the children go.
    QMetaObject::Connection m_focusWatch;
    QPointer<SettingsViewModel> m_model;
    std::function<void()> m_onClose;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    Box m_boxes[2];
    QLineEdit *m_keyField = nullptr;
    QLabel *m_keyCaption = nullptr;
    QComboBox *m_modelPicker = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace kelvandrum
