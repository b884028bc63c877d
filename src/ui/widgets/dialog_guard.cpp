#include "ui/widgets/dialog_guard.h"

#include <QDialog>
#include <QInputDialog>

DialogGuard::DialogGuard(const QObject *asker, QObject *dialog)
    : m_asker(asker)
    , m_dialog(dialog)
{
    // A question about something that is gone does not stay on screen: it closes, its loop
    // ends and the caller sees gone(). Queued, so that it runs once the asker is fully
    // destroyed and nothing of the dialog's closing can reach it.
    if (asker == nullptr || dialog == nullptr)
        return;
    QObject::connect(
        asker, &QObject::destroyed, dialog,
        [dialog] {
            if (auto *modal = qobject_cast<QDialog *>(dialog))
                modal->reject();
            else if (auto *widget = qobject_cast<QWidget *>(dialog))
                widget->close();
        },
        Qt::QueuedConnection);
}

DialogGuard::~DialogGuard()
{
    if (m_dialog)
        m_dialog->deleteLater();
}

bool DialogGuard::gone() const
{
    return m_asker.isNull() || m_dialog.isNull();
}

std::optional<QString> askText(const QObject *asker, QWidget *parent, const QString &title, const QString &label,
                               const QString &text, QLineEdit::EchoMode echo)
{
    auto *prompt = new QInputDialog(parent != nullptr ? parent->window() : nullptr);
    prompt->setInputMode(QInputDialog::TextInput);
    prompt->setWindowTitle(title);
    prompt->setLabelText(label);
    prompt->setTextValue(text);
    prompt->setTextEchoMode(echo);
    DialogGuard guard(asker, prompt);
    const int answer = prompt->exec();
    if (guard.gone() || answer != QDialog::Accepted)
        return std::nullopt;
    return prompt->textValue();
}
