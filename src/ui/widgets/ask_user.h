#pragma once

#include <QString>
#include <QStringList>

class QMenu;
class QObject;
class QPoint;
class QWidget;

// The remaining ways of asking the user, each safe against the asker dying while it runs (see
// DialogGuard for questions and prompts).

// Shows a context menu without a nested loop and deletes it once it closes. What its actions do
// reaches their receivers only while those live (connect them with a context object); a menu
// parented to the asker goes away with it. GUI thread.
void popupOnce(QMenu *menu, const QPoint &globalPos);

// A file dialog for picking existing files, as QFileDialog::getOpenFileNames, over `parent`.
// Empty when the user cancels, or when `asker` or the dialog was deleted while it ran: then the
// caller touches nothing. GUI thread.
QStringList askOpenFileNames(const QObject *asker, QWidget *parent, const QString &caption, const QString &directory,
                             const QString &filter);

// The same for one existing file; empty when cancelled or gone. GUI thread.
QString askOpenFileName(const QObject *asker, QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);

// A file dialog for a file to write, as QFileDialog::getSaveFileName with `proposed` as the
// offered name. Empty when cancelled or when `asker` or the dialog died meanwhile. GUI thread.
QString askSaveFileName(const QObject *asker, QWidget *parent, const QString &caption, const QString &proposed);
