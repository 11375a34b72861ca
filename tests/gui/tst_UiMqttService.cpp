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
        // Text that converts cleanly; a stripped URL and an unchanged protected key sent back are no change.
        m_peer.publish(QStringLiteral("zent/ui/config/set"),
            "{\"gui\":{\"displayOffMin\":\"5\",\"showCursor\":\"false\",\"locale\":\"en_US\",\"settingsPin\":\"5283\"},"
            "\"camera\":{\"alpr1\":\"https://zent@127.0.0.11:8000\"},\"log\":{\"level\":3},"
            "\"topics\":{\"update\":\"zent/update\"}}");
        const QJsonObject after = fetchConfig();
        QCOMPARE(after.value("gui").toObject().value("displayOffMin").toInt(), 5);
        QCOMPARE(after.value("gui").toObject().value("showCursor").toBool(true), false);
        QCOMPARE(m_config->get("camera/alpr1").toString(), QStringLiteral("https://zent:plou@127.0.0.11:8000"));
        QCOMPARE(m_config->get("topics/update").toString(), QStringLiteral("zent/update"));
        QCOMPARE(m_config->get("gui/settingsPin").toString(), QStringLiteral("5283"));
        QVERIFY(log.startingWith(QStringLiteral("[GUIManager] WARN")).isEmpty());
    }

    void setRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        for (const auto& [name, body] :
            std::initializer_list<std::pair<const char*, const char*>> { { "not an object", "[1]" },
                { "port text", "{\"mqtt\":{\"port\":\"18x\"}}" }, { "port high", "{\"mqtt\":{\"port\":70000}}" },
                { "level", "{\"log\":{\"level\":5}}" }, { "negative", "{\"gui\":{\"displayOffMin\":-1}}" },
                { "bool", "{\"log\":{\"stderr\":\"maybe\"}}" }, { "locale", "{\"gui\":{\"locale\":\"de_DE\"}}" },
                { "empty root", "{\"mqtt\":{\"base\":\"\"}}" }, { "wildcard root", "{\"mqtt\":{\"base\":\"zent/#\"}}" },
                { "nul root", "{\"mqtt\":{\"base\":\"zent\\u0000ui\"}}" },
                { "protected", "{\"gui\":{\"settingsPin\":\"0000\"}}" },
                { "protected path", "{\"card-bo\":{\"privKey\":\"/tmp/k\"}}" },
                { "other spelling", "{\"gui\":{\"settingsPin\\\\\":\"0000\"}}" },
                { "one bad of two", "{\"gui\":{\"displayOffMin\":9},\"log\":{\"level\":-1}}" } })
            QTest::newRow(name) << QByteArray(body);
    }

    void setRefused()
    {
        QFETCH(QByteArray, body);
        LogCapture log;
        const QByteArray before = readFile(path());
        QVERIFY(!before.isEmpty());
        m_peer.publish(QStringLiteral("zent/ui/config/set"), body);
        fetchConfig();
        QCOMPARE(readFile(path()), before);
        QCOMPARE(log.startingWith(QStringLiteral("[GUIManager] WARN: Configuration not changed: ")).size(), 1);
        QCOMPARE(m_config->get("gui/displayOffMin").toInt(), 5);
        QVERIFY(!log.startingWith("[GUIManager]").join('\n').contains("\"0000\"")); // nor is a PIN logged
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
