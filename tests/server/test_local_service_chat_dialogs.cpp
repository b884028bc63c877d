// The chat dock of a real main window, wired to one client's services, against the local
// service: the room's owner removes the user from the room while the user has the compose
// dialog or the ban question open over the room's chat. The room goes from the client, the
// dialog with it, and the client keeps working.
#include "service_client.h"

#include "room/room_moderation_service.h"
#include "server/local_service.h"
#include "server/rooms_api.h"
#include "support/test_main.h"
#include "ui/chat/chat_compose_dialog.h"
#include "ui/chat/chat_feed_view.h"
#include "ui/chat/messages_tab.h"
#include "ui/main/main_window.h"
#include "ui/main/main_window_options.h"
#include "ui/panels/current_room_panel.h"
#include "ui/panels/my_channel_panel.h"
#include "ui/panels/my_room_panel.h"
#include "user/abstract_user_resolver.h"
#include "user/user_profile.h"
#include "user/user_state.h"
#include "wiring/chat_wiring_tab.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

using servertest::Client;
using servertest::connectClient;
using servertest::kWaitMs;
using servertest::meetInRoom;
using servertest::ServiceRig;

namespace {

// Knows nobody's name; the chat shows ids then.
class NoNames : public AbstractUserResolver
{
public:
    void request(const QString &) override {}
    void requestMany(const QStringList &) override {}
    QString nickname(const QString &) const override { return {}; }
    QString username(const QString &) const override { return {}; }
};

} // namespace

class LocalServiceChatDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void removedFromTheRoomWhileAsking_data();
    void removedFromTheRoomWhileAsking();
};

void LocalServiceChatDialogsTest::removedFromTheRoomWhileAsking_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("compose") << "compose";
    QTest::newRow("ban question") << "ban question";
}

void LocalServiceChatDialogsTest::removedFromTheRoomWhileAsking()
{
    QFETCH(QString, dialog);

    ServiceRig rig;
    QVERIFY(rig.start());
    Client alice(QStringLiteral("device-a"));
    Client bob(QStringLiteral("device-b"));
    QVERIFY(connectClient(rig, alice, QStringLiteral("13800138001")));
    QVERIFY(connectClient(rig, bob, QStringLiteral("13800138002")));

    // Bob's main window, its chat dock wired to Bob's services as the shell wires it.
    UserState bobState;
    UserProfile profile;
    profile.userId = bob.userId;
    bobState.applyProfile(profile);
    NoNames names;
    auto window = std::make_unique<MainWindow>(MainWindowOptions{});
    window->setCurrentRoomPanel(new CurrentRoomPanel);
    window->setMyRoomPanel(new MyRoomPanel);
    window->setMyChannelPanel(new MyChannelPanel);
    wiring::wireChat<MessagesTab>(window.get(), bob.rooms.session(), bob.rooms.entityStore(),
                                  bob.rooms.moderationService(), bob.rooms.chatService(), &bobState, &names,
                                  bob.channels.entityStore(), nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    MessagesTab *tab = window->messagesTab();

    // Alice's temporary room; Bob joins it by its code, and Alice says something in it.
    const QString roomId = meetInRoom(alice, {&bob});
    QVERIFY(!roomId.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(tab->feedView(roomId) != nullptr, kWaitMs);
    alice.rooms.chatService()->sendMessage(roomId, QStringLiteral("hello"), 0, QString());
    QTRY_COMPARE_WITH_TIMEOUT(tab->feedView(roomId)->flatEntries().size(), 1, kWaitMs);
    QPointer<ChatFeedView> feed = tab->feedView(roomId);
    // Bob may ban (as if he held the right), so that the question can be asked at all.
    feed->setCanBan([](const QString &) { return true; });

    QSignalSpy bans(tab, &MessagesTab::banRequested);
    QSignalSpy sends(tab, &MessagesTab::sendMessageRequested);
    bool removed = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget *open = QApplication::activeModalWidget();
        const bool asking = dialog == QLatin1String("compose") ? qobject_cast<ChatComposeDialog *>(open) != nullptr
                                                               : qobject_cast<QMessageBox *>(open) != nullptr;
        if (dialog != QLatin1String("compose")) {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *action : menu->actions()) {
                    if (action->text() == QStringLiteral("封禁此用户"))
                        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                }
                return;
            }
        }
        if (asking && !removed) {
            removed = true;
            // The owner bans Bob through the service while the dialog is open.
            alice.rooms.moderationService()->banIn(roomId, bob.userId);
        }
    });
    poll.start(10);
    if (dialog == QLatin1String("compose"))
        QTimer::singleShot(0, feed, [feed] { feed->openCompose(false); });
    else
        QTimer::singleShot(0, feed, [feed] { feed->showMessageMenu(feed->flatEntries().first().message.id, QPoint(50, 50)); });

    QTRY_VERIFY_WITH_TIMEOUT(removed, kWaitMs);
    // The room is gone from Bob's client: no active room, no feed, no dialog left.
    QTRY_VERIFY_WITH_TIMEOUT(bob.activeRoomId().isEmpty(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(feed.isNull(), kWaitMs);
    QVERIFY(!tab->feedView(roomId));
    QTRY_VERIFY(!QApplication::activeModalWidget() && !QApplication::activePopupWidget());
    QCOMPARE(bans.size(), 0);
    QCOMPARE(sends.size(), 0);
    QVERIFY(rig.service->rooms()->room(roomId)->bans.contains(bob.userId));

    // Bob's client keeps working: he opens a room of his own, and its chat appears.
    poll.stop();
    bob.rooms.createService()->createTempRoom(-1);
    QTRY_VERIFY_WITH_TIMEOUT(!bob.activeRoomId().isEmpty() && bob.activeRoomId() != roomId, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(tab->feedView(bob.activeRoomId()) != nullptr, kWaitMs);
}

KESTOVA_TEST_MAIN(LocalServiceChatDialogsTest)
#include "test_local_service_chat_dialogs.moc"
