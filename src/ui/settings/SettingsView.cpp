/*
 * Builds the settings window's widgets and keeps them in step with a SettingsViewModel: controls
 * forward input to the model, and each changed signal runs refresh, which redraws the tabs,
 * shortcut boxes, key field, model picker, error line and Save from the model's state. Each
 * shortcut box pairs a ShortcutBox button with a ShortcutKeyCatcher laid beneath it; refresh
 * places the catcher on the button and switches its recording, so recorded keys reach the model's
 * record. Save runs the model's save coroutine and closes only on success, while Cancel tells the
 * model and closes at once. A focusChanged connection keeps Save the default only while no other
 * button of the view has the focus.
 */
#include "settings/SettingsView.h"

#include "settings/SettingsViewModel.h"
#include "settings/ShortcutKeyCatcher.h"
#include "shell/Theme.h"
#include "shell/WindowFit.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace kelvandrum {

namespace {

// In points; wider where a label needs more in the window's font.
constexpr double labelColumn = 108;

int indexOf(ShortcutAction action)
{
    // The slot in m_boxes: takeScreenshot is 0 and every other action 1, matching the array's two
    // entries.
    return action == ShortcutAction::takeScreenshot ? 0 : 1;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text: the caption is shown as given, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::captionFont());
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The label column's width in pixels: every row's label fits, so the controls of both tabs line up.
int labelColumnWidth(const QFont &font)
{
    const QFontMetrics metrics(font);
    // Starts from labelColumn converted to pixels and grows to the widest of the four labels; e.g.
    // if that gives 140 and "Take screenshot" measures 150, the column is 150.
    int width = Theme::pixels(labelColumn);
    for (const QString &label : {SettingsText::label(ShortcutAction::takeScreenshot), SettingsText::label(ShortcutAction::getText),
                                 SettingsText::keyLabel(), SettingsText::modelLabel()})
        width = std::max(width, metrics.horizontalAdvance(label));
    return width;
}

QHBoxLayout *row(const QString &text, QWidget *control, QWidget *parent)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(Theme::pixels(8));
    auto *label = new QLabel(text, parent);
    // Every row computes the same width from the page font inherited from the view, so the labels
    // of both tabs share one column.
    label->setFixedWidth(labelColumnWidth(parent->font()));
    // AlignTop keeps the label on the control's first line when the control is taller, as the key
    // field with its caption and link is.
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addWidget(control, 1);
    return layout;
}

} // namespace

// A shortcut box: a button showing the shortcut. While it records, the keyboard focus sits in the
// key catcher behind it, so the box draws the focus outline itself.
class ShortcutBox final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    void setRecording(bool recording)
    {
        // Only a change repaints, since the outline drawn in paintEvent depends on this flag
        // alone.
        if (recording == m_recording)
            return;
        m_recording = recording;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The outline goes over the normal button in the highlight colour, inset by one pixel so
        // the 2-pixel pen stays inside the widget.
        QPushButton::paintEvent(event);
        if (!m_recording)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }

private:
    bool m_recording = false;
};

SettingsView::SettingsView(SettingsViewModel *model, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_onClose(std::move(onClose))
{
    // The view owns the model from here and deletes it with itself; m_model, a QPointer, turns
    // null if the model is deleted first.
    model->setParent(this);
    // Set before the tabs are built, because labelColumnWidth measures with the font the pages
    // inherit.
    setFont(Theme::bodyFont());
    auto *root = new QVBoxLayout(this);
    const int padding = Theme::pixels(Theme::padding);
    root->setContentsMargins(padding, padding, padding, padding);
    root->setSpacing(Theme::pixels(14));

    m_tabs = new QTabBar(this);
    m_tabs->addTab(SettingsText::shortcutsTab());
    m_tabs->addTab(SettingsText::getTextTab());
    m_tabs->setExpanding(false);
    root->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(makeShortcutsTab());
    m_pages->addWidget(makeGetTextTab());
    root->addWidget(m_pages);
    // The stretch takes the spare height, so the error line and buttons stay at the bottom.
    root->addStretch(1);

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    // Only this label's text colour changes to the fail colour; the rest of the window keeps its
    // palette.
    QPalette failing = m_error->palette();
    failing.setColor(QPalette::WindowText, Theme::failColor());
    m_error->setPalette(failing);
    root->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(SettingsText::cancel(), this);
    m_save = new QPushButton(SettingsText::save(), this);
    // Without autoDefault, focusing Cancel or Save does not make it the default; the focusChanged
    // connection decides that instead.
    m_cancel->setAutoDefault(false);
    m_save->setAutoDefault(false);
    // Marked as the button Return presses while no other button has the focus (see keyPressEvent).
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    root->addLayout(buttons);

    // refresh's own setCurrentIndex also emits this signal, which is harmless because setTab
    // ignores the tab it already has.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_model)
            m_model->setTab(index == 0 ? SettingsTab::shortcuts : SettingsTab::getText);
    });
    connect(m_cancel, &QPushButton::clicked, this, &SettingsView::cancel);
    connect(m_save, &QPushButton::clicked, this, &SettingsView::save);
    connect(m_model, &SettingsViewModel::changed, this, &SettingsView::refresh);
    // Held as a handle so the destructor can disconnect it before qApp reports focus moves on a
    // half-destroyed view.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                           [this] { m_save->setDefault(!focusedOtherButton()); });
    // The first refresh fills every control, including the key caption and error line, before the
    // window is shown.
    refresh();
    // Opened for the key (Get text without one, the first-run step): the key field is ready to type in.
    if (m_model->tab() == SettingsTab::getText)
        m_keyField->setFocus(Qt::OtherFocusReason);
}

SettingsView::~SettingsView()
{
    // The focus moves again while QWidget's destructor closes the window.
    disconnect(m_focusWatch);
}

QWidget *SettingsView::makeShortcutsTab()
{
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::pixels(14));
    for (const ShortcutAction action : ShortcutActions::allCases)
        column->addLayout(row(SettingsText::label(action), makeBox(action, page), page));
    column->addWidget(caption(SettingsText::shortcutsCaption(), page));
    column->addStretch(1);
    return page;
}

QWidget *SettingsView::makeBox(ShortcutAction action, QWidget *parent)
{
    auto *frame = new QWidget(parent);
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::pixels(4));
    // Fills this action's slot of m_boxes; refresh reads the button, clear button and catcher of
    // each action's slot.
    Box &box = m_boxes[indexOf(action)];
    // Behind the box, filling it; the box's own button takes the clicks.
    box.catcher = new ShortcutKeyCatcher(frame);
    box.button = new ShortcutBox(frame);
    box.button->setAccessibleName(SettingsText::label(action));
    box.button->setAutoDefault(false);
    // Reachable with Tab; Space starts the recording as a click does.
    box.button->setFocusPolicy(Qt::StrongFocus);
    box.button->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
    box.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box.clear = new QPushButton(QStringLiteral("\u00d7"), frame);
    box.clear->setFlat(true);
    box.clear->setFocusPolicy(Qt::NoFocus);
    box.clear->setAccessibleName(SettingsText::clearLabel(action));
    box.clear->setToolTip(SettingsText::clearLabel(action));
    box.clear->setFixedWidth(Theme::pixels(24));
    layout->addWidget(box.button, 1);
    layout->addWidget(box.clear);
    // The catcher is not in the layout: lowered under the button, it gets no clicks, and refresh
    // sets its geometry.
    box.catcher->lower();

    // Each callback checks m_model, because the widgets can outlive a model deleted elsewhere.
    box.catcher->setOnKey([this](std::uint16_t keyCode, Shortcut::Modifiers modifiers) {
        if (m_model)
            m_model->record(keyCode, modifiers);
    });
    box.catcher->setOnEscape([this] {
        if (m_model)
            m_model->cancelRecording();
    });
    connect(box.button, &QPushButton::clicked, this, [this, action] {
        // Clicking the box already recording does nothing, so the recording is not restarted.
        if (m_model && m_model->recording() != action)
            m_model->startRecording(action);
    });
    connect(box.clear, &QPushButton::clicked, this, [this, action] {
        if (m_model)
            m_model->clear(action);
    });
    return frame;
}

QWidget *SettingsView::makeGetTextTab()
{
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::pixels(14));

    auto *keyControl = new QWidget(page);
    auto *keyColumn = new QVBoxLayout(keyControl);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(Theme::pixels(4));
    m_keyField = new QLineEdit(keyControl);
    // Masked, and never filled from the saved key.
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setAccessibleName(SettingsText::keyLabel());
    m_keyField->setPlaceholderText(m_model->keyPlaceholder());
    keyColumn->addWidget(m_keyField);
    // Starts empty; refresh fills it from keyCaption and changes it once the saved-key check
    // answers.
    m_keyCaption = caption(QString(), keyControl);
    keyColumn->addWidget(m_keyCaption);
    auto *getAKey = new QPushButton(SettingsText::getAKey(), keyControl);
    getAKey->setFlat(true);
    getAKey->setAutoDefault(false);
    getAKey->setCursor(Qt::PointingHandCursor);
    // palette(link) takes the palette's link colour, so the flat button reads as a link.
    getAKey->setStyleSheet(QStringLiteral("color: palette(link); text-align: left; padding: 0;"));
    keyColumn->addWidget(getAKey, 0, Qt::AlignLeft);
    column->addLayout(row(SettingsText::keyLabel(), keyControl, page));

    m_modelPicker = new QComboBox(page);
    m_modelPicker->setAccessibleName(SettingsText::modelLabel());
    for (const AIModel &model : m_model->models())
        m_modelPicker->addItem(model.label, model.id);
    column->addLayout(row(SettingsText::modelLabel(), m_modelPicker, page));
    column->addWidget(caption(m_model->privacyCaption(), page));
    column->addStretch(1);

    // textEdited fires only on the user's edits, so refresh's setText does not feed the text back
    // to the model.
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_model)
            m_model->setKey(text);
    });
    connect(getAKey, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->getAKey();
    });
    // activated fires only on the user's choice, so refresh's setCurrentIndex does not call
    // setModelID again.
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        if (m_model)
            m_model->setModelID(m_modelPicker->itemData(index).toString());
    });
    return page;
}

QPushButton *SettingsView::shortcutBox(ShortcutAction action) const
{
    return m_boxes[indexOf(action)].button;
}

void SettingsView::refresh()
{
    if (!m_model)
        return;
    // Tab bar and page stack share the index order of SettingsTab: shortcuts is 0 and getText 1.
    const int tab = m_model->tab() == SettingsTab::shortcuts ? 0 : 1;
    m_tabs->setCurrentIndex(tab);
    m_pages->setCurrentIndex(tab);
    for (const ShortcutAction action : ShortcutActions::allCases) {
        Box &box = m_boxes[indexOf(action)];
        const bool recording = m_model->recording() == action;
        const std::optional<Shortcut> shortcut = m_model->draft(action);
        // Recording wins over a draft: a recording box shows "Type a shortcut…" whatever it holds,
        // otherwise its draft's display text, or "Click to set" when there is none.
        const QString shown = recording ? SettingsText::typeAShortcut()
                                        : shortcut ? shortcut->displayText() : SettingsText::clickToSet();
        box.button->setText(shown);
        // The name says which shortcut; what the box shows goes to assistive tools as its description.
        box.button->setAccessibleDescription(shown);
        box.button->setRecording(recording);
        // Placeholder colour marks a box that is recording or empty; a set shortcut uses the
        // normal button text colour.
        box.button->setForegroundRole(recording || !shortcut ? QPalette::PlaceholderText : QPalette::ButtonText);
        box.clear->setVisible(shortcut && !recording);
        // Moved onto the button on every refresh, since the layout does not place the catcher.
        box.catcher->setGeometry(box.button->geometry());
        box.catcher->setRecording(recording);
    }
    // Compared first, so an unchanged text does not reset the cursor while typing; after a
    // successful save the model's key is empty, which clears the field.
    if (m_keyField->text() != m_model->key())
        m_keyField->setText(m_model->key());
    m_keyCaption->setText(m_model->keyCaption());
    const int chosen = m_modelPicker->findData(m_model->modelID());
    // An id missing from the list makes findData return -1 and leaves the picker as it is.
    if (chosen >= 0)
        m_modelPicker->setCurrentIndex(chosen);
    m_error->setText(m_model->errorLineText());
    m_error->setVisible(m_model->errorLine().has_value());
    // Disabled while a save runs; save also checks isSaving, as a key press could still reach it.
    m_save->setEnabled(!m_model->isSaving());
    fitToText(this, Theme::windowWidth, height);
}

void SettingsView::save()
{
    if (!m_model || m_model->isSaving())
        return;
    // The view may be destroyed before the save finishes; self makes the callback do nothing then.
    QPointer<SettingsView> self(this);
    QCoro::connect(m_model->save(), this, [self](bool mayClose) {
        // mayClose is false whenever the model's save ended on a refused key, registration or
        // setting, or after the window closed, so the window stays open.
        if (self && mayClose && self->m_onClose)
            self->m_onClose();
    });
}

void SettingsView::hideEvent(QHideEvent *event)
{
    // Spontaneous hides come from the window system, such as minimising; only the app's own hides
    // tell the model the window closed.
    if (!event->spontaneous() && m_model)
        m_model->windowClosed();
    QWidget::hideEvent(event);
}

void SettingsView::keyPressEvent(QKeyEvent *event)
{
    // Reached only by presses no control took: an open list closes on its own Escape or Return, and
    // a recording box's catcher takes every key. Window shortcuts would fire for those too once the
    // list has gone.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // As on Linux desktops, Return presses the focused button (our buttons leave the key to
        // the window); Save only while no other button has the focus.
        if (QAbstractButton *focused = focusedOtherButton()) {
            // A disabled focused button swallows Return instead of passing it on to Save.
            if (focused->isEnabled())
                focused->animateClick();
            return;
        }
        if (m_save->isEnabled())
            m_save->animateClick();
        return;
    case Qt::Key_Escape:
        // animateClick goes through the clicked signal, so Escape runs the same cancel as the
        // button.
        m_cancel->animateClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

QAbstractButton *SettingsView::focusedOtherButton() const
{
    auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
    // isAncestorOf keeps it to buttons inside this view; a focused Save, a non-button or a widget
    // elsewhere all give null.
    return button && button != m_save && isAncestorOf(button) ? button : nullptr;
}

void SettingsView::cancel()
{
    // The model's cancel only ends a recording; the drafts are never stored, and the window then
    // closes.
    if (m_model)
        m_model->cancel();
    if (m_onClose)
        m_onClose();
}

} // namespace kelvandrum
