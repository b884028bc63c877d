#include "ui/widgets/dialog_guard.h"

#include <QInputDialog>

DialogGuard::DialogGuard(const QObject *asker, QObject *dialog)
    : m_asker(asker)
    , m_dialog(dialog)
{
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
