// Every question, prompt, dialog and context menu of the chat views, opened as the user opens
// it, while what it was opened over is deleted the way the client deletes it: the room's feed
// view when the room is left (the messages tab drops it in setFeeds), or the whole window when a
// sign-out or an expired session replaces it (deleteLater). Nothing may crash, nothing may stay
// open over what is gone, no request may leave a deleted view, and the event loop must still
// answer afterwards.
#include "chat_feed_test_util.h"

#include "ui/chat/chat_compose_dialog.h"
#include "ui/chat/chat_feed_view.h"
#include "ui/chat/chat_message_row.h"
#include "ui/chat/chat_tab_bar.h"
#include "ui/chat/image_viewer_dialog.h"
#include "ui/chat/messages_tab.h"

#include "support/test_main.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using chattest::message;
using chattest::tag;

namespace {

enum class Victim
{
    Feed,   // the room is left: the messages tab drops the room's feed view
    Window, // the window is replaced, as the shell does on sign-out or session expiry
};

const QString kRoom = QStringLiteral("r1");

// Counts every request signal of the objects it watches ("...Requested" and the relays of the
// messages tab); what a view or the tab loads by itself while scrolling is left out.
class RequestCounter : public QObject
{
    Q_OBJECT
public:
    int count = 0;
    QStringList names;

    void watch(QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QByteArray name = method.name();
            if (method.methodType() != QMetaMethod::Signal || !name.endsWith("Requested") || name.startsWith("load"))
                continue;
            connect(object, method, this, slot);
        }
    }

public slots:
    void hit()
    {
        ++count;
        if (const QObject *from = sender())
            names << QString::fromLatin1(from->metaObject()->method(senderSignalIndex()).name());
    }
};

// A window holding the messages tab, with one room whose feed has a message (from another
// user, in a tag) and two tags, every permission granted, and enough other rooms that the tab
// strip needs its overflow button.
struct Stage
{
    QPointer<QWidget> window;
    QPointer<MessagesTab> tab;
    QPointer<ChatFeedView> feed;
    QList<MessagesTab::FeedTab> tabs;

    Stage()
    {
        window = new QWidget;
        auto *layout = new QVBoxLayout(window);
        tab = new MessagesTab(window);
        layout->addWidget(tab);
        tab->setCanHidePredicate([](const QString &, const QString &, bool) { return true; });
        tab->setCanMutePredicate([](const QString &, const QString &) { return true; });
        tab->setCanBanPredicate([](const QString &, const QString &) { return true; });
        tab->setCanRetagPredicate([](const QString &, const QString &, bool) { return true; });
        tab->setCanEditTagPredicate([](const QString &, const QString &) { return true; });
        tab->setCanCreateTagPredicate([](const QString &) { return true; });
        tab->setCanUnsubscribePredicate([](const QString &) { return true; });
        tabs << MessagesTab::FeedTab{kRoom, QStringLiteral("room one")};
        for (int i = 2; i <= 12; ++i)
            tabs << MessagesTab::FeedTab{QStringLiteral("r%1").arg(i), QStringLiteral("room number %1").arg(i)};
        tab->setFeeds(tabs);
        tab->setCurrentFeed(kRoom);
        tab->setTags(kRoom, true, {tag(1, "one", "u5", "m1", 1), tag(2, "two", "u5", "m9", 1)});
        tab->appendMessage(kRoom, message("m1", 1, "u5", 0, 1));
        feed = tab->feedView(kRoom);
        window->resize(520, 480);
        window->show();
    }
    ~Stage() { delete window.data(); }

    // Deletes the victim the way the client does; runs inside the site's event loop.
    void kill(Victim victim)
    {
        if (victim == Victim::Feed) {
            tab->setFeeds(tabs.mid(1));
        } else {
            window->hide();
            window->deleteLater();
        }
    }
};

QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

template<typename T>
T *openModal()
{
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QPushButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Chooses an entry of the open menu with the mouse, as the user does: the menu closes, then
// the entry's action runs.
void choose(QMenu *menu, const QString &text)
{
    QAction *action = actionNamed(menu, text);
    QVERIFY2(action && action->isEnabled(), qPrintable(text));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

// One step of a site: once `ready` holds, `act` runs from its own zero timer, so that a nested
// loop it starts does not block the poll that drives the next steps.
struct Step
{
    std::function<bool()> ready;
    std::function<void()> act;
};

using Script = std::function<QList<Step>(Stage &)>;

QPoint somewhere(QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

// The sites, by name: the user's way there, ending with the dialog or menu open.
QHash<QString, Script> sites()
{
    QHash<QString, Script> all;
    const auto always = [] { return true; };

    all.insert("link prompt", [always](Stage &s) -> QList<Step> {
        ChatMessageRow *row = s.feed->flatEntries().first().row;
        return {{always, [row] { emit row->bodyLabel()->linkActivated(QStringLiteral("https://example.org/")); }},
                {[] { return openModal<QDialog>() != nullptr; }, {}}};
    });
    all.insert("compose", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->openCompose(false); }},
                {[] { return openModal<ChatComposeDialog>() != nullptr; }, {}}};
    });
    all.insert("compose image picker", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->openCompose(true); }},
                {[] { return openModal<ChatComposeDialog>() != nullptr; },
                 [] { openModal<ChatComposeDialog>()->addImageButtonWidget()->click(); }},
                {[] { return openModal<QFileDialog>() != nullptr; }, {}}};
    });
    all.insert("ban question", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->showMessageMenu(QStringLiteral("m1"), somewhere(feed)); }},
                {[] { return openMenu() != nullptr; }, [] { choose(openMenu(), QStringLiteral("封禁此用户")); }},
                {[] { return openModal<QMessageBox>() != nullptr; }, {}}};
    });
    all.insert("message menu", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->showMessageMenu(QStringLiteral("m1"), somewhere(feed)); }},
                {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("tag picker", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->tagButtonWidget()->click(); }}, {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("input edit menu", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { emit feed->inputLine()->customContextMenuRequested(QPoint(4, 4)); }},
                {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("tag menu", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->showTagMenu(1, somewhere(feed), true); }},
                {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("tag rename prompt", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->showTagMenu(1, somewhere(feed), true); }},
                {[] { return openMenu() != nullptr; }, [] { choose(openMenu(), QStringLiteral("重命名标签")); }},
                {[] { return openModal<QInputDialog>() != nullptr; },
                 // Typed, not yet confirmed: the answer must not leave once the view is gone.
                 [] { openModal<QInputDialog>()->setTextValue(QStringLiteral("renamed")); }}};
    });
    all.insert("tag delete dialog", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->showTagMenu(1, somewhere(feed), true); }},
                {[] { return openMenu() != nullptr; }, [] { choose(openMenu(), QStringLiteral("删除标签")); }},
                {[] { return openModal<QDialog>() != nullptr; }, {}}};
    });
    all.insert("image picker", [always](Stage &s) -> QList<Step> {
        QPointer<ChatFeedView> feed = s.feed;
        return {{always, [feed] { feed->pickImages(); }}, {[] { return openModal<QFileDialog>() != nullptr; }, {}}};
    });
    all.insert("tab overflow menu", [always](Stage &s) -> QList<Step> {
        QPointer<ChatTabBar> bar = s.tab->chatTabBar();
        return {{always, [bar] { bar->overflowButton()->click(); }}, {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("tab menu", [always](Stage &s) -> QList<Step> {
        QPointer<ChatTabBar> bar = s.tab->chatTabBar();
        return {{always,
                 [bar] {
                     const QPoint at = bar->roomTabRect(0).center();
                     QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
                     QApplication::sendEvent(bar, &event);
                 }},
                {[] { return openMenu() != nullptr; }, {}}};
    });
    all.insert("image viewer save", [always](Stage &s) -> QList<Step> {
        QPointer<MessagesTab> tab = s.tab;
        return {{always,
                 [tab] {
                     // As the tab opens it for an activated image: a child of the tab, shown.
                     auto *viewer = new ImageViewerDialog(QByteArray("not really a picture"), QStringLiteral("a.png"),
                                                          QStringLiteral("image/png"), tab);
                     viewer->show();
                 }},
                {[] { return openModal<ImageViewerDialog>() != nullptr; },
                 [] { buttonNamed(openModal<ImageViewerDialog>(), QStringLiteral("另存为…"))->click(); }},
                {[] { return openModal<QFileDialog>() != nullptr; }, {}}};
    });
    return all;
}

} // namespace

Q_DECLARE_METATYPE(Victim)

class ChatAskUserLifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void victimDiesWhileAsking_data();
    void victimDiesWhileAsking();
};

void ChatAskUserLifetimeTest::victimDiesWhileAsking_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<Victim>("victim");
    const QStringList feedSites = {"compose",   "compose image picker", "ban question",      "message menu",
                                   "tag picker", "input edit menu",      "tag menu",          "tag rename prompt",
                                   "tag delete dialog", "image picker"};
    for (const QString &site : feedSites)
        QTest::newRow(qPrintable(site + QStringLiteral(" / room left"))) << site << Victim::Feed;
    // The link prompt, the tab strip's menus and the image viewer belong to the window, not to
    // one room.
    for (const QString &site : feedSites + QStringList{"link prompt", "tab overflow menu", "tab menu", "image viewer save"})
        QTest::newRow(qPrintable(site + QStringLiteral(" / window replaced"))) << site << Victim::Window;
}

void ChatAskUserLifetimeTest::victimDiesWhileAsking()
{
    QFETCH(QString, site);
    QFETCH(Victim, victim);

    Stage stage;
    QVERIFY(QTest::qWaitForWindowExposed(stage.window));
    QVERIFY(stage.feed);
    RequestCounter requests;
    requests.watch(stage.feed);
    requests.watch(stage.tab);
    requests.watch(stage.tab->chatTabBar());

    // The poll walks the script; after the last step it deletes the victim from inside the
    // site's loop. Whatever is still open a second later outlived what it was opened over.
    QList<Step> steps = sites().value(site)(stage);
    QVERIFY(!steps.isEmpty());
    int next = 0;
    bool killed = false;
    bool leftOpen = false;
    QTimer poll;
    QElapsedTimer sinceKill;
    connect(&poll, &QTimer::timeout, &poll, [&] {
        if (killed) {
            QWidget *still = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                               : QApplication::activePopupWidget();
            if (still && sinceKill.elapsed() > 1000) {
                leftOpen = true;
                still->close();
            }
            return;
        }
        if (next < steps.size()) {
            if (!steps.at(next).ready())
                return;
            if (steps.at(next).act)
                QTimer::singleShot(0, &poll, steps.at(next).act);
            ++next;
            return;
        }
        killed = true;
        sinceKill.start();
        stage.kill(victim);
    });
    poll.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(killed, 5000);
    if (victim == Victim::Feed)
        QTRY_VERIFY(stage.feed.isNull());
    else
        QTRY_VERIFY(stage.window.isNull());
    // Every nested loop has returned and nothing is left open.
    QTRY_VERIFY(!QApplication::activeModalWidget() && !QApplication::activePopupWidget());
    QVERIFY(!leftOpen);
    QCOMPARE(requests.names, QStringList());

    // The client still answers: timers fire, and the tab (when it lives) takes new work.
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    if (stage.tab) {
        QVERIFY(!stage.tab->feedView(kRoom));
        stage.tab->setFeeds(stage.tabs);
        QVERIFY(stage.tab->feedView(kRoom));
    }
}

KESTOVA_TEST_MAIN(ChatAskUserLifetimeTest)
#include "test_chat_ask_user_lifetime.moc"
