/*
 * Builds the clipboard image window: a stacked layout switches between a "no image" label and a
 * page holding the canvas, the tool buttons, the colour swatches, a hint and the Undo, Clear and
 * Copy buttons. The widgets only forward input to ClipboardImageViewModel and read its state back
 * in refresh, which runs on each changed signal. Every handler checks the model pointer before
 * using it. ClipboardCanvas turns mouse drags into fractions of the shown picture for the model's
 * draw and endStroke calls, and it paints the picture and strokes with ClipboardDrawing::paint,
 * the same routine that draws the copied picture.
 */
#include "clipboard/ClipboardImageView.h"

#include "clipboard/ClipboardImageViewModel.h"
#include "clipboard/ClipboardText.h"
#include "shell/Theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvandrum {

// The picture scaled to fit, with the strokes over it; turns drags into the model's draw calls.
class ClipboardCanvas final : public QWidget
{
public:
    explicit ClipboardCanvas(QPointer<ClipboardImageViewModel> model, QWidget *parent)
        : QWidget(parent)
        , m_model(std::move(model))
    {
        // Expanding, so the canvas takes the room that its stretch factor of 1 in the column gives
        // it.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A minimum of 1x1 lets the layout shrink the canvas freely; pictureRect fits the picture
        // into whatever size remains.
        setMinimumSize(1, 1);
    }

    // Where the picture is shown: scaled up or down to fit, aspect kept, centred.
    QRect pictureRect() const
    {
        // With no model or a null image the rect is empty: paintEvent then draws nothing and
        // presses are ignored.
        if (!m_model || m_model->image().isNull())
            return {};
        QSize size = m_model->image().size();
        // For example, a 2000x1000 picture in a 500x400 canvas scales to 500x250 and is placed at
        // (0, 75).
        size.scale(this->size(), Qt::KeepAspectRatio);
        return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QRect rect = pictureRect();
        if (rect.isEmpty())
            return;
        // A full-size screenshot scaled smoothly at every repaint would stall each mouse move of a
        // drag: the scaled picture is kept until the picture or the size changes.
        const QImage &image = m_model->image();
        // The cached pixmap is keyed on the shown size and the image's cache key, so a new picture
        // or a resize makes it again.
        if (m_scaled.size() != rect.size() || m_scaledFrom != image.cacheKey()) {
            // The size already keeps the aspect ratio from pictureRect, so IgnoreAspectRatio only
            // makes the scaled image fill the rect exactly.
            m_scaled = QPixmap::fromImage(image.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_scaledFrom = image.cacheKey();
        }
        QPainter painter(this);
        painter.drawPixmap(rect.topLeft(), m_scaled);
        // Moving the origin to the picture's corner and passing the shown size makes the strokes'
        // fractions land on the shown picture.
        painter.translate(rect.topLeft());
        ClipboardDrawing::paint(painter, QSizeF(rect.size()), m_model->strokes());
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // A press in the margins around the shown picture starts nothing.
        if (event->button() != Qt::LeftButton || !pictureRect().contains(event->position().toPoint()))
            return;
        m_pressedAt = event->position();
        m_pressed = true;
        // Each press resets the drag, so a click without movement never reaches the model.
        m_dragging = false;
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressed || !m_model)
            return;
        // Moves closer to the press than dragThreshold are ignored. Once dragging, every move
        // draws, even outside the picture, so the fractions can fall outside 0 to 1.
        if (!m_dragging && QLineF(m_pressedAt, event->position()).length() < ClipboardText::dragThreshold)
            return;
        m_dragging = true;
        const QRect rect = pictureRect();
        // Guards the divisions by the rect's size below.
        if (rect.width() <= 0 || rect.height() <= 0)
            return;
        const auto relative = [&rect](QPointF p) {
            return QPointF((p.x() - rect.x()) / rect.width(), (p.y() - rect.y()) / rect.height());
        };
        // The pen is penWidth points on screen, as the picture is shown; stored as a share of the
        // picture's width, it keeps that look at any shown size and scales with the full-size copy.
        const double width = Theme::penWidth * Theme::pixelsPerPoint() / rect.width();
        // The stroke begins where the button went down, not where the drag was recognised.
        if (!m_model->isStroking())
            m_model->draw(relative(m_pressedAt), width);
        m_model->draw(relative(event->position()), width);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !m_pressed)
            return;
        m_pressed = false;
        // Only a real drag ends a stroke; the exchange clears the flag in the same step.
        if (std::exchange(m_dragging, false) && m_model)
            m_model->endStroke();
    }

private:
    QPointer<ClipboardImageViewModel> m_model;
    QPixmap m_scaled;
    // The cache key of the image m_scaled was made from; 0 before the first paint.
    qint64 m_scaledFrom = 0;
    // The press position in widget coordinates, kept so the stroke can begin there.
    QPointF m_pressedAt;
    bool m_pressed = false;
    bool m_dragging = false;
};

namespace {

// A round colour swatch with a ring while its colour is chosen.
class Swatch final : public QAbstractButton
{
public:
    // Checkable so it can show the ring; refresh sets every swatch's check from the model's
    // colour.
    Swatch(ClipboardColor color, QWidget *parent)
        : QAbstractButton(parent)
        , m_color(color)
    {
        setCheckable(true);
        // 20 points square: the face spans 3 to 17, which leaves room for the ring at the edge.
        setFixedSize(Theme::pixels(20), Theme::pixels(20));
        setCursor(Qt::PointingHandCursor);
        setToolTip(ClipboardColors::rawValue(color));
        setAccessibleName(ClipboardColors::rawValue(color));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const double point = Theme::pixelsPerPoint();
        const QRectF face(3 * point, 3 * point, 14 * point, 14 * point);
        painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 1));
        painter.setBrush(ClipboardColors::color(m_color));
        // Inset by half a pixel so the 1-pixel outline stays inside the face.
        painter.drawEllipse(face.adjusted(0.5, 0.5, -0.5, -0.5));
        if (isChecked()) {
            painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
            painter.setBrush(Qt::NoBrush);
            // Inset by 1 so the 2-pixel ring is not clipped at the widget's edge.
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    ClipboardColor m_color;
};

} // namespace

ClipboardImageView::ClipboardImageView(ClipboardImageViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setFont(Theme::bodyFont());
    auto *outer = new QVBoxLayout(this);
    const int padding = Theme::pixels(Theme::padding);
    outer->setContentsMargins(padding, padding, padding, padding);
    auto *stackHolder = new QWidget(this);
    // Index 0 is the no-image label and index 1 the content page, added in that order; refresh
    // relies on these indices.
    m_stack = new QStackedLayout(stackHolder);
    outer->addWidget(stackHolder);

    auto *noImage = new QLabel(ClipboardText::noImage(), stackHolder);
    noImage->setAlignment(Qt::AlignCenter);
    noImage->setForegroundRole(QPalette::PlaceholderText);
    m_stack->addWidget(noImage);

    auto *content = new QWidget(stackHolder);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::pixels(10));
    m_canvas = new ClipboardCanvas(m_model, content);
    column->addWidget(m_canvas, 1);

    auto *toolRow = new QHBoxLayout;
    m_tools = new QButtonGroup(this);
    m_tools->setExclusive(true);
    auto *toolBox = new QHBoxLayout;
    toolBox->setSpacing(0);
    for (const ClipboardTool tool : ClipboardTools::allCases) {
        auto *button = new QPushButton(ClipboardTools::rawValue(tool), content);
        button->setCheckable(true);
        button->setAccessibleDescription(ClipboardText::tool());
        // The button's id is the tool's enum value, so idClicked and refresh map straight between
        // buttons and tools.
        m_tools->addButton(button, int(tool));
        toolBox->addWidget(button);
    }
    toolRow->addLayout(toolBox);
    toolRow->addStretch(1);
    for (const ClipboardColor color : ClipboardColors::allCases) {
        auto *swatch = new Swatch(color, content);
        // Each swatch captures its own colour. m_swatches is filled in the order of allCases,
        // which refresh indexes in step.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] {
            if (m_model)
                m_model->setColor(color);
        });
        m_swatches.append(swatch);
        toolRow->addWidget(swatch);
    }
    column->addLayout(toolRow);

    auto *buttonRow = new QHBoxLayout;
    m_hint = new QLabel(content);
    m_hint->setFont(Theme::captionFont());
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    // A failed Copy is told in the fail colour.
    QPalette failing = m_hint->palette();
    failing.setColor(QPalette::WindowText, Theme::failColor());
    m_hint->setPalette(failing);
    buttonRow->addWidget(m_hint);
    buttonRow->addStretch(1);
    m_undo = new QPushButton(ClipboardText::undo(), content);
    m_undo->setShortcut(QKeySequence::Undo);
    m_clear = new QPushButton(ClipboardText::clear(), content);
    m_copy = new QPushButton(ClipboardText::copy(), content);
    m_copy->setShortcut(QKeySequence::Copy);
    for (QPushButton *button : {m_undo, m_clear, m_copy}) {
        // Neither default nor auto-default, so pressing Enter triggers none of Undo, Clear or
        // Copy.
        button->setAutoDefault(false);
        button->setDefault(false);
        buttonRow->addWidget(button);
    }
    column->addLayout(buttonRow);
    m_stack->addWidget(content);

    connect(m_tools, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_model)
            m_model->setTool(ClipboardTool(id));
    });
    connect(m_undo, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->undo();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->clearDrawing();
    });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->copyDrawing();
    });
    // Without a model nothing is connected, and refresh shows the no-image page.
    if (m_model)
        connect(m_model, &ClipboardImageViewModel::changed, this, &ClipboardImageView::refresh);
    // Sets the initial page, checks and enabled states before the first changed signal arrives.
    refresh();

    // The window's sizes are in points; the smallest is larger where the rows need more.
    const auto inPixels = [](QSize points) { return QSize(Theme::pixels(points.width()), Theme::pixels(points.height())); };
    // Polishing applies the style and fonts first, so totalMinimumSize measures the rows as they
    // will be shown.
    ensurePolished();
    // For example, if the minimum in points comes to 400x300 pixels but the rows need 450 pixels
    // of width, the minimum becomes 450x300.
    setMinimumSize(inPixels(ClipboardText::minimumSize).expandedTo(outer->totalMinimumSize()));
    resize(inPixels(ClipboardText::defaultSize).expandedTo(minimumSize()));
}

QWidget *ClipboardImageView::canvas() const
{
    return m_canvas;
}

QRect ClipboardImageView::pictureRect() const
{
    // The same geometry the canvas uses to map the mouse and to paint.
    return m_canvas->pictureRect();
}

void ClipboardImageView::refresh()
{
    const bool hasImage = m_model && !m_model->image().isNull();
    m_stack->setCurrentIndex(hasImage ? 1 : 0);
    if (!m_model)
        return;
    // Looked up by the tool's enum value as its id; if there is no such button, the checks stay as
    // they are.
    if (QAbstractButton *button = m_tools->button(int(m_model->tool())))
        button->setChecked(true);
    for (int i = 0; i < m_swatches.size(); ++i)
        m_swatches[i]->setChecked(ClipboardColors::allCases[i] == m_model->color());
    const bool failed = m_model->copyFailed();
    m_hint->setText(failed ? ClipboardText::copyFailed()
                           : m_model->copied() ? ClipboardText::copied() : ClipboardText::hint());
    m_hint->setForegroundRole(failed ? QPalette::WindowText : QPalette::PlaceholderText);
    // All three need strokes to act on, and they stay disabled while a copy is under way.
    const bool canEdit = m_model->hasStrokes() && !m_model->isCopying();
    for (QPushButton *button : {m_undo, m_clear, m_copy})
        button->setEnabled(canEdit);
    // The strokes may have changed; the cached scaled pixmap is reused unless the image or the
    // size changed.
    m_canvas->update();
}

} // namespace kelvandrum
