#pragma once

#include "link/TaskKeeper.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;

namespace kelvandrum {

class HistoryListModel;
class HistoryPreview;
class HistoryViewModel;

// The screenshot history window's content: the list of kept screenshots (220 wide) beside the
// preview of the picked one, the status line and the buttons. It shows what the model holds and
// forwards input: a click picks, a double-click or Return or Ctrl+C copies, Delete trashes.
class HistoryView final : public QWidget
{
    Q_OBJECT
public:
    // The view does not own the model; the window that holds both does.
    explicit HistoryView(HistoryViewModel *model, QWidget *parent = nullptr);
    ~HistoryView() override;

    QListView *list() const { return m_list; }
    QPushButton *revealButton() const { return m_reveal; }
    QLabel *statusLine() const { return m_status; }

private:
    void render();
    void copy();
    void remove();

    QPointer<HistoryViewModel> m_model;
    HistoryListModel *m_rows;
    QLabel *m_empty;
    QWidget *m_content;
    QListView *m_list;
    HistoryPreview *m_preview;
    QLabel *m_status;
    QWidget *m_buttons;
    QPushButton *m_delete;
    QPushButton *m_reveal;
    QPushButton *m_copy;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
