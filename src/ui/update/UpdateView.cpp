/*
 * Draws the update window for whichever state its model holds, rebuilding all its content on every
 * `changed`. rebuild() swaps in a fresh content widget, lays out the texts, version line, progress
 * bar and buttons for that state, and remembers the last button of a button row as the default.
 * Buttons, Escape and the close button call the model; the window never closes itself.
 */
#include "update/UpdateView.h"

#include "shell/Theme.h"
#include "shell/WindowFit.h"
#include "update/UpdateText.h"
#include "update/UpdateViewModel.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kelvandrum {

namespace {

namespace S = UpdateWindowStates;

// Wrapping is off unless asked for, so short titles stay on one line.
QLabel *textLabel(const QString &text, QWidget *parent, bool wrap = false)
{
    auto *label = new QLabel(parent);
    // Versions come from the feed: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap);
    label->setFont(Theme::bodyFont());
    return label;
}

// Colours one label by setting WindowText on its own palette.
void paint(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// One line in the version font, shrunk down to 60 % of its size before it is cut.
QLabel *versionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    // The width inside the window's padding on both sides.
    const int width = Theme::pixels(Theme::windowWidth - 2 * Theme::padding);
    QFont font = Theme::versionJumpFont();
    const double full = font.pointSizeF();
    // Steps of half a point. For example, a 20 pt font tries 20, 19.5 and so on down to 12; if
    // none of these fits, the font stays at the last size tried (12) and the text is elided.
    for (double size = full; size >= full * 0.6; size -= 0.5) {
        font.setPointSizeF(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            break;
    }
    label->setFont(font);
    // Text still too wide at the smallest size is cut with an ellipsis at the right.
    label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    label->setObjectName(QStringLiteral("versionLine"));
    return label;
}

} // namespace

UpdateView::UpdateView(UpdateViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The outer layout holds only the current content widget.
    setFont(Theme::bodyFont());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Any change of state or progress rebuilds the whole content.
    connect(model, &UpdateViewModel::changed, this, &UpdateView::rebuild);
    rebuild();
}

UpdateView::~UpdateView() = default;

void UpdateView::rebuild()
{
    // The old content may hold the button whose click led here: it goes once the click is over.
    if (m_content) {
        m_content->hide();
        // Hidden at once so it neither shows nor takes space; it is deleted later, once control is
        // back in the event loop.
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    // Cleared before the new state is drawn, so Return never clicks a button from an earlier
    // state.
    m_default = nullptr;
    layout()->addWidget(m_content);
    // Without a model the window stays empty.
    if (!m_model)
        return;
    UpdateViewModel *model = m_model;

    auto *column = new QVBoxLayout(m_content);
    const int padding = Theme::pixels(Theme::padding);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(Theme::pixels(12));
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    const auto addVersionLine = [&] {
        // Only when the model has a version line to show.
        if (const std::optional<QString> line = model->versionLine())
            column->addWidget(versionLabel(*line, m_content));
    };
    const auto addButtons = [&](std::initializer_list<std::pair<QString, void (UpdateViewModel::*)()>> buttons) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *last = nullptr;
        for (const auto &[title, action] : buttons) {
            last = new QPushButton(title, m_content);
            // Without auto-default, Return on any button but the default is left to keyPressEvent,
            // which clicks m_default.
            last->setAutoDefault(false);
            // The model is the connection's context, so the connection ends when the model is
            // deleted.
            connect(last, &QPushButton::clicked, model, action);
            row->addWidget(last);
        }
        // The last button of every row with a default is the default one.
        column->addStretch(1);
        column->addLayout(row);
        return last;
    };
    const auto working = [&](const QString &title, const std::optional<QString> &caption) {
        addVersionLine();
        column->addWidget(textLabel(title, m_content));
        if (caption) {
            QLabel *small = textLabel(*caption, m_content, true);
            small->setFont(Theme::captionFont());
            // The caption takes the placeholder colour from the view's palette.
            paint(small, palette().color(QPalette::PlaceholderText));
            column->addWidget(small);
        }
        // Working states have no buttons, so Return does nothing and only Escape or the close
        // button act.
        column->addStretch(1);
    };

    const UpdateWindowState &state = model->state();
    if (std::holds_alternative<S::CheckingForUpdates>(state)) {
        column->addWidget(textLabel(UpdateText::checking(), m_content));
        column->addStretch(1);
    } else if (std::holds_alternative<S::Ready>(state)) {
        column->addWidget(textLabel(UpdateText::readyTitle(), m_content));
        addVersionLine();
        column->addWidget(textLabel(UpdateText::readyBody(), m_content, true));
        // Later closes the window; Update now, the last button, is the default.
        m_default = addButtons({{UpdateText::later(), &UpdateViewModel::closeTapped},
                                {UpdateText::updateNow(), &UpdateViewModel::updateNow}});
    } else if (const auto *downloading = std::get_if<S::Downloading>(&state)) {
        addVersionLine();
        column->addWidget(textLabel(UpdateText::downloading(), m_content));
        auto *row = new QHBoxLayout;
        row->setSpacing(Theme::pixels(8));
        auto *bar = new QProgressBar(m_content);
        // A range of 0 to 1000 moves the bar in tenths of a percent. For example, 0.4567 becomes
        // 456.7, which rounds to 457.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        const double clamped = std::isfinite(downloading->fraction) ? std::clamp(downloading->fraction, 0.0, 1.0) : 0.0;
        bar->setValue(static_cast<int>(std::lround(clamped * 1000)));
        row->addWidget(bar, 1);
        // The label is given the raw fraction; percent() does its own clamping.
        QLabel *percent = textLabel(UpdateText::percent(downloading->fraction), m_content);
        percent->setObjectName(QStringLiteral("percent"));
        // Same-width digits, as the theme makes them: the label does not shift while it counts.
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSizeF(Theme::bodySize);
        percent->setFont(digits);
        row->addWidget(percent);
        column->addLayout(row);
        column->addStretch(1);
    } else if (std::holds_alternative<S::Checking>(state)) {
        working(UpdateText::checkingDownload(), std::nullopt);
    } else if (std::holds_alternative<S::Installing>(state)) {
        working(UpdateText::installing(), UpdateText::installingCaption());
    } else if (std::holds_alternative<S::Restarting>(state)) {
        working(UpdateText::restarting(), std::nullopt);
    } else if (std::holds_alternative<S::Failed>(state)) {
        QLabel *title = textLabel(UpdateText::failedTitle(), m_content);
        paint(title, Theme::failColor());
        column->addWidget(title);
        if (const std::optional<QString> detail = model->failureDetail())
            column->addWidget(textLabel(*detail, m_content, true));
        // Try again calls updateNow(), the same action as Update now, and it is the default.
        m_default = addButtons({{UpdateText::close(), &UpdateViewModel::closeTapped},
                                {UpdateText::tryAgain(), &UpdateViewModel::updateNow}});
    } else if (const auto *upToDate = std::get_if<S::UpToDate>(&state)) {
        const QString newest = UpdateText::newest(upToDate->running);
        // Splits the text at its first space: the part before it is the mark, coloured alone; the
        // rest wraps beside it.
        const qsizetype space = newest.indexOf(QLatin1Char(' '));
        auto *row = new QHBoxLayout;
        row->setSpacing(Theme::pixels(6));
        QLabel *mark = textLabel(newest.left(space), m_content);
        paint(mark, Theme::okColor());
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(textLabel(newest.mid(space + 1), m_content, true), 1);
        column->addLayout(row);
        // A single OK button, which is also the default.
        m_default = addButtons({{UpdateText::ok(), &UpdateViewModel::closeTapped}});
    } else if (std::holds_alternative<S::CouldNotCheck>(state)) {
        column->addWidget(textLabel(UpdateText::couldNotCheck(), m_content, true));
        m_default = addButtons({{UpdateText::ok(), &UpdateViewModel::closeTapped}});
    }
    // Only states with a button row have a default.
    if (m_default)
        m_default->setDefault(true);
    m_content->show();
    fitToText(this, Theme::windowWidth, height);
}

void UpdateView::keyPressEvent(QKeyEvent *event)
{
    // Escape goes to the model in every state, including the working ones; the model decides what
    // it does.
    if (event->key() == Qt::Key_Escape) {
        if (m_model)
            m_model->closeTapped();
        return;
    }
    // In states without buttons, Return goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_default) {
        m_default->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpdateView::closeEvent(QCloseEvent *event)
{
    // The window closes only through the model's close action (the coordinator), never by itself.
    event->ignore();
    // The close button becomes the model's close action, and the model decides whether the window
    // goes.
    if (m_model)
        m_model->closeTapped();
}

} // namespace kelvandrum
