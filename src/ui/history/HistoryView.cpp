/*
 * Builds the history window's widgets and keeps them in step with HistoryViewModel.
 * HistoryListModel exposes the model's entries to the QListView, HistoryRowDelegate paints each
 * row from the model's thumbnails and texts, and HistoryPreview draws the picked picture.
 * HistoryView forwards clicks, keys and buttons to the model. On each changed signal, render
 * resets the rows only if the list differs from the shown snapshot, then syncs the selection, the
 * status line and the preview. The view holds the model through a QPointer and returns early once
 * it is gone.
 */
#include "history/HistoryView.h"

#include "history/HistoryText.h"
#include "history/HistoryViewModel.h"
#include "shell/Theme.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvandrum {

namespace {

// The thumbnail's frame and the list's width, in points.
constexpr double thumbWidth = 56;
constexpr double thumbHeight = 48;
constexpr double listWidth = 220;

// Converts the point frame to pixels through Theme::pixels; the row height, the size hint and the
// paint frame all use it.
QSize thumbSize()
{
    return {Theme::pixels(thumbWidth), Theme::pixels(thumbHeight)};
}

// A row holds its thumbnail and its two text lines, whichever is taller.
int rowHeight()
{
    // Roughly follows paint's stacking: a margin, the body line, a gap, then the caption line.
    // With a body height of 16, a caption of 13 and a thumbnail 48 pixels high, texts is 36, so
    // the row is 48 + 4 = 52.
    const int texts = 4 + QFontMetrics(Theme::bodyFont()).height() + 3 + QFontMetrics(Theme::captionFont()).height();
    return std::max(thumbSize().height(), texts) + 4;
}

QColor secondary(const QWidget *widget)
{
    // The muted colour for the empty note, the normal status, the size line and the thumbnail
    // placeholder.
    return widget->palette().color(QPalette::PlaceholderText);
}

void setColor(QLabel *label, const QColor &color)
{
    // Changes only WindowText on a copy of the label's palette, so its other roles stay as they
    // were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The rows as a list model for QListView: one row per entry of the view model, no state of its own
// beyond the index of each URL.
class HistoryListModel final : public QAbstractListModel
{
public:
    explicit HistoryListModel(HistoryViewModel *model, QObject *parent) : QAbstractListModel(parent), m_model(model) {}

    int rowCount(const QModelIndex &parent) const override
    {
        // A flat list has no child rows, and a destroyed model shows as an empty list.
        return parent.isValid() || !m_model ? 0 : int(m_model->entries().size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!m_model || !index.isValid() || index.row() >= m_model->entries().size())
            return {};
        const HistoryEntry &entry = m_model->entries()[index.row()];
        // Display and accessibility both get time and size joined, e.g. "Today 14:05, 1920 ×
        // 1080".
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
            return m_model->timeText(entry) + QStringLiteral(", ") + HistoryViewModel::sizeText(entry);
        return {};
    }
    // The list of the model changed: the rows are read afresh.
    void reset()
    {
        // m_rows and m_shown are rebuilt inside the reset bracket, so views re-read the rows only
        // once both match the new list.
        beginResetModel();
        m_rows.clear();
        const QList<HistoryEntry> &entries = m_model->entries();
        for (int i = 0; i < entries.size(); ++i)
            m_rows.insert(entries[i].url, i);
        m_shown = entries;
        endResetModel();
    }
    bool sameAsShown() const { return m_model && m_model->entries() == m_shown; }
    // Returns -1 for a URL not in the last reset, such as an empty pick or a thumbnail arriving
    // for a row already removed.
    int rowOf(const QUrl &url) const { return m_rows.value(url, -1); }

private:
    QPointer<HistoryViewModel> m_model;
    QHash<QUrl, int> m_rows;
    // The list as of the last reset; render compares it with the model's list to decide whether a
    // reset is needed.
    QList<HistoryEntry> m_shown;
};

namespace {

// Paints one row: the thumbnail (or its grey placeholder) in a 56 x 48 point frame, the time text
// and the size text. Asking for a thumbnail starts it in the background; only painted rows ask.
class HistoryRowDelegate final : public QStyledItemDelegate
{
public:
    HistoryRowDelegate(HistoryViewModel *model, QObject *parent) : QStyledItemDelegate(parent), m_model(model) {}

    // As wide as the thumbnail: a row takes the list's width, and its texts are cut to it with an
    // ellipsis, so the list never scrolls sideways.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {thumbSize().width() + 8, rowHeight()};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!m_model || index.row() >= m_model->entries().size())
            return;
        const HistoryEntry entry = m_model->entries()[index.row()];
        QStyleOptionViewItem background = option;
        // The style draws the row background and selection highlight; the display text is cleared
        // so it isn't drawn under the painted texts.
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget *widget = option.widget;
        widget->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        painter->save();
        const QRect frame(QPoint(option.rect.left() + 4, option.rect.top() + 2), thumbSize());
        // Asking queues the thumbnail and returns a null image until thumbnailReady repaints this
        // row.
        const QImage thumb = m_model->thumbnail(entry);
        if (thumb.isNull()) {
            QColor grey = secondary(widget);
            // The placeholder is the muted colour at 20% opacity, in a frame rounded by 4.
            grey.setAlphaF(0.2f);
            QPainterPath path;
            path.addRoundedRect(QRectF(frame), 4, 4);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->fillPath(path, grey);
        } else {
            // The thumbnail keeps its shape and is centred in the frame; e.g. a 1080 × 1920
            // picture in a 56 × 48 frame becomes 27 × 48, leaving bars at the sides.
            const QSize fitted = thumb.size().scaled(frame.size(), Qt::KeepAspectRatio);
            QRect target(QPoint(), fitted);
            target.moveCenter(frame.center());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, thumb);
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // frame.right() is the frame's last pixel column, so the texts start 8 pixels past the
        // thumbnail and stop short of the row's right edge.
        const int left = frame.right() + 9;
        const QRect texts(left, option.rect.top() + 2, option.rect.right() - left - 4, rowHeight() - 4);
        painter->setFont(Theme::bodyFont());
        painter->setPen(text);
        const QFontMetrics body(Theme::bodyFont());
        const QRect timeRect(texts.left(), texts.top() + 4, texts.width(), body.height());
        // Both lines are elided to the text width, so a long text ends in an ellipsis instead of
        // wrapping or overflowing.
        painter->drawText(timeRect, Qt::AlignLeft | Qt::AlignVCenter, body.elidedText(m_model->timeText(entry), Qt::ElideRight, texts.width()));
        painter->setFont(Theme::captionFont());
        painter->setPen(selected ? text : secondary(widget));
        const QFontMetrics caption(Theme::captionFont());
        painter->drawText(QRect(texts.left(), timeRect.bottom() + 3, texts.width(), caption.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          caption.elidedText(HistoryViewModel::sizeText(entry), Qt::ElideRight, texts.width()));
        painter->restore();
    }

private:
    QPointer<HistoryViewModel> m_model;
};

} // namespace

// The picked screenshot, centred, scaled down to fit but never up.
class HistoryPreview final : public QWidget
{
public:
    explicit HistoryPreview(QWidget *parent) : QWidget(parent)
    {
        // The failure note covers the whole preview and is shown only while show() receives
        // failed.
        m_failed = new QLabel(HistoryText::readFailed(), this);
        m_failed->setWordWrap(true);
        m_failed->setAlignment(Qt::AlignCenter);
        m_failed->setTextFormat(Qt::PlainText);
        setColor(m_failed, Theme::failColor());
        m_failed->hide();
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    void show(const QImage &picture, bool failed)
    {
        m_picture = picture;
        m_failed->setVisible(failed);
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // The note sits in no layout, so it is resized by hand to cover the preview.
        m_failed->setGeometry(rect());
    }
    void paintEvent(QPaintEvent *) override
    {
        if (m_picture.isNull())
            return;
        // Never larger than the picture itself; a large one shrinks to fit, keeping its shape.
        const QSize fitted = m_picture.size().boundedTo(size()) == m_picture.size()
            ? m_picture.size()
            : m_picture.size().scaled(size(), Qt::KeepAspectRatio);
        // Empty only when the preview has no area. Sizing example: 1920 × 1080 in an 800 × 500
        // preview scales to 800 × 450, while 300 × 200 fits and stays 300 × 200.
        if (fitted.isEmpty())
            return;
        QRect target(QPoint(), fitted);
        target.moveCenter(rect().center());
        QPainter painter(this);
        if (fitted == m_picture.size()) {
            painter.drawImage(target.topLeft(), m_picture);
            return;
        }
        // Sampled per painted pixel: the cost follows the preview's size, not the screenshot's, so
        // a full-HD picture does not hold up the main thread.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_picture);
    }

private:
    QImage m_picture;
    QLabel *m_failed;
};

HistoryView::HistoryView(HistoryViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setFont(Theme::bodyFont());
    const auto inPixels = [](QSize points) { return QSize(Theme::pixels(points.width()), Theme::pixels(points.height())); };
    resize(inPixels(HistoryText::defaultSize()));

    auto *layout = new QVBoxLayout(this);
    const int padding = Theme::pixels(Theme::padding);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(Theme::pixels(12));

    // render shows this note only after the first listing, so it doesn't appear while the model is
    // still loading.
    m_empty = new QLabel(HistoryText::empty(), this);
    m_empty->setWordWrap(true);
    m_empty->setAlignment(Qt::AlignCenter);
    setColor(m_empty, secondary(this));
    layout->addWidget(m_empty, 1);

    m_content = new QWidget(this);
    auto *content = new QHBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(Theme::pixels(12));
    // The rows read the same model as the view. The list has a fixed width and no horizontal
    // scroll bar, and the preview takes the remaining width.
    m_rows = new HistoryListModel(model, this);
    m_list = new QListView(m_content);
    m_list->setFixedWidth(Theme::pixels(listWidth));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new HistoryRowDelegate(model, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::NoContextMenu);
    m_preview = new HistoryPreview(m_content);
    content->addWidget(m_list);
    content->addWidget(m_preview, 1);
    layout->addWidget(m_content, 1);

    m_status = new QLabel(this);
    m_status->setFont(Theme::captionFont());
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    m_buttons = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    m_delete = new QPushButton(HistoryText::remove(), m_buttons);
    m_reveal = new QPushButton(HistoryText::showInFinder(), m_buttons);
    m_copy = new QPushButton(HistoryText::copy(), m_buttons);
    m_copy->setDefault(true);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_reveal);
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    layout->addWidget(m_buttons);
    // The smallest size in points, or more where the layout needs more (a wider button row).
    setMinimumSize(inPixels(HistoryText::minimumSize()).expandedTo(layout->totalMinimumSize()));

    connect(m_delete, &QPushButton::clicked, this, [this] { remove(); });
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->showInFinder();
    });
    connect(m_copy, &QPushButton::clicked, this, [this] { copy(); });
    // Return, Enter and the platform's Copy keys all copy, wherever the focus is in the window.
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(QKeySequence::Copy)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] { copy(); });
    connect(new QShortcut(QKeySequence(Qt::Key_Delete), this), &QShortcut::activated, this, [this] { remove(); });

    // Moving the current row picks its entry. When render sets the current row itself, pick sees
    // the same URL and returns, so the two do not loop.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &index) {
        if (m_model && index.isValid() && index.row() < m_model->entries().size())
            m_model->pick(m_model->entries()[index.row()].url);
    });
    // A click on empty space clears the list's selection, while the model keeps its pick and Copy
    // and Delete act on it: the picked row stays highlighted.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Reselects the model's pick. If the pick is not among the rows, the list stays
        // unselected.
        if (m_list->selectionModel()->hasSelection() || !m_model)
            return;
        const int row = m_rows->rowOf(m_model->pickedURL());
        if (row >= 0)
            m_list->selectionModel()->setCurrentIndex(m_rows->index(row), QItemSelectionModel::ClearAndSelect);
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        if (!m_model || !index.isValid() || index.row() >= m_model->entries().size())
            return;
        // Picks first, so the copy acts on the double-clicked row.
        m_model->pick(m_model->entries()[index.row()].url);
        copy();
    });
    if (m_model) {
        connect(m_model, &HistoryViewModel::changed, this, [this] { render(); });
        // Repaints only the row whose thumbnail arrived; a URL no longer among the rows is
        // ignored.
        connect(m_model, &HistoryViewModel::thumbnailReady, this, [this](const QUrl &url) {
            const int row = m_rows->rowOf(url);
            if (row >= 0)
                m_list->update(m_rows->index(row));
        });
    }
    render();
}

HistoryView::~HistoryView() = default;

void HistoryView::copy()
{
    // The model's task is handed to m_tasks. The model returns at once when nothing is picked or a
    // Copy is still reading.
    if (m_model)
        m_tasks.keep(m_model->copy());
}

void HistoryView::remove()
{
    if (m_model)
        m_tasks.keep(m_model->remove());
}

void HistoryView::render()
{
    if (!m_model)
        return;
    const HistoryViewModel &model = *m_model;
    const bool empty = model.isEmpty();
    m_empty->setVisible(model.loaded() && empty);
    m_content->setVisible(!empty);
    m_status->setVisible(!empty);
    m_buttons->setEnabled(!empty);

    // The rows are reset only when the list itself changed, so a status or picture change keeps
    // the selection and the scroll position.
    if (!m_rows->sameAsShown())
        m_rows->reset();
    const int row = m_rows->rowOf(model.pickedURL());
    // Moves and scrolls the list only when the pick's row isn't already current and selected, so
    // repeated renders leave the scroll position alone.
    if (row >= 0 && (m_list->currentIndex().row() != row || !m_list->selectionModel()->isRowSelected(row))) {
        m_list->setCurrentIndex(m_rows->index(row));
        m_list->scrollTo(m_rows->index(row));
    }

    m_status->setText(model.statusText());
    switch (model.statusKind()) {
    case HistoryStatusKind::normal:
        setColor(m_status, secondary(this));
        break;
    case HistoryStatusKind::ok:
        setColor(m_status, Theme::okColor());
        break;
    case HistoryStatusKind::fail:
        setColor(m_status, Theme::failColor());
        break;
    }
    // While the picture is loading, or when nothing is picked, the preview gets a null picture and
    // draws nothing.
    m_preview->show(model.picture(), model.previewState() == HistoryViewModel::PreviewState::failed);
}

} // namespace kelvandrum
