// The guard behind every question that runs a nested loop, and the prompts built on it: what the
// caller learns when the user answers, and when the asker or the dialog dies while it runs.
#include "ui/widgets/ask_user.h"
#include "ui/widgets/dialog_guard.h"

#include "support/test_main.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

enum class Ending
{
    Accepted,
    Rejected,
    AskerDeleted,  // what asked went away (a room left, a row refreshed)
    ParentDeleted, // the window under the dialog was replaced (swapWindow's deleteLater)
};

// Set when a dialog was still open a second after the test had ended it: the test closes it
// itself then, so that a dialog left over its dead asker fails the check instead of hanging.
bool leftOpen = false;
int generation = 0; // one per whenModal, so that a late check never closes the next row's dialog

// Runs `answer` from the event loop once a modal dialog is up, with that dialog. The poll is a
// child of qApp and stops itself, also when the dialog never came.
void whenModal(std::function<void(QDialog *)> answer)
{
    leftOpen = false;
    const int mine = ++generation;
    auto *poll = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, answer, mine] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            answer(dialog);
            QTimer::singleShot(1000, qApp, [mine] {
                if (QWidget *still = QApplication::activeModalWidget(); still && mine == generation) {
                    leftOpen = true;
                    still->close();
                }
            });
        } else if (++*tries > 400) {
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start(5);
}

// Ends the running dialog as `ending` says; the asker and the parent are deleted the way the
// client deletes them (deleteLater from inside the loop).
void end(QDialog *dialog, Ending ending, QObject *asker, QWidget *parent)
{
    switch (ending) {
    case Ending::Accepted:
        dialog->accept();
        break;
    case Ending::Rejected:
        dialog->reject();
        break;
    case Ending::AskerDeleted:
        asker->deleteLater();
        break;
    case Ending::ParentDeleted:
        parent->hide();
        parent->deleteLater();
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class DialogGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void guard_data();
    void guard();
    void askText_data();
    void askText();
    void filePrompts_data();
    void filePrompts();
    void guardWithoutAsker();
    void menuClosesWithItsAsker();
};

void DialogGuardTest::guard_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<int>("result");
    QTest::newRow("accepted") << Ending::Accepted << false << int(QDialog::Accepted);
    QTest::newRow("rejected") << Ending::Rejected << false << int(QDialog::Rejected);
    // The dialog is closed for the asker that went; nobody has to answer it.
    QTest::newRow("asker deleted") << Ending::AskerDeleted << true << int(QDialog::Rejected);
    QTest::newRow("parent deleted") << Ending::ParentDeleted << true << int(QDialog::Rejected);
}

void DialogGuardTest::guard()
{
    QFETCH(Ending, ending);
    QFETCH(bool, gone);
    QFETCH(int, result);

    QPointer<QWidget> window = new QWidget;
    window->show();
    QPointer<QObject> asker = new QObject;
    QPointer<QDialog> dialog = new QDialog(window);
    whenModal([&](QDialog *shown) {
        QCOMPARE(shown, dialog.data());
        end(shown, ending, asker, window);
    });
    {
        DialogGuard guard(asker, dialog);
        const int answer = dialog->exec();
        QCOMPARE(guard.gone(), gone);
        if (!gone) {
            QCOMPARE(answer, result);
            QVERIFY(dialog); // readable until the guard goes
        }
        QVERIFY(!dialog || !dialog->isVisible());
    }
    QVERIFY(!leftOpen);
    // The guard hands a living dialog to the event loop, which deletes it.
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    delete window.data();
    delete asker.data();
}

void DialogGuardTest::askText_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("answered");
    QTest::newRow("accepted") << Ending::Accepted << "new name" << true;
    QTest::newRow("accepted empty") << Ending::Accepted << "" << true;
    QTest::newRow("cancelled") << Ending::Rejected << "new name" << false;
    QTest::newRow("asker deleted") << Ending::AskerDeleted << "new name" << false;
    QTest::newRow("window deleted") << Ending::ParentDeleted << "new name" << false;
}

void DialogGuardTest::askText()
{
    QFETCH(Ending, ending);
    QFETCH(QString, typed);
    QFETCH(bool, answered);

    QPointer<QWidget> window = new QWidget;
    auto *child = new QWidget(window);
    window->show();
    QPointer<QObject> asker = new QObject;
    QString title;
    QString label;
    QString offered;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QWidget *parent = nullptr;
    whenModal([&](QDialog *shown) {
        auto *prompt = qobject_cast<QInputDialog *>(shown);
        QVERIFY(prompt);
        title = prompt->windowTitle();
        label = prompt->labelText();
        offered = prompt->textValue();
        echo = prompt->textEchoMode();
        parent = prompt->parentWidget();
        prompt->setTextValue(typed);
        end(prompt, ending, asker, window);
    });
    const std::optional<QString> answer =
        ::askText(asker, child, QStringLiteral("标题"), QStringLiteral("标签"), QStringLiteral("old"), QLineEdit::Password);
    QCOMPARE(title, QStringLiteral("标题"));
    QCOMPARE(label, QStringLiteral("标签"));
    QCOMPARE(offered, QStringLiteral("old"));
    QCOMPARE(echo, QLineEdit::Password);
    QVERIFY(!leftOpen);
    QCOMPARE(answer.has_value(), answered);
    if (answered)
        QCOMPARE(*answer, typed);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    if (window) {
        QCOMPARE(parent, window.data());
        QTRY_VERIFY(window->findChildren<QInputDialog *>().isEmpty());
    }
    delete window.data();
    delete asker.data();
}

void DialogGuardTest::filePrompts_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("answered");
    QTest::newRow("open accepted") << false << Ending::Accepted << true;
    QTest::newRow("open cancelled") << false << Ending::Rejected << false;
    QTest::newRow("open asker deleted") << false << Ending::AskerDeleted << false;
    QTest::newRow("open window deleted") << false << Ending::ParentDeleted << false;
    QTest::newRow("save accepted") << true << Ending::Accepted << true;
    QTest::newRow("save asker deleted") << true << Ending::AskerDeleted << false;
    QTest::newRow("save window deleted") << true << Ending::ParentDeleted << false;
}

void DialogGuardTest::filePrompts()
{
    QFETCH(bool, save);
    QFETCH(Ending, ending);
    QFETCH(bool, answered);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *name : {"a.png", "b.png", "c.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QPointer<QWidget> window = new QWidget;
    window->show();
    QPointer<QObject> asker = new QObject;
    QString caption;
    QStringList filters;
    whenModal([&](QDialog *shown) {
        auto *dialog = qobject_cast<QFileDialog *>(shown);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        if (ending == Ending::Accepted) {
            if (save) {
                QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                QCOMPARE(dialog->selectedFiles().value(0), folder.filePath(QStringLiteral("photo.png")));
            } else {
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
                dialog->selectFile(QStringLiteral("\"a.png\" \"b.png\""));
            }
        }
        end(dialog, ending, asker, window);
    });
    QStringList got;
    if (save) {
        const QString path =
            askSaveFileName(asker, window, QStringLiteral("另存为"), folder.filePath(QStringLiteral("photo.png")));
        if (!path.isEmpty())
            got << path;
    } else {
        got = askOpenFileNames(asker, window, QStringLiteral("添加图片"), folder.path(),
                               QStringLiteral("图片 (*.png)"));
    }
    QVERIFY(!leftOpen);
    QCOMPARE(caption, save ? QStringLiteral("另存为") : QStringLiteral("添加图片"));
    if (!save)
        QCOMPARE(filters, QStringList{QStringLiteral("图片 (*.png)")});
    if (!answered)
        QVERIFY(got.isEmpty());
    else if (save)
        QCOMPARE(got, QStringList{folder.filePath(QStringLiteral("photo.png"))});
    else
        QCOMPARE(got, QStringList({folder.filePath(QStringLiteral("a.png")), folder.filePath(QStringLiteral("b.png"))}));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    delete window.data();
    delete asker.data();
}

void DialogGuardTest::guardWithoutAsker()
{
    // Without an asker the guard only owns the dialog: closing it is the caller's business and
    // gone() reports the missing asker, so nothing is done with an answer nobody asked for.
    QPointer<QDialog> dialog = new QDialog;
    whenModal([](QDialog *shown) { shown->accept(); });
    {
        DialogGuard guard(nullptr, dialog);
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        QVERIFY(guard.gone());
    }
    QTRY_VERIFY(dialog.isNull());
}

// A menu run under a guard closes when its asker goes; nobody has to dismiss it.
void DialogGuardTest::menuClosesWithItsAsker()
{
    QPointer<QObject> asker = new QObject;
    QPointer<QMenu> menu = new QMenu;
    menu->addAction(QStringLiteral("one"));
    QTimer::singleShot(20, asker, [asker] { asker->deleteLater(); });
    QTimer::singleShot(2000, qApp, [menu] {
        if (menu && menu->isVisible()) {
            leftOpen = true;
            menu->close();
        }
    });
    leftOpen = false;
    {
        DialogGuard guard(asker, menu);
        menu->exec(QPoint(10, 10));
        QVERIFY(guard.gone());
    }
    QVERIFY(!leftOpen);
    QTRY_VERIFY(menu.isNull());
}

KESTOVA_TEST_MAIN(DialogGuardTest)
#include "test_dialog_guard.moc"
