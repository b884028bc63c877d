// Every question, prompt and menu outside the chat, opened as the user opens it, while what it
// was opened over is deleted from inside its event loop: the view (a settings page, a panel, a
// field) as a refresh or a closing dialog deletes it, or the whole window as a sign-out's
// window swap does (hide, then deleteLater). Nothing may crash or report under the sanitizers,
// nothing may be asked for afterwards, no question may be left behind, and the client keeps
// answering.

#include "wiring/main_window_wiring.h"
#include "wiring_test_fixture.h"

#include "../ui/settings/settings_test_util.h"
#include "channel/channel_actions_service.h"
#include "channel/channel_entity_store.h"
#include "channel/channel_list_service.h"
#include "platform/dock/dock_widget.h"
#include "platform/dock/dock_widget_tab.h"
#include "support/fake_http_client.h"
#include "support/test_main.h"
#include "ui/connect/code_input_edit.h"
#include "ui/connect/config_window.h"
#include "ui/dialogs/reconnect_prompt.h"
#include "ui/panels/room_menu_requests.h"
#include "ui/settings/audio_settings_dialog.h"
#include "ui/settings/room_delete_view.h"
#include "ui/settings/room_members_view.h"
#include "ui/settings/room_perms_view.h"

#include <QAction>
#include <QFileDialog>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <functional>
#include <memory>

using testsupport::FakeHttpClient;
using namespace wiringtest;

namespace {

// One place where the user is asked something, ready to be opened.
struct Scene
{
    QPointer<QWidget> window; // stands for the main window; deleted as the window swap does
    QPointer<QWidget> view;   // what the question is about; deleted as a refresh does
    std::function<void()> open; // the user's gesture; returns when the question's loop has ended
    // Counts what the scene asked for after the question (requests emitted, calls sent).
    std::shared_ptr<int> requests = std::make_shared<int>(0);
    std::shared_ptr<void> keep; // services and stores the scene needs
    // The menu entry that leads to the question, chosen before anything is deleted.
    QString through;
    // Requests sent to the service since the scene was built.
    std::function<int()> sent = [] { return 0; };
};

// Counts every emission of `signal`; the connection goes with `sender`.
template<typename Sender, typename Signal>
void countRequests(Scene &scene, Sender *sender, Signal signal)
{
    QObject::connect(sender, signal, qApp, [requests = scene.requests] { ++*requests; });
}

QWidget *mainWindowStandIn()
{
    auto *window = new QWidget;
    window->resize(600, 400);
    return window;
}

// A settings dialog over the window, holding the page: the page's window is the dialog.
QWidget *settingsDialogFor(QWidget *window, QWidget *page)
{
    auto *dialog = new QDialog(window);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(page);
    dialog->resize(500, 400);
    dialog->show();
    return dialog;
}

Scene deleteQuestion()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *page = new RoomDeleteView(RoomDeleteView::roomTexts());
    settingsDialogFor(scene.window, page);
    scene.view = page;
    countRequests(scene, page, &RoomDeleteView::roomDeleteRequested);
    scene.open = [page] { QTest::mouseClick(page->confirmButton(), Qt::LeftButton); };
    return scene;
}

Scene roleMenu()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *page = new RoomMembersView;
    settingsDialogFor(scene.window, page);
    page->setRoles(settingstest::sampleRoles());
    page->setMembers(settingstest::sampleMembers());
    page->setEditRights(true, false);
    scene.view = page;
    countRequests(scene, page, &RoomMembersView::memberRoleChanged);
    QPushButton *button = nullptr;
    for (QPushButton *candidate : page->memberList()->findChildren<QPushButton *>()) {
        if (candidate->isEnabled() && candidate->text().endsWith(QStringLiteral("▾")))
            button = candidate;
    }
    scene.open = [button] {
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    return scene;
}

Scene rolePrompt(bool rename)
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *page = new RoomPermsView;
    settingsDialogFor(scene.window, page);
    page->setCanManage(true);
    page->setRoles(settingstest::sampleRoles());
    scene.view = page;
    countRequests(scene, page, &RoomPermsView::roleCreateRequested);
    countRequests(scene, page, &RoomPermsView::roleRenameRequested);
    QPushButton *button = rename ? page->renameButton() : page->newRoleButton();
    scene.open = [button] { QTest::mouseClick(button, Qt::LeftButton); };
    return scene;
}

Scene configWindowQuestion()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *editor = new ConfigWindow(QStringLiteral("建房配置"), QStringLiteral("＋ 添加新配置"), scene.window);
    editor->setItems({QStringLiteral("A"), QStringLiteral("B")});
    editor->show();
    scene.view = editor;
    countRequests(scene, editor, &ConfigWindow::itemDeleteRequested);
    QPushButton *remove = editor->actionsAt(0)->findChildren<QPushButton *>().at(1);
    scene.open = [remove] { remove->click(); };
    return scene;
}

Scene dissolveQuestion()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *panel = new MyRoomPanel(scene.window);
    scene.view = panel;
    countRequests(scene, panel, &MyRoomPanel::dissolveRequested);
    // As the room menu's dissolve entry runs it.
    scene.open = [panel] { panels::roomMenuActions(panel, QStringLiteral("r1")).dissolve(); };
    return scene;
}

// The room menu's dissolve entry, whose question runs inside the menu's own loop.
Scene roomMenuDissolve()
{
    Scene scene = dissolveQuestion();
    auto *panel = qobject_cast<MyRoomPanel *>(scene.view.data());
    panel->setRoomStateProvider([](const QString &) {
        RoomContextMenuBuilder::State state;
        state.relation = 0;
        state.isMember = true;
        state.canDissolve = true;
        return state;
    });
    countRequests(scene, panel, &MyRoomPanel::leaveRoomRequested);
    countRequests(scene, panel, &MyRoomPanel::roomSettingsRequested);
    scene.through = QStringLiteral("解散房间");
    scene.open = [panel] { emit panel->roomMenuRequested(QStringLiteral("r1"), QPoint(40, 40)); };
    return scene;
}

Scene channelMenu()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *panel = new MyChannelPanel(scene.window);
    panel->setMenuStateProvider([](const QString &) { return MyChannelPanel::MenuState{true, false}; });
    scene.view = panel;
    countRequests(scene, panel, &MyChannelPanel::channelSettingsRequested);
    countRequests(scene, panel, &MyChannelPanel::createRoomRequested);
    countRequests(scene, panel, &MyChannelPanel::leaveChannelRequested);
    scene.open = [panel] { emit panel->channelMenuRequested(QStringLiteral("c1"), QPoint(40, 40)); };
    return scene;
}

Scene codeFieldMenu()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *field = new CodeInputEdit(scene.window);
    field->setText(QStringLiteral("ABCD"));
    scene.view = field;
    countRequests(scene, field, &QLineEdit::textChanged);
    scene.open = [field] { emit field->customContextMenuRequested(QPoint(5, 5)); };
    return scene;
}

Scene dockTabMenu()
{
    Scene scene;
    auto *window = new MainWindow(MainWindowOptions{});
    scene.window = window;
    scene.view = window;
    countRequests(scene, window, &MainWindow::createChannelRequested);
    scene.open = [window] {
        QWidget *tab = window->myChannelDock()->tabWidget();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), tab->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tab, &event);
    };
    return scene;
}

Scene reconnectPrompt()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    scene.view = scene.window;
    QWidget *window = scene.window;
    scene.open = [window, requests = scene.requests] {
        if (askReconnect(QStringLiteral("房间"), window))
            ++*requests;
    };
    return scene;
}

// The channel name prompt, asked from the window's channel tab as the wiring connects it.
struct ChannelServices
{
    FakeHttpClient http;
    UserState user;
    ScriptedResolver users;
    ChannelEntityStore channels;
    ChannelListService list{&http, &channels};
    ChannelActionsService actions{&http};
};

Scene channelNamePrompt()
{
    Scene scene;
    auto services = std::make_shared<ChannelServices>();
    auto *window = new MainWindow(MainWindowOptions{});
    window->setMyChannelPanel(new MyChannelPanel);
    signIn(services->user, QStringLiteral("me"), QStringLiteral("Me"));
    wiring::wireChannelPanels(window, &services->list, &services->channels, &services->actions, &services->user,
                              &services->users, nullptr, nullptr, nullptr, nullptr);
    scene.window = window;
    scene.view = window;
    scene.keep = services;
    // Through the channel dock's tab menu, as the user asks for a new channel.
    scene.through = QStringLiteral("创建频道");
    scene.open = [window] {
        QWidget *tab = window->myChannelDock()->tabWidget();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), tab->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(tab, &event);
    };
    scene.sent = [services] { return int(services->http.callsTo(QStringLiteral("/v1/channels")).size()); };
    return scene;
}

Scene audioFileChooser()
{
    Scene scene;
    scene.window = mainWindowStandIn();
    auto *dialog = new AudioSettingsDialog(scene.window);
    dialog->show();
    scene.view = dialog;
    countRequests(scene, dialog, &AudioSettingsDialog::loopFileChosen);
    QPushButton *button = dialog->fileButton();
    scene.open = [button] { button->click(); };
    return scene;
}

using SceneFactory = Scene (*)();

const QHash<QString, SceneFactory> &scenes()
{
    static const QHash<QString, SceneFactory> all{
        {QStringLiteral("delete question"), &deleteQuestion},
        {QStringLiteral("role menu"), &roleMenu},
        {QStringLiteral("new role prompt"), [] { return rolePrompt(false); }},
        {QStringLiteral("rename role prompt"), [] { return rolePrompt(true); }},
        {QStringLiteral("config window question"), &configWindowQuestion},
        {QStringLiteral("dissolve question"), &dissolveQuestion},
        {QStringLiteral("room menu, dissolve question"), &roomMenuDissolve},
        {QStringLiteral("channel menu"), &channelMenu},
        {QStringLiteral("code field menu"), &codeFieldMenu},
        {QStringLiteral("dock tab menu"), &dockTabMenu},
        {QStringLiteral("reconnect prompt"), &reconnectPrompt},
        {QStringLiteral("channel name prompt"), &channelNamePrompt},
        {QStringLiteral("audio file chooser"), &audioFileChooser},
    };
    return all;
}

// The dialogs and menus that exist, shown or not.
QSet<QWidget *> askWidgets()
{
    QSet<QWidget *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu *>(widget) || qobject_cast<QMessageBox *>(widget)
            || qobject_cast<QInputDialog *>(widget) || qobject_cast<QFileDialog *>(widget)
            || (qobject_cast<QDialog *>(widget) && widget->windowTitle() == QStringLiteral("重新连接")))
            found.insert(widget);
    }
    return found;
}

// The dialogs and menus that exist now and did not before, by class name.
QStringList newAskWidgets(const QList<QPointer<QWidget>> &before)
{
    QStringList found;
    for (QWidget *widget : askWidgets()) {
        if (!before.contains(widget))
            found << QString::fromLatin1(widget->metaObject()->className());
    }
    return found;
}

// The question, prompt or menu now open that was not there before the gesture.
QWidget *openAsk(const QSet<QWidget *> &sceneWindows)
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    QWidget *modal = QApplication::activeModalWidget();
    return modal != nullptr && !sceneWindows.contains(modal) ? modal : nullptr;
}

// Answers what is still open as a user would who wants it done: yes, a name, a file, the
// first entry that changes something.
void answerYes(QWidget *ask, const QString &existingFile)
{
    if (auto *box = qobject_cast<QMessageBox *>(ask)) {
        if (QAbstractButton *yes = box->button(QMessageBox::Yes))
            yes->click();
        else
            box->accept();
    } else if (auto *input = qobject_cast<QInputDialog *>(ask)) {
        input->setTextValue(QStringLiteral("新名字"));
        input->accept();
    } else if (auto *files = qobject_cast<QFileDialog *>(ask)) {
        files->selectFile(existingFile);
        static_cast<QDialog *>(files)->accept(); // protected in the file dialog
    } else if (auto *menu = qobject_cast<QMenu *>(ask)) {
        for (QAction *action : menu->actions()) {
            if (action->isEnabled() && !action->isSeparator() && !action->isChecked()
                && !qobject_cast<QWidgetAction *>(action)) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    } else if (auto *dialog = qobject_cast<QDialog *>(ask)) {
        dialog->accept();
    }
}

} // namespace

class AskUserLifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void askerGoesWhileAsking_data();
    void askerGoesWhileAsking();
};

void AskUserLifetimeTest::askerGoesWhileAsking_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("windowGoes");
    // Whether the question stays open (and is then answered yes) when only the view goes.
    QTest::addColumn<bool>("staysWithoutView");

    const QStringList withView{
        QStringLiteral("delete question"),     QStringLiteral("role menu"),
        QStringLiteral("new role prompt"),     QStringLiteral("rename role prompt"),
        QStringLiteral("config window question"), QStringLiteral("dissolve question"),
        QStringLiteral("room menu, dissolve question"),
        QStringLiteral("channel menu"),        QStringLiteral("code field menu"),
        QStringLiteral("audio file chooser"),
    };
    for (const QString &site : withView) {
        // The dissolve question belongs to the window: a panel refresh leaves it open, and the
        // panel's own guard drops the answer.
        const bool stays = site.contains(QStringLiteral("dissolve question"));
        QTest::newRow(qPrintable(site + QStringLiteral(": the view goes"))) << site << false << stays;
        QTest::newRow(qPrintable(site + QStringLiteral(": the window goes"))) << site << true << false;
    }
    // Asked over the window itself.
    for (const QString &site : {QStringLiteral("dock tab menu"), QStringLiteral("reconnect prompt"),
                                QStringLiteral("channel name prompt")})
        QTest::newRow(qPrintable(site + QStringLiteral(": the window goes"))) << site << true << false;
}

void AskUserLifetimeTest::askerGoesWhileAsking()
{
    QFETCH(QString, site);
    QFETCH(bool, windowGoes);
    QFETCH(bool, staysWithoutView);

    QTemporaryFile existing;
    QVERIFY(existing.open());
    Scene scene = scenes().value(site)();
    QVERIFY(scene.window && scene.view);
    scene.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(scene.window));
    QList<QPointer<QWidget>> before;
    for (QWidget *widget : askWidgets())
        before << widget;
    QSet<QWidget *> sceneWindows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        sceneWindows.insert(widget);

    const QPointer<QWidget> victim = windowGoes ? scene.window : scene.view;
    QPointer<QWidget> ask;
    bool asked = false;
    bool outlived = false;
    int turnsSinceDelete = 0;
    QTimer driver;
    driver.setInterval(1);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!asked) {
            ask = openAsk(sceneWindows);
            if (!ask)
                return;
            if (auto *menu = qobject_cast<QMenu *>(ask); menu && !scene.through.isEmpty()) {
                const QList<QAction *> entries = menu->actions();
                const auto entry = std::find_if(entries.cbegin(), entries.cend(), [&](const QAction *action) {
                    return action->text() == scene.through;
                });
                QVERIFY(entry != entries.cend());
                scene.through.clear();
                // Chosen from a turn of its own: the question it opens runs a loop, and this
                // timer does not fire again while its own handler is still on the stack.
                QTimer::singleShot(0, menu, [menu, action = *entry] {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                });
                return;
            }
            asked = true;
            // A refresh or a room exit deletes the view; a sign-out hides the window and
            // deletes it later, from this loop.
            if (windowGoes)
                victim->hide();
            victim->deleteLater();
            return;
        }
        // Whatever is still open a few turns later outlived what it asked about.
        if (ask && ask->isVisible() && ++turnsSinceDelete > 5) {
            outlived = true;
            answerYes(ask, existing.fileName());
        }
    });
    driver.start();
    scene.open();
    // Some gestures ask from the next loop turn (the config window's delete link).
    QTRY_VERIFY2(asked, "the question, prompt or menu did not open");
    QTRY_VERIFY(!ask || !ask->isVisible());
    driver.stop();

    QTRY_VERIFY(victim.isNull());
    QCOMPARE(outlived, !windowGoes && staysWithoutView);
    QCOMPARE(*scene.requests, 0);
    QCOMPARE(scene.sent(), 0);
    // Nothing is left behind, shown or hidden, once the loops have unwound.
    QTRY_COMPARE(newAskWidgets(before), QStringList());

    // The client keeps answering: the event loop runs, and what is left of the window works.
    bool answered = false;
    QTimer::singleShot(0, this, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    if (scene.window) {
        QVERIFY(scene.window->isVisible());
        delete scene.window.data();
    }
}

KESTOVA_TEST_MAIN(AskUserLifetimeTest)
#include "test_ask_user_lifetime.moc"
