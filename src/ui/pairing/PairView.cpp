/*
 * Builds the pairing window's widgets once, all in one vertical layout. After that, render only
 * changes their visibility, texts, colours and enabled state, each time the model emits changed.
 * Input goes straight to the model: the tab bar selects a tab, edits set the typed code, and each
 * button picks its operation from the model's current state. The model is held through a QPointer,
 * so every handler and render returns early once it is gone. The first showEvent calls the model's
 * open, and Return and Escape are mapped onto the same two buttons.
 */
#include "pairing/PairView.h"

#include "pairing/PairText.h"
#include "pairing/PairViewModel.h"
#include "pairing/PairingCode.h"
#include "shell/Theme.h"
#include "shell/WindowFit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <utility>

namespace kelvandrum {

namespace {

// A line that wraps and shows its text literally: the other computer's name is the peer's text.
QLabel *message(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // Expanding width with minimum height lets wrapped text use the full row and grow downward as
    // lines are added.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    return label;
}

void setColor(QLabel *label, const QColor &color)
{
    // Only WindowText changes, on a copy of the label's palette, so every other role keeps what it
    // had.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

PairView::PairView(PairViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setFont(Theme::bodyFont());

    auto *layout = new QVBoxLayout(this);
    const int padding = Theme::pixels(Theme::padding);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(Theme::pixels(16));

    // Index 0 is the show tab and index 1 the enter tab; the currentChanged handler and render
    // both depend on this order.
    m_tabs = new QTabBar(this);
    m_tabs->addTab(PairText::showTab());
    m_tabs->addTab(PairText::enterTab());
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    layout->addWidget(m_tabs);

    // Show tab: the code block, then the bottom row.
    auto *codeBlock = new QVBoxLayout;
    codeBlock->setSpacing(Theme::pixels(12));
    codeBlock->setContentsMargins(0, Theme::pixels(8), 0, 0);
    // render gives this label a single space when no code is shown, so the label is never set to
    // empty text.
    m_code = new QLabel(this);
    m_code->setTextFormat(Qt::PlainText);
    m_code->setFont(Theme::pairingCodeFont());
    m_code->setAlignment(Qt::AlignCenter);
    m_typeThis = new QLabel(PairText::typeThis(), this);
    m_typeThis->setWordWrap(true);
    codeBlock->addWidget(m_code);
    codeBlock->addWidget(m_typeThis);
    layout->addLayout(codeBlock);
    m_showMessage = message(this);
    layout->addWidget(m_showMessage);

    // Enter tab: help, field, message line.
    m_enterHelp = message(this);
    m_enterHelp->setText(PairText::enterHelp());
    layout->addWidget(m_enterHelp);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(PairText::placeholder());
    layout->addWidget(m_field);
    m_enterMessage = message(this);
    layout->addWidget(m_enterMessage);

    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    // This is the "Waiting…" line beside the Cancel button; render shows it only on the show tab
    // while starting or waiting.
    m_status = new QLabel(PairText::waiting(), this);
    setColor(m_status, palette().color(QPalette::PlaceholderText));
    bottom->addWidget(m_status);
    bottom->addStretch(1);
    m_showButton = new QPushButton(this);
    m_enterButton = new QPushButton(this);
    bottom->addWidget(m_showButton);
    bottom->addWidget(m_enterButton);
    layout->addLayout(bottom);

    // render sets the index under a QSignalBlocker, so this handler runs only for tab changes the
    // user makes.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_model)
            m_model->select(index == 0 ? PairViewModel::Tab::showCode : PairViewModel::Tab::enterCode);
    });
    // textEdited is not emitted by setText, so render writing the model's code back into the field
    // does not loop into setTypedCode.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_model)
            m_model->setTypedCode(text);
    });
    // The one show button acts by state: Cancel while starting or waiting, and Done once paired.
    // In the ended states (ran out, too many wrong codes, could not show) it shows a new code.
    connect(m_showButton, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        switch (m_model->showState().kind) {
        case PairShowState::Kind::waiting:
        case PairShowState::Kind::starting:
            m_model->cancel();
            break;
        case PairShowState::Kind::paired:
            m_model->done();
            break;
        default:
            m_model->showNewCode();
            break;
        }
    });
    // Once paired the enter button closes the window. Otherwise it starts a join, which render
    // only enables while canPair holds.
    connect(m_enterButton, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        if (m_model->enterState().kind == PairEnterState::Kind::paired)
            m_model->done();
        else
            runPair();
    });
    // With no model, nothing is connected and the view stays in its built layout.
    if (m_model)
        connect(m_model, &PairViewModel::changed, this, [this] { render(); });
    // Renders once now, so the widgets match the model before its first change arrives.
    render();
}

PairView::~PairView() = default;

void PairView::runPair()
{
    if (m_model)
        m_tasks.keep(m_model->pair());
}

void PairView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_opened limits the model's open to the first show; showing the view again after hiding it
    // does nothing.
    if (!m_opened && m_model) {
        m_opened = true;
        m_model->open();
    }
}

void PairView::keyPressEvent(QKeyEvent *event)
{
    if (!m_model)
        return QWidget::keyPressEvent(event);
    const bool showTab = m_model->tab() == PairViewModel::Tab::showCode;
    const PairShowState::Kind show = m_model->showState().kind;
    // Starting counts as waiting here, as in render, because both show Cancel.
    const bool waiting = show == PairShowState::Kind::waiting || show == PairShowState::Kind::starting;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The default button of the state; the show tab has none while waiting.
        if (showTab && !waiting)
            m_showButton->click();
        else if (!showTab && m_enterButton->isEnabled())
            m_enterButton->click();
        // Return is not passed on even when neither button fires, so it never reaches a parent.
        return;
    case Qt::Key_Escape:
        // Escape acts only on the show tab while waiting or starting; anywhere else it is
        // swallowed without effect.
        if (showTab && waiting)
            m_showButton->click();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PairView::render()
{
    if (!m_model)
        return;
    const PairViewModel &model = *m_model;
    const bool showTab = model.tab() == PairViewModel::Tab::showCode;
    {
        // Blocking the tab bar's signals keeps this sync from calling the model's select again.
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(showTab ? 0 : 1);
    }

    const PairShowState &show = model.showState();
    const bool waiting = show.kind == PairShowState::Kind::waiting || show.kind == PairShowState::Kind::starting;
    // Only the waiting state carries a code in value; when paired, value is the peer's name and
    // must not appear as a code.
    const QString code = show.kind == PairShowState::Kind::waiting ? show.value : QString();
    m_code->setText(code.isEmpty() ? QStringLiteral(" ") : PairingCode::display(code));
    m_code->setAccessibleName(PairText::codeAccessibleName(code));
    m_code->setVisible(showTab && waiting);
    m_typeThis->setVisible(showTab && waiting);
    m_status->setVisible(showTab && waiting);
    // Waiting and starting leave the previous message text in place, but it is hidden below
    // because waiting is true.
    switch (show.kind) {
    case PairShowState::Kind::paired:
        m_showMessage->setText(PairText::paired(show.value));
        setColor(m_showMessage, Theme::okColor());
        m_showButton->setText(PairText::done());
        break;
    case PairShowState::Kind::ranOut:
        m_showMessage->setText(PairText::ranOut());
        setColor(m_showMessage, palette().color(QPalette::WindowText));
        m_showButton->setText(PairText::showNewCode());
        break;
    case PairShowState::Kind::tooManyWrongCodes:
        m_showMessage->setText(PairText::tooManyWrong());
        setColor(m_showMessage, Theme::failColor());
        m_showButton->setText(PairText::showNewCode());
        break;
    case PairShowState::Kind::couldNotShow:
        m_showMessage->setText(PairText::couldNotShow());
        setColor(m_showMessage, Theme::failColor());
        m_showButton->setText(PairText::showNewCode());
        break;
    case PairShowState::Kind::waiting:
    case PairShowState::Kind::starting:
        m_showButton->setText(PairText::cancel());
        break;
    }
    m_showMessage->setVisible(showTab && !waiting);
    m_showButton->setVisible(showTab);

    const PairEnterState &enter = model.enterState();
    m_enterHelp->setVisible(!showTab);
    m_field->setVisible(!showTab);
    // Comparing first avoids resetting the field, and moving its cursor, when it already holds the
    // model's code.
    if (m_field->text() != model.typedCode())
        m_field->setText(model.typedCode());
    // Disabling the field takes the keyboard focus from it; it gets it back when the join ends, so
    // the person can correct a wrong code at once.
    const bool fieldEnabled = enter.kind != PairEnterState::Kind::pairing;
    if (!fieldEnabled && m_field->hasFocus())
        m_refocusField = true;
    m_field->setEnabled(fieldEnabled);
    // std::exchange runs only once the field is enabled, and it clears the flag either way. Focus
    // goes back only when the enter tab is up; on the show tab the request is dropped.
    if (fieldEnabled && std::exchange(m_refocusField, false) && !showTab)
        m_field->setFocus();
    QString line;
    // The failure colour is the default. Only paired switches to the ok colour, and idle and
    // pairing leave the line empty, which hides it.
    QColor color = Theme::failColor();
    switch (enter.kind) {
    case PairEnterState::Kind::wrongCode:
        line = PairText::wrongCode();
        break;
    case PairEnterState::Kind::noMacShowingCode:
        line = PairText::noMacShowingCode();
        break;
    case PairEnterState::Kind::couldNotPair:
        line = PairText::couldNotPair();
        break;
    case PairEnterState::Kind::cannotSave:
        line = PairText::cannotSave();
        break;
    case PairEnterState::Kind::paired:
        line = PairText::paired(enter.name);
        color = Theme::okColor();
        break;
    case PairEnterState::Kind::idle:
    case PairEnterState::Kind::pairing:
        break;
    }
    m_enterMessage->setText(line);
    setColor(m_enterMessage, color);
    m_enterMessage->setVisible(!showTab && !line.isEmpty());
    if (enter.kind == PairEnterState::Kind::paired) {
        m_enterButton->setText(PairText::done());
        m_enterButton->setEnabled(true);
    } else {
        m_enterButton->setText(enter.kind == PairEnterState::Kind::pairing ? PairText::pairing() : PairText::pair());
        // While a join runs canPair is false, so the button reads "Pairing…" and stays disabled
        // until the join ends.
        m_enterButton->setEnabled(model.canPair());
    }
    m_enterButton->setVisible(!showTab);
    fitToText(this, Theme::windowWidth, height);
}

} // namespace kelvandrum
