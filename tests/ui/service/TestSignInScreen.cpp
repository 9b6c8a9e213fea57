#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/fake/FakeSecretBackend.h"
#include "lib/clock/Clock.h"
#include "tests/support/AppliedTheme.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/AuthorizedFetch.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"
#include "ui/service/widgets/SignInScreen.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace dorvik;

namespace {

// The sign-in screen over a real session store, with secrets kept in memory by a host bridge.
struct Screen {
    explicit Screen(const QString& builtInUrl)
        : prefs(dir.filePath(QStringLiteral("preferences.json"))), hostApi(bridge), secrets(hostApi),
          plain(network, std::chrono::seconds(5)), baseUrl(prefs, builtInUrl),
          sessions(secrets, plain, [this] { return baseUrl.read(); }, Clock::system()), fetch(plain, sessions),
          clients(fetch, [this] { return baseUrl.read(); })
    {
        bridge.registerCommand(QStringLiteral("secret_set"), [this](const CommandArgs& a) {
            saved.insert(a.requireString(QStringLiteral("key")), a.requireString(QStringLiteral("value")));
            return QJsonValue();
        });
        screen = std::make_unique<SignInScreen>(SignInScreen::Services{sessions, baseUrl, clients, toasts},
            QStringLiteral("https://app.dorvik.test/register"));
        screen->resize(400, 556);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    }

    QLineEdit* email() const { return screen->findChild<QLineEdit*>(QStringLiteral("email")); }
    QLineEdit* password() const { return screen->findChild<QLineEdit*>(QStringLiteral("password")); }
    QPushButton* signIn() const { return screen->findChild<QPushButton*>(QStringLiteral("signIn")); }
    QStringList toastTitles() const
    {
        QStringList titles;
        for (Toasts::Id id : toasts.visibleIds())
            titles << toasts.find(id)->title;
        return titles;
    }

    QTemporaryDir dir;
    PreferenceStore prefs;
    HostBridge bridge;
    HostApi hostApi;
    SecretStore secrets;
    QNetworkAccessManager network;
    NetworkTransport plain;
    ApiBaseUrl baseUrl;
    SessionStore sessions;
    AuthorizedFetch fetch;
    ServiceClientCache clients;
    Toasts toasts;
    QMap<QString, QString> saved;
    std::unique_ptr<SignInScreen> screen;
};

} // namespace

class TestSignInScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInButtonRules()
    {
        test::ScriptedHttpServer server;
        Screen s(server.baseUrl());
        QTRY_VERIFY(s.email()->hasFocus());
        QVERIFY(!s.signIn()->isEnabled());
        QTest::keyClicks(s.email(), QStringLiteral("   "));
        QTest::keyClicks(s.password(), QStringLiteral("secret"));
        QVERIFY(!s.signIn()->isEnabled());
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);

        // A password of blanks is taken as typed.
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("   "));
        QVERIFY(s.signIn()->isEnabled());

        // A text not shaped like an address is refused before anything is sent.
        s.email()->setText(QStringLiteral("ada.dorvik.test"));
        QTest::keyClick(s.email(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(s.screen->findChild<QWidget*>(QStringLiteral("emailHint"))->isVisible());
    }

    void busyWhileSigningInThenServiceMessage()
    {
        test::ScriptedHttpServer server;
        Screen s(server.baseUrl());
        bool release = false;
        server.setHandler([&](const test::ScriptedHttpServer::Request&) {
            test::ScriptedHttpServer::Response r;
            r.status = 500;
            r.body = R"({"result":null,"success":false,"error":{"code":0,"message":"Invalid user name or password","details":null},"unAuthorizedRequest":false,"__abp":true})";
            r.hang = !release;
            return r;
        });
        s.email()->setText(QStringLiteral("  ada@dorvik.test "));
        s.password()->setText(QStringLiteral("wrong"));
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 20'000);
        QVERIFY(s.screen->isBusy());
        QVERIFY(!s.signIn()->isEnabled());
        QVERIFY(s.email()->isEnabled() && s.password()->isEnabled());
        QVERIFY(server.requests().first().body.contains(R"("emailAddress":"ada@dorvik.test")"));

        // The hung request fails as a network failure only after the stall limit; answer the next one.
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!s.screen->isBusy(), 30'000);
        s.toasts.clear();
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        QCOMPARE(s.toastTitles(), QStringList{QStringLiteral("Invalid user name or password")});
        QVERIFY(!s.screen->isBusy());
        QCOMPARE(s.email()->text(), QStringLiteral("  ada@dorvik.test "));
        QVERIFY(s.saved.isEmpty());
    }

    // A session the secret store refuses (no store, or longer than its limit with tokens of the size
    // services issue) shows the store's text, never the wrong-details hint, and the text is logged.
    void storageRefusalShowsTheHostText_data()
    {
        QTest::addColumn<bool>("storeAbsent");
        QTest::addColumn<int>("tokenChars");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no secret store") << true << 64 << FakeSecretBackend::unavailableText();
        QTest::newRow("2 KB access token")
            << false << 2048
            << QStringLiteral("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    }
    void storageRefusalShowsTheHostText()
    {
        QFETCH(bool, storeAbsent);
        QFETCH(int, tokenChars);
        QFETCH(QString, toast);
        const QString token = QString(tokenChars, QChar(u'x'));
        const QJsonObject result{{QStringLiteral("accessToken"), token}, {QStringLiteral("expireInSeconds"), 86400},
            {QStringLiteral("refreshToken"), QString(44, QChar(u'r'))}, {QStringLiteral("loggedIntoUserId"), 7}};
        test::ScriptedHttpServer server;
        server.always({200, QJsonDocument(QJsonObject{{QStringLiteral("result"), result}}).toJson()});
        Screen s(server.baseUrl());
        const std::unique_ptr<SecretBackend> backend =
            storeAbsent ? std::make_unique<FakeSecretBackend>() : createSecretBackend();
        registerSecretCommands(s.bridge, *backend);
        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("pw"));
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        Log::setSink(previous);
        QCOMPARE(s.toastTitles(), QStringList{toast});
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.sessions.state().status != SessionStatus::LoggedIn);
        QCOMPARE(lines.filter(toast).size(), 1);
    }

    void unreachableServerNamesTheStoredAddress()
    {
        Screen s(QStringLiteral("http://127.0.0.1:1"));
        s.baseUrl.store(QStringLiteral("  http://127.0.0.1:9///  "));
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("pw"));
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        QCOMPARE(s.toastTitles(),
            QStringList{QStringLiteral("Can't reach http://127.0.0.1:9 — check Server settings.")});
    }

    void signInAgainstTheService()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        Screen s(server.baseUrl());
        QSignalSpy states(&s.sessions, &SessionStore::stateChanged);
        QTest::keyClicks(s.email(), QStringLiteral("grace@dorvik.test"));
        QTest::keyClicks(s.password(), test::DevServerProcess::seedPassword());
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(s.sessions.state().status, SessionStatus::LoggedIn, 20'000);
        QVERIFY(s.saved.contains(QStringLiteral("session")));
        QVERIFY(s.toastTitles().isEmpty());

        Screen twoFactor(server.baseUrl());
        twoFactor.email()->setText(QStringLiteral("otp@dorvik.test"));
        twoFactor.password()->setText(test::DevServerProcess::seedPassword());
        QTest::mouseClick(twoFactor.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!twoFactor.toastTitles().isEmpty(), 20'000);
        QCOMPARE(twoFactor.toastTitles().first(),
            QStringLiteral("This account requires two-factor verification, which isn't supported in the desktop app "
                           "yet. Please sign in on the web."));
    }

    void serverSettingsDialog()
    {
        test::ScriptedHttpServer server;
        Screen s(QStringLiteral("http://built-in.test"));
        {
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            QCOMPARE(dialog.urlField()->text(), QStringLiteral("http://built-in.test"));
            QVERIFY(!dialog.resetButton());
            dialog.show();
            dialog.urlField()->setText(QStringLiteral(" http://10.0.0.1:44301// "));
            QTest::keyClick(dialog.urlField(), Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(s.prefs.get(prefs::apiBaseUrl), std::optional<QString>(QStringLiteral("http://10.0.0.1:44301")));
        QCOMPARE(s.toastTitles(), QStringList{QStringLiteral("Server updated — sign in again if data looks stale")});
        {
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            QVERIFY(dialog.resetButton());
            QTest::mouseClick(dialog.resetButton(), Qt::LeftButton);
        }
        QVERIFY(!s.prefs.contains(prefs::apiBaseUrl));
        QCOMPARE(s.toastTitles().last(), QStringLiteral("Server reset to default"));
        {
            s.baseUrl.store(QStringLiteral("http://x.test"));
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            dialog.show();
            dialog.urlField()->setText(QStringLiteral("   "));
            QTest::keyClick(dialog.urlField(), Qt::Key_Return);
            QVERIFY(!s.prefs.contains(prefs::apiBaseUrl));
            QCOMPARE(s.baseUrl.read(), QStringLiteral("http://built-in.test"));
        }
        {
            s.baseUrl.store(QStringLiteral("http://kept.test"));
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            dialog.show();
            dialog.urlField()->setText(QStringLiteral("http://other.test"));
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(s.baseUrl.read(), QStringLiteral("http://kept.test"));
        }
    }

    void screenshots()
    {
        for (const bool dark : {false, true}) {
            const test::Theme theme(dark);
            Screen s(QStringLiteral("http://127.0.0.1:44301"));
            s.email()->setText(QStringLiteral("ada@dorvik.test"));
            s.password()->setText(QStringLiteral("secret"));
            QTest::qWait(100);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            QVERIFY(s.screen->grab().save(test::screenshotPath(QStringLiteral("signin-") + suffix)));

            s.baseUrl.store(QStringLiteral("http://127.0.0.1:44301"));
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts, s.screen.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::qWait(100);
            QVERIFY(dialog.grab().save(test::screenshotPath(QStringLiteral("server-settings-") + suffix)));
        }
    }
};

QTEST_MAIN(TestSignInScreen)
#include "TestSignInScreen.moc"
