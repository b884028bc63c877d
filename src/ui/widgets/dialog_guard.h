#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <optional>

class QObject;
class QWidget;

// Keeps a question, prompt or menu from outliving the object that asked it.
//
// A nested event loop (`exec()`) runs the whole client: a room exit can delete the chat feed that
// asked, and a sign-out replaces the whole window, while the dialog is still open. The dialog is
// created on the heap and handed to a guard together with the asker; after the loop, `gone()`
// says whether either died meanwhile, and then the caller touches nothing (not even `this`). A
// dialog whose asker dies is closed (rejected) rather than left open over nothing. The guard
// deletes a dialog that is still alive when it goes out of scope, by `deleteLater`, so that the
// loop that ran it has unwound first.
//
//     auto *box = new QMessageBox(QMessageBox::Question, title, text, buttons, window());
//     DialogGuard guard(this, box);
//     const int answer = box->exec();
//     if (guard.gone())
//         return;
//
// GUI thread only.
class DialogGuard
{
public:
    DialogGuard(const QObject *asker, QObject *dialog);
    ~DialogGuard();
    DialogGuard(const DialogGuard &) = delete;
    DialogGuard &operator=(const DialogGuard &) = delete;

    // The asker or the dialog was deleted while the loop ran. A guard without an asker always
    // reports gone, so an answer nobody asked for is never acted on: where nothing else owns the
    // question, pass the dialog itself as the asker.
    bool gone() const;

private:
    QPointer<const QObject> m_asker;
    QPointer<QObject> m_dialog;
};

// Asks for one line of text over `parent`'s window, as QInputDialog::getText does, but guarded:
// nothing when the user cancels, or when `asker` or the prompt was deleted meanwhile.
std::optional<QString> askText(const QObject *asker, QWidget *parent, const QString &title, const QString &label,
                               const QString &text = {}, QLineEdit::EchoMode echo = QLineEdit::Normal);
