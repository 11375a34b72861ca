#include "Config.h"
#include "GUIManager.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "MqttClient.h"
#include "MqttProbe.h"
#include "UiMqttService.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_UiMqttService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    QScopedPointer<Config> m_config;
    manager::MqttClient m_client;
    QScopedPointer<UiMqttService> m_service;
    MqttProbe m_peer;

    QString path() const { return m_dir.filePath(QStringLiteral("gui.conf")); }

    // Asks for the configuration and returns it; the request follows any earlier one.
    QJsonObject fetchConfig()
    {
        const int from = m_peer.count();
        m_peer.publish(QStringLiteral("zent/ui/config/get"), "{}");
        const int at = m_peer.waitFor(QStringLiteral("zent/ui/config"), 5000, from);
        return at < 0 ? QJsonObject() : m_peer.at(at).json();
    }

    // Sends a change and returns how many configurations were published for it; a status
    // request behind it marks the end, as the service answers in order.
    int sendSet(const QByteArray& body)
    {
        const int from = m_peer.count();
        m_peer.publish(QStringLiteral("zent/ui/config/set"), body);
        m_peer.publish(QStringLiteral("zent/ui/status/get"), "");
        const int end = m_peer.waitFor(QStringLiteral("zent/ui/status"), 5000, from);
        int published = 0;
        for (int i = from; i < end; ++i)
            published += m_peer.at(i).topic == QLatin1String("zent/ui/config") ? 1 : 0;
        return end < 0 ? -1 : published;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("kstv-terminal-ui"));
        QCoreApplication::setApplicationVersion(QStringLiteral("0.0.1-1-g1045188"));
        QVERIFY(m_broker.start());
        QVERIFY(m_peer.connectTo(m_broker.host(), m_broker.port()));
        QVERIFY(m_peer.subscribe(QStringLiteral("zent/ui/#")));
        m_config.reset(new Config(path(), GUIManager::Defaults));
        m_config->addOverrides(
            { { QStringLiteral("mqtt/host"), m_broker.host() }, { QStringLiteral("mqtt/port"), m_broker.port() },
                { QStringLiteral("mqtt/username"), "lane" }, { QStringLiteral("mqtt/password"), "secret" } });
        m_service.reset(new UiMqttService(m_client, *m_config));
        connect(&m_client, &manager::MqttClient::connected, m_service.data(), &UiMqttService::onConnected);
        connect(&m_client, &manager::MqttClient::received, m_service.data(), &UiMqttService::onReceived);
        // As the GUI manager does on every change.
        connect(m_config.data(), &Config::configChanged, m_service.data(), &UiMqttService::publishConfig);
    }

    void announce()
    {
        QSignalSpy ready(m_service.data(), &UiMqttService::ready);
        m_client.subscribe(QStringLiteral("zent/#")); // as the lane's own topics would
        m_service->configure();
        QVERIFY(ready.wait(5000));
        const int info = m_peer.waitFor(QStringLiteral("zent/ui/info"));
        const int status = m_peer.waitFor(QStringLiteral("zent/ui/status"));
        const int config = m_peer.waitFor(QStringLiteral("zent/ui/config"));
        QVERIFY(info >= 0 && info < status && status < config);
        QCOMPARE(m_peer.at(info).json().value("version").toString(), QStringLiteral("0.0.1-1-g1045188"));
        QCOMPARE(m_peer.at(status).json(), QJsonObject({ { "technician", false }, { "service", true } }));
        QVERIFY(!m_peer.at(status).retained);

        // Nobody reads the PIN, the broker credentials or a camera password.
        const QJsonObject published = m_peer.at(config).json();
        QCOMPARE(published.value("mqtt").toObject().keys(), QStringList({ "base", "host", "port" }));
        QVERIFY(!published.value("gui").toObject().contains("settingsPin"));
        QCOMPARE(published.value("camera").toObject().value("alpr1").toString(), "https://zent@127.0.0.11:8000");
        QVERIFY(!m_peer.at(config).payload.contains("plou"));

        // Exact topics only: a topic that merely holds the root or a suffix acts on nothing.
        LogCapture log;
        const int before = m_peer.count();
        m_peer.publish(QStringLiteral("zent/ui/lane/status/get"), "");
        m_peer.publish(QStringLiteral("zent/ui/status/get/x"), "");
        m_peer.publish(QStringLiteral("zent/uix/status/get"), "");
        QCOMPARE(fetchConfig().value("log").toObject().value("level").toInt(), 2);
        QCOMPARE(m_peer.waitFor(QStringLiteral("zent/ui/status"), 0, before), -1);
        QVERIFY(log.contains(QStringLiteral("[GUIManager] Message received : zent/ui/lane/status/get")));
        QVERIFY(!log.contains(QStringLiteral("[GUIManager] Message received : zent/uix/status/get")));
    }

    void setAccepted()
    {
        LogCapture log;
        QSignalSpy changed(m_config.data(), &Config::configChanged);
        // Text that converts cleanly; a stripped URL and unchanged locked keys sent back are no
        // change; keys the store does not hold are ignored, all in one change.
        QCOMPARE(
            sendSet(
                "{\"gui\":{\"displayOffMin\":\"5\",\"showCursor\":\"false\",\"locale\":\"en_US\",\"noSuchSetting\":5},"
                "\"camera\":{\"alpr1\":\"https://zent@127.0.0.11:8000\",\"numberOfRetries\":2147483647},"
                "\"card-bo\":{\"url\":\"https://127.0.0.1:9876\",\"ignoreSslErrors\":true},"
                "\"log\":{\"level\":3},\"nosuchgroup\":{\"x\":1},\"topics\":{\"update\":\"zent/update\"}}"),
            1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_config->get("gui/displayOffMin").toInt(), 5);
        QCOMPARE(m_config->get("gui/showCursor").toBool(), false);
        QCOMPARE(m_config->get("camera/numberOfRetries").toInt(), 2147483647);
        QCOMPARE(m_config->get("camera/alpr1").toString(), QStringLiteral("https://zent:plou@127.0.0.11:8000"));
        for (const char* key : { "gui/noSuchSetting", "nosuchgroup/x", "topics/update" })
            QVERIFY2(
                !m_config->keys().contains(key) && !readFile(path()).contains(QByteArray(key).split('/').last()), key);
        QCOMPARE(log.startingWith(QStringLiteral("[GUIManager] WARN")),
            QStringList(
                "[GUIManager] WARN: Settings this terminal does not hold, ignored: gui/noSuchSetting, nosuchgroup/x, "
                "topics/update"));
    }

    void setRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning"); // after "WARN: ", when it matters
        const QString locked = QStringLiteral("Configuration not changed: %1: protected, cannot be changed remotely");
        for (const auto& [name, body, key] : std::initializer_list<std::tuple<const char*, const char*, const char*>> {
                 { "not an object", "[1]", "" }, { "port text", "{\"mqtt\":{\"port\":\"18x\"}}", "" },
                 { "port high", "{\"mqtt\":{\"port\":70000}}", "" }, { "level", "{\"log\":{\"level\":5}}", "" },
                 { "negative", "{\"gui\":{\"displayOffMin\":-1}}", "" },
                 { "int too big", "{\"gui\":{\"animSwitchSec\":2147483648}}", "" },
                 { "bool", "{\"log\":{\"stderr\":\"maybe\"}}", "" },
                 { "locale", "{\"gui\":{\"locale\":\"de_DE\"}}", "" },
                 { "empty root", "{\"mqtt\":{\"base\":\"\"}}", "" },
                 { "wildcard root", "{\"mqtt\":{\"base\":\"zent/#\"}}", "" },
                 { "nul root", "{\"mqtt\":{\"base\":\"zent\\u0000ui\"}}", "" },
                 { "empty topic", "{\"topics\":{\"rfid\":\"\"}}", "" },
                 { "wildcard topic", "{\"topics\":{\"rfid\":\"zent/#\"}}", "" },
                 { "plus topic", "{\"topics\":{\"dispenser\":\"zent/+/x\"}}", "" },
                 { "pin right", "{\"gui\":{\"settingsPin\":\"5283\",\"animSwitchSec\":1}}", "gui/settingsPin" },
                 { "pin wrong", "{\"gui\":{\"settingsPin\":\"0000\",\"animSwitchSec\":1}}", "gui/settingsPin" },
                 { "password right", "{\"mqtt\":{\"password\":\"secret\"}}", "mqtt/password" },
                 { "password wrong", "{\"mqtt\":{\"password\":\"guess\"}}", "mqtt/password" },
                 { "user right", "{\"mqtt\":{\"username\":\"lane\"}}", "mqtt/username" },
                 { "secret word", "{\"camera\":{\"apiToken\":\"\"}}", "camera/apiToken" },
                 { "protected path", "{\"card-bo\":{\"privKey\":\"/tmp/k\"}}", "card-bo/privKey" },
                 { "protected bool", "{\"card-bo\":{\"ignoreSslErrors\":false}}", "card-bo/ignoreSslErrors" },
                 { "protected number", "{\"card-bo\":{\"ignoreSslErrors\":0}}", "card-bo/ignoreSslErrors" },
                 { "broker host", "{\"mqtt\":{\"host\":\"127.0.0.2\"}}", "mqtt/host" },
                 { "broker port", "{\"mqtt\":{\"port\":1884}}", "mqtt/port" },
                 { "back office", "{\"card-bo\":{\"url\":\"https://127.0.0.3:9876\"}}", "card-bo/url" },
                 { "other spelling", "{\"gui\":{\"settingsPin\\\\\":\"0000\"}}", "" },
                 { "one bad of two", "{\"gui\":{\"displayOffMin\":9},\"log\":{\"level\":-1}}", "" } })
            QTest::newRow(name) << QByteArray(body) << (*key ? locked.arg(key) : QString());
        QTest::newRow("port zero") << QByteArray("{\"mqtt\":{\"port\":0}}")
                                   << "Configuration not changed: mqtt/port: port out of range 1-65535";
        QTest::newRow("long text") << "{\"gui\":{\"screenSaverImg\":\"" + QByteArray(4097, 'a') + "\"}}"
                                   << "Configuration not changed: gui/screenSaverImg: text longer than 4096 bytes";
        QTest::newRow("long text in bytes") // 2,049 Greek letters, two bytes each
            << "{\"gui\":{\"screenSaverImg\":\"" + QString(2049, QChar(0x3b1)).toUtf8() + "\"}}"
            << "Configuration not changed: gui/screenSaverImg: text longer than 4096 bytes";
        QByteArray many = "{\"gui\":{\"animSwitchSec\":7},\"x\":{";
        for (int i = 0; many.size() <= 65536; ++i)
            many += "\"k" + QByteArray::number(i) + "\":1,";
        QTest::newRow("oversized") << many + "\"z\":1}}"
                                   << "Message ignored, larger than 65536 bytes: zent/ui/config/set";
    }

    void setRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        LogCapture log;
        QSignalSpy changed(m_config.data(), &Config::configChanged);
        const QByteArray before = readFile(path());
        QVERIFY(!before.isEmpty());
        QCOMPARE(sendSet(body), 0);
        QCOMPARE(readFile(path()), before);
        QCOMPARE(changed.size(), 0);
        const QStringList warnings = log.startingWith(QStringLiteral("[GUIManager] WARN: "));
        QCOMPARE(warnings.size(), 1);
        if (warning.isEmpty())
            QVERIFY2(warnings.first().startsWith("[GUIManager] WARN: Configuration not changed: "),
                qPrintable(warnings.first()));
        else
            QCOMPARE(warnings.first(), "[GUIManager] WARN: " + warning); // the same whatever a hidden value was
        QCOMPARE(m_config->get("gui/displayOffMin").toInt(), 5);
        QVERIFY(!log.startingWith("[GUIManager]").join('\n').contains("\"0000\"")); // nor is a PIN logged
    }

    void brokerRestarts()
    {
        // The service subscribes on every connection and the client renews its list: each
        // reconnection sends the same subscriptions once, however many came before.
        QSignalSpy ready(m_service.data(), &UiMqttService::ready);
        m_client.subscribe(QStringLiteral("zent/#")); // as in announce(): stored once
        m_client.setRetryMillis(300);
        m_service->configure(); // a live connection stays; the new interval applies
        QTRY_VERIFY_WITH_TIMEOUT(m_client.isConnected(), 5000);
        const int connections = ready.count();
        m_peer.disconnect();
        for (int restart = 1; restart <= 3; ++restart) {
            LogCapture log;
            m_broker.stop();
            QVERIFY(m_broker.start());
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), connections + restart, 10000);
            QStringList subscribed = log.startingWith(QStringLiteral("[MqttClient] Subscribing to "));
            subscribed.sort();
            QCOMPARE(subscribed,
                QStringList({ "[MqttClient] Subscribing to 'zent/#' with QoS = 0",
                    "[MqttClient] Subscribing to 'zent/ui/config/get' with QoS = 0",
                    "[MqttClient] Subscribing to 'zent/ui/config/set' with QoS = 0",
                    "[MqttClient] Subscribing to 'zent/ui/info/get' with QoS = 0",
                    "[MqttClient] Subscribing to 'zent/ui/status/get' with QoS = 0" }));
        }
        // One answer per request.
        QVERIFY(m_peer.connectTo(m_broker.host(), m_broker.port()));
        QVERIFY(m_peer.subscribe(QStringLiteral("zent/ui/#")));
        const int from = m_peer.count();
        m_peer.publish(QStringLiteral("zent/ui/info/get"), "");
        QVERIFY(fetchConfig().contains("log")); // answered in order: the info is in by now
        int infos = 0;
        for (int i = from; i < m_peer.count(); ++i)
            infos += m_peer.at(i).topic == QLatin1String("zent/ui/info") ? 1 : 0;
        QCOMPARE(infos, 1);
    }

    void invalidRoot()
    {
        LogCapture log;
        m_config->addOverrides({ { QStringLiteral("mqtt/base"), QStringLiteral("zent/+") } });
        QCOMPARE(m_service->root() + m_service->root(), QStringLiteral("zent/uizent/ui")); // logged once
        QCOMPARE(log.count(QStringLiteral("[GUIManager] ERROR: Invalid MQTT base topic 'zent/+', using 'zent/ui'")), 1);
        QCOMPARE(fetchConfig().value("log").toObject().value("level").toInt(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_UiMqttService)
#include "tst_UiMqttService.moc"
