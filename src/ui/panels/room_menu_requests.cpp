#include "ui/panels/room_menu_requests.h"

#include "ui/widgets/dialog_guard.h"

#include <QMessageBox>

namespace panels {

bool confirm(QWidget *parent, const QString &text)
{
    // The box belongs to the window, not to the row or panel that asked: a refresh may
    // delete those while the question is open, and the caller checks its own guard after the
    // answer. Should the window go too, the box goes with it and the answer is no.
    QWidget *window = parent != nullptr ? parent->window() : nullptr;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("确认"), text, QMessageBox::Yes | QMessageBox::No,
                                window);
    box->setTextFormat(Qt::PlainText);
    DialogGuard guard(window != nullptr ? static_cast<QObject *>(window) : box, box);
    const int answer = box->exec();
    return !guard.gone() && answer == QMessageBox::Yes;
}

} // namespace panels
