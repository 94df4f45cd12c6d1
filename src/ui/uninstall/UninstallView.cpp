/*
 * Builds the uninstall window from two pages in a stacked layout and keeps them in step with the
 * model. The confirm page is built once in the constructor; the done page is built once, later,
 * the first time follow() sees the model done. Every `changed` signal runs follow(), which
 * retitles the window and, while not done, resyncs the check box, the buttons and the note.
 * Clicks, keys and the close button only call the model, whose state then decides what changes on
 * screen.
 */
#include "uninstall/UninstallView.h"

#include "shell/Theme.h"
#include "shell/WindowFit.h"
#include "uninstall/UninstallText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kelvandrum {

namespace {

// Plain text, so report and path strings never render as markup, and word-wrapped, so long lines
// grow in height rather than in width.
QLabel *text(const QString &content, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::bodyFont());
    return label;
}

// The secondary look: the caption font in the palette's placeholder colour.
QLabel *caption(const QString &content, QWidget *parent)
{
    QLabel *label = text(content, parent);
    label->setFont(Theme::captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Sets the text colour on the widget's palette; labels inside a container take it on through Qt's
// palette propagation, which is how row() colours both of its labels at once.
void paint(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A mark, then the text wrapping beside it, both on the first line's baseline.
QWidget *row(const QString &mark, const QString &content, QWidget *parent, const QColor *color = nullptr)
{
    auto *line = new QWidget(parent);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::pixels(6));
    QLabel *markLabel = text(mark, line);
    // The mark keeps its natural width so that only the text beside it wraps.
    markLabel->setWordWrap(false);
    QLabel *textLabel = text(content, line);
    // The objectName lets the text label be found apart from its mark.
    textLabel->setObjectName(QStringLiteral("rowText"));
    layout->addWidget(markLabel, 0, Qt::AlignTop);
    // No alignment for the text: an aligned item loses its height-for-width and is cut.
    layout->addWidget(textLabel, 1);
    // Colouring the row widget colours both labels; done rows that colour only the mark use
    // paint() on that label instead.
    if (color)
        paint(line, *color);
    return line;
}

QHBoxLayout *buttonRow()
{
    auto *buttons = new QHBoxLayout;
    // The leading stretch pushes every button added after it to the right edge.
    buttons->addStretch(1);
    return buttons;
}

} // namespace

UninstallView::UninstallView(UninstallViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The view then owns the model and deletes it with itself; a model that already has a parent
    // stays with that parent.
    if (!model->parent())
        model->setParent(this);
    setFont(Theme::bodyFont());
    // The confirm page is added first, so it is the current page until follow() switches to the
    // done page.
    m_pages = new QStackedLayout(this);
    QWidget *confirm = makeConfirmContent();
    m_pages->addWidget(confirm);
    // The fixed size, unless the fonts here need more height for the confirm texts: a text cut
    // off is worse than a taller window. The done content scrolls instead.
    fitToText(this, Theme::windowWidth, windowHeight);
    // From here on, every change of state or of the screenshots choice reaches the widgets through
    // follow().
    connect(model, &UninstallViewModel::changed, this, &UninstallView::follow);
    // The first sync, so the controls show the model's state and choice before any signal has
    // come.
    follow();
}

UninstallView *UninstallView::create(UninstallViewModel::Run run, std::function<void()> quit)
{
    // The model's cancel callback has to exist before the view it closes does, so it reads the
    // view through this shared cell, filled in below. The QPointer is null once the view is
    // deleted, and a cancel after that closes nothing.
    auto closer = std::make_shared<QPointer<UninstallView>>();
    auto *model = new UninstallViewModel(std::move(run), [closer] {
        if (*closer)
            (*closer)->close();
    }, std::move(quit));
    // A new view has no parent, so it takes the model as its child.
    auto *view = new UninstallView(model);
    *closer = view;
    return view;
}

QWidget *UninstallView::makeConfirmContent()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    const int inset = Theme::pixels(Theme::padding);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(Theme::pixels(12));
    layout->addWidget(text(UninstallText::intro(), page));

    auto *bullets = new QVBoxLayout;
    bullets->setSpacing(Theme::pixels(4));
    // One "•" row for each bullet text, in the order bullets() gives.
    for (const QString &bullet : UninstallText::bullets())
        bullets->addWidget(row(QStringLiteral("•"), bullet, page));
    layout->addLayout(bullets);

    // The box's label is a stack of two wrapping texts, which a check box cannot hold: the box
    // stands beside them, and a click on them toggles it as a click on its label would.
    auto *choice = new QHBoxLayout;
    choice->setSpacing(Theme::pixels(6));
    // The box carries no text of its own; its accessible name stands in for the label beside it.
    m_alsoScreenshots = new QCheckBox(page);
    m_alsoScreenshots->setObjectName(QStringLiteral("alsoScreenshots"));
    m_alsoScreenshots->setAccessibleName(UninstallText::alsoScreenshots());
    // Only writes the choice into the model; follow() writes it back to the box with signals
    // blocked, so the two never loop.
    connect(m_alsoScreenshots, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setAlsoScreenshots(on);
    });
    choice->addWidget(m_alsoScreenshots, 0, Qt::AlignTop);
    auto *label = new QVBoxLayout;
    label->setSpacing(Theme::pixels(2));
    m_boxLabel = text(UninstallText::alsoScreenshots(), page);
    m_boxLabel->setObjectName(QStringLiteral("alsoScreenshotsLabel"));
    // Both the label and the caption are filtered so a left click on either toggles the box, as
    // eventFilter shows.
    m_boxLabel->installEventFilter(this);
    label->addWidget(m_boxLabel);
    m_boxCaption = caption(UninstallText::screenshotsCaption(), page);
    m_boxCaption->installEventFilter(this);
    label->addWidget(m_boxCaption);
    choice->addLayout(label, 1);
    layout->addLayout(choice);

    // The same label serves two texts: the paired-computer note while confirming, and the working
    // line once the uninstall starts (see follow()).
    m_note = caption(UninstallText::pairedMacStays(), page);
    m_note->setObjectName(QStringLiteral("note"));
    layout->addWidget(m_note);
    layout->addStretch(1);

    QHBoxLayout *buttons = buttonRow();
    m_cancel = new QPushButton(UninstallText::cancel(), page);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is the default, matching keyPressEvent, where Return cancels while confirming.
    m_cancel->setDefault(true);
    m_uninstall = new QPushButton(UninstallText::uninstall(), page);
    m_uninstall->setObjectName(QStringLiteral("uninstall"));
    // Without auto-default, Return with focus on Uninstall is not taken as a click: it reaches
    // keyPressEvent and cancels. Only a real click starts the uninstall.
    m_uninstall->setAutoDefault(false);
    // Each handler checks the model first, because the QPointer goes null if the model is deleted
    // before the view.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->cancelTapped();
    });
    connect(m_uninstall, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->uninstall();
    });
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_uninstall);
    layout->addLayout(buttons);
    return page;
}

QWidget *UninstallView::makeDoneContent()
{
    // Built only once the model is done, since every text on it comes from the report.
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("done"));
    auto *layout = new QVBoxLayout(page);
    const int inset = Theme::pixels(Theme::padding);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(Theme::pixels(12));

    // The "Removed" line always shows, because removedText() always lists the settings.
    QWidget *removed = row(QStringLiteral("✓"), m_model->removedText(), page);
    removed->setObjectName(QStringLiteral("removed"));
    // Only the check mark is green.
    paint(removed->findChildren<QLabel *>().first(), Theme::okColor());
    layout->addWidget(removed);
    // Steps with nothing to do here: neither done nor failed, in the secondary colour.
    if (const std::optional<QString> notNeeded = m_model->notNeededText()) {
        QWidget *line = row(QStringLiteral("–"), *notNeeded, page);
        line->setObjectName(QStringLiteral("notNeeded"));
        // Both the dash and its text take the secondary colour, unlike the removed row, where only
        // the mark is coloured.
        for (QLabel *label : line->findChildren<QLabel *>())
            label->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(line);
    }
    layout->addWidget(text(UninstallText::leftForYou(), page));

    // Only the lines left for the user and the kept note scroll; the removed and not-needed rows
    // and the heading stay fixed above them.
    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("left"));
    // The inner widget follows the viewport's width, and with no horizontal bar the labels wrap to
    // it rather than scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar only when the lines are more than the window holds.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *inside = new QWidget(scroll);
    auto *insideLayout = new QVBoxLayout(inside);
    insideLayout->setContentsMargins(0, 0, 0, 0);
    insideLayout->setSpacing(Theme::pixels(12));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(Theme::pixels(4));
    // Failures come after the normal lines in this list, so the red rows are at its end.
    const QList<UninstallLeftLine> left = m_model->leftLines();
    for (int i = 0; i < left.size(); ++i) {
        const bool failed = left[i].kind == UninstallLeftLine::Kind::fail;
        // A failed step shows a cross, and both the cross and its text take the fail colour.
        QWidget *line = failed ? row(QStringLiteral("✕"), left[i].text, inside, &Theme::failColor())
                               : row(QStringLiteral("•"), left[i].text, inside);
        // Numbered names such as "leftLine0" and "leftLine1" follow the list's order.
        line->setObjectName(QStringLiteral("leftLine%1").arg(i));
        lines->addWidget(line);
    }
    insideLayout->addLayout(lines);
    // Only when the report says the screenshots were kept.
    if (const std::optional<QString> kept = m_model->keptText()) {
        QLabel *keptLabel = text(*kept, inside);
        keptLabel->setObjectName(QStringLiteral("kept"));
        insideLayout->addWidget(keptLabel);
    }
    // The stretch holds the lines at the top when they are fewer than the viewport's height.
    insideLayout->addStretch(1);
    scroll->setWidget(inside);
    layout->addWidget(scroll, 1);

    QHBoxLayout *buttons = buttonRow();
    auto *quit = new QPushButton(UninstallText::quit(), page);
    quit->setObjectName(QStringLiteral("quit"));
    // Quit is the only button here; Return and the close button both lead to quitTapped() as well.
    quit->setDefault(true);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->quitTapped();
    });
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    return page;
}

void UninstallView::follow()
{
    // Without a model there is nothing to show, and the controls stay as they are.
    if (!m_model)
        return;
    // The title changes once, when the model turns done.
    setWindowTitle(m_model->windowTitle());
    if (m_model->isDone()) {
        // The m_done guard builds the done page once, however often `changed` fires after that.
        if (!m_done) {
            m_done = makeDoneContent();
            m_pages->addWidget(m_done);
            m_pages->setCurrentWidget(m_done);
            // Focus moves to Quit, away from the confirm page, which is now hidden.
            m_done->findChild<QPushButton *>(QStringLiteral("quit"))->setFocus();
        }
        // Once done, the confirm page's controls are no longer touched.
        return;
    }
    const bool working = m_model->isWorking();
    {
        // Blocking toggled keeps setChecked from calling setAlsoScreenshots again.
        const QSignalBlocker quiet(m_alsoScreenshots);
        m_alsoScreenshots->setChecked(m_model->alsoScreenshots());
    }
    // While the uninstall runs, every control on the confirm page is disabled, and the event
    // filter also stops label clicks.
    m_alsoScreenshots->setEnabled(!working);
    m_cancel->setEnabled(!working);
    m_uninstall->setEnabled(!working);
    // While working, the note shows the working line in body font and the normal text colour, and
    // it reverts when not working.
    m_note->setText(working ? UninstallText::working() : UninstallText::pairedMacStays());
    m_note->setFont(working ? Theme::bodyFont() : Theme::captionFont());
    m_note->setForegroundRole(working ? QPalette::WindowText : QPalette::PlaceholderText);
    // The uninstall blocks this thread as soon as the event loop turns: show "working" first.
    if (working && isVisible())
        repaint();
}

bool UninstallView::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release on the label or caption, and only while the box is enabled, so
    // nothing toggles while working.
    if ((watched == m_boxLabel || watched == m_boxCaption) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && m_alsoScreenshots->isEnabled()) {
        // click() toggles the box and emits toggled, the same path as a click on the box itself.
        m_alsoScreenshots->click();
        // The event is consumed, so the label does nothing else with it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void UninstallView::keyPressEvent(QKeyEvent *event)
{
    // Without a model, keys go to the base class.
    if (!m_model)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Escape:
        // The model ignores this outside the confirm state.
        m_model->cancelTapped();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button: Cancel while confirming, Quit once done.
        if (m_model->isConfirming())
            m_model->cancelTapped();
        else if (m_model->isDone())
            m_model->quitTapped();
        // Return is consumed in every state, so while working it does nothing at all.
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void UninstallView::closeEvent(QCloseEvent *event)
{
    // The window closes only while confirming (for example, through the cancel callback's
    // close()), or when there is no model.
    if (!m_model || m_model->isConfirming()) {
        event->accept();
        return;
    }
    // While working, the close is refused and nothing else happens.
    event->ignore();
    // Once done, the close button acts as Quit, and the window itself stays open.
    if (m_model->isDone())
        m_model->quitTapped();
}

} // namespace kelvandrum
