#include "ui/panels/popup_menu.h"

#include "ui/widgets/dialog_guard.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <QWidgetAction>

#include <utility>

PopupMenu::PopupMenu(QWidget *anchor)
    : popup(new QMenu(anchor ? anchor->window() : nullptr))
    , anchorWidget(anchor)
    , anchored(anchor != nullptr)
{
    // A menu about something that is gone (a refreshed panel, a replaced window) closes.
    if (anchor != nullptr)
        QObject::connect(anchor, &QObject::destroyed, popup.data(), &QWidget::close);
}

PopupMenu::~PopupMenu()
{
    delete popup.data();
}

void PopupMenu::placePendingSeparator()
{
    if (separatorPending && !popup->actions().isEmpty())
        popup->addSeparator();
    separatorPending = false;
}

QAction *PopupMenu::addAction(const QString &text, std::function<void()> callback)
{
    placePendingSeparator();
    QAction *action = popup->addAction(text);
    QObject::connect(action, &QAction::triggered, popup.data(), [this, callback = std::move(callback)] {
        if (!callback)
            return;
        // While the menu runs, the entry's work waits until the menu's loop has returned: a
        // callback that asks a question runs a loop of its own, during which a sign-out may
        // delete the menu, and the menu's own code is still on the stack below it.
        if (running)
            chosen = callback;
        else
            callback();
    });
    return action;
}

void PopupMenu::addWidget(QWidget *widget)
{
    placePendingSeparator();
    auto *action = new QWidgetAction(popup.data());
    action->setDefaultWidget(widget);
    popup->addAction(action);
}

void PopupMenu::addSeparator()
{
    separatorPending = true;
}

bool PopupMenu::exec(const QPoint &globalPos)
{
    if (!popup || (anchored && !anchorWidget))
        return false;
    if (popup->actions().isEmpty())
        return true;
    DialogGuard guard(anchored ? static_cast<QObject *>(anchorWidget.data()) : popup.data(), popup);
    running = true;
    popup->exec(globalPos);
    running = false;
    if (guard.gone())
        return false;
    if (const std::function<void()> callback = std::exchange(chosen, {}))
        callback();
    return !guard.gone();
}
