/*
 * Builds the permissions window: an intro, one row per entry of AppPermission::allCases, a footer
 * and a Continue button. Each row has a coloured dot, a name, a reason and a hint. The rows are
 * made once and recorded in m_rows. render runs at construction and on every model change; it only
 * recolours dots, hides the hints of allowed rows and swaps the footer text. Continue, Return and
 * Enter all call onClose.
 */
#include "permissions/PermissionView.h"

#include "permissions/PermissionText.h"
#include "permissions/PermissionViewModel.h"
#include "shell/Theme.h"
#include "shell/WindowFit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvandrum {

namespace {

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A 10 x 10 point circle in the row's colour, 4 points down so it lines up with the first text line.
class StatusDot final : public QWidget
{
public:
    // The fixed height of 14 points leaves room for the 4-point drop plus the 10-point circle.
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(Theme::pixels(10), Theme::pixels(14)); }
    void setAllowed(bool allowed)
    {
        m_allowed = allowed;
        // The accessible name carries the status, because the dot itself shows it only by colour.
        setAccessibleName(PermissionText::statusLabel(allowed ? PermissionStatus::allowed : PermissionStatus::missing));
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_allowed ? Theme::okColor() : Theme::failColor());
        // Scales points to device pixels here as well, so the drawn circle matches the widget's
        // fixed size.
        const double side = 10 * Theme::pixelsPerPoint();
        painter.drawEllipse(QRectF(0, 4 * Theme::pixelsPerPoint(), side, side));
    }

private:
    bool m_allowed = false;
};

} // namespace

PermissionView::PermissionView(PermissionViewModel *model, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_model(model), m_onClose(std::move(onClose))
{
    setFont(Theme::bodyFont());
    auto *layout = new QVBoxLayout(this);
    const int padding = Theme::pixels(Theme::padding);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(Theme::pixels(12));
    layout->addWidget(wrapped(PermissionText::intro(), this));

    // Read once from the view's palette and shared by every reason line and by the footer.
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    for (const AppPermission permission : AppPermissions::allCases) {
        auto *row = new QWidget(this);
        row->setMinimumHeight(Theme::pixels(34));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Theme::pixels(10));
        auto *dot = new StatusDot(row);
        line->addWidget(dot, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(Theme::pixels(2));
        texts->addWidget(wrapped(PermissionText::name(permission), row));
        QLabel *why = wrapped(PermissionText::why(permission), row);
        why->setFont(Theme::captionFont());
        setColor(why, secondary);
        texts->addWidget(why);
        // What the missing permission needs, under its reason: beside it, in a narrow column, a
        // tool's name would break in two.
        QLabel *hint = wrapped(PermissionText::hint(permission), row);
        hint->setFont(Theme::captionFont());
        texts->addWidget(hint);
        line->addLayout(texts, 1);
        layout->addWidget(row);
        // The dot and hint are kept so render can update just these two per row without rebuilding
        // it.
        m_rows.append({permission, dot, hint});
    }

    m_footer = wrapped(QString(), this);
    m_footer->setFont(Theme::captionFont());
    setColor(m_footer, secondary);
    layout->addWidget(m_footer);
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_done = new QPushButton(PermissionText::done(), this);
    // Return and Enter are also routed to this button by keyPressEvent.
    m_done->setDefault(true);
    bottom->addWidget(m_done);
    layout->addLayout(bottom);

    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    if (m_model)
        connect(m_model, &PermissionViewModel::changed, this, [this] { render(); });
    render();
}

PermissionView::~PermissionView() = default;

void PermissionView::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter that reach the view click Continue whatever its state.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_done->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PermissionView::render()
{
    if (!m_model)
        return;
    for (const Row &row : m_rows) {
        // A permission missing from the model's rows stays red; if it appears more than once, the
        // last entry wins.
        bool allowed = false;
        for (const PermissionRow &state : m_model->rows()) {
            if (state.permission == row.permission)
                allowed = state.status == PermissionStatus::allowed;
        }
        static_cast<StatusDot *>(row.dot)->setAllowed(allowed);
        // The hint shows only while the permission is missing, since it says what would turn the
        // row on.
        row.hint->setVisible(!allowed);
    }
    // The footer reads "All set" only when the model reports every permission allowed; otherwise
    // it says fixed rows turn green soon.
    m_footer->setText(m_model->allAllowed() ? PermissionText::allSet() : PermissionText::stillRed());
    fitToText(this, Theme::windowWidth, height);
}

} // namespace kelvandrum
