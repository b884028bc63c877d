#include "ui/widgets/ask_user.h"

#include "ui/widgets/dialog_guard.h"

#include <QFileDialog>
#include <QMenu>

void popupOnce(QMenu *menu, const QPoint &globalPos)
{
    // aboutToHide comes before the chosen action triggers; the deletion waits for the event
    // loop, so the action's handler still runs with its menu alive.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPos);
}

namespace {
// Runs a file dialog under a guard; the chosen files, or none when cancelled or gone.
QStringList runFileDialog(const QObject *asker, QFileDialog *dialog)
{
    DialogGuard guard(asker, dialog);
    const int answer = dialog->exec();
    if (guard.gone() || answer != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}
} // namespace

QStringList askOpenFileNames(const QObject *asker, QWidget *parent, const QString &caption, const QString &directory,
                             const QString &filter)
{
    auto *dialog = new QFileDialog(parent, caption, directory, filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    return runFileDialog(asker, dialog);
}

QString askOpenFileName(const QObject *asker, QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    auto *dialog = new QFileDialog(parent, caption, directory, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(asker, dialog).value(0);
}

QString askSaveFileName(const QObject *asker, QWidget *parent, const QString &caption, const QString &proposed)
{
    auto *dialog = new QFileDialog(parent, caption, proposed);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    return runFileDialog(asker, dialog).value(0);
}
