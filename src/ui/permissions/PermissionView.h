#pragma once

#include "base/AppPermissions.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kelvandrum {

class PermissionViewModel;

// The permissions window's content: the introduction, one row per permission (a green or red dot,
// its name and reason and, while it is missing, what it needs), the footer and "Continue", the
// default button, which closes the window.
class PermissionView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int height = 330;

    // The view does not own the model; the window that holds both does.
    PermissionView(PermissionViewModel *model, std::function<void()> onClose, QWidget *parent = nullptr);
    ~PermissionView() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Row {
        AppPermission permission;
        QWidget *dot;
        QLabel *hint;
    };
    void render();

    QPointer<PermissionViewModel> m_model;
    std::function<void()> m_onClose;
    QList<Row> m_rows;
    QLabel *m_footer;
    QPushButton *m_done;
};

} // namespace kelvandrum
