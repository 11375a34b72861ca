#include "GUIManager.h"

#include "Config.h"
#include "Connection.h"
#include "EventLogin.h"
#include "EventLogout.h"
#include "IPv4.h"
#include "Logger.h"
#include "PeerText.h"
#include "Session.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

#include <memory>

const QMap<QString, QVariant> GUIManager::Defaults = {
    { QStringLiteral("log/level"), 2 },
    { QStringLiteral("log/syslog"), true },
    { QStringLiteral("log/stderr"), true },
    { QStringLiteral("log/color"), false },
    { QStringLiteral("mqtt/host"), QStringLiteral("localhost") },
    { QStringLiteral("mqtt/port"), 1883 },
    { QStringLiteral("mqtt/username"), QString("") },
    { QStringLiteral("mqtt/password"), QString("") },
    { QStringLiteral("mqtt/base"), QStringLiteral("zent/ui") },
    { QStringLiteral("gui/settingsPin"), QStringLiteral("5283") },
    { QStringLiteral("gui/showCursor"), true },
    { QStringLiteral("gui/locale"), QStringLiteral("el_GR") },
    { QStringLiteral("gui/displayOffMin"), 3 },
    { QStringLiteral("gui/shutdownDelaySec"), 60 },
    { QStringLiteral("gui/showErrorDesc"), false },
    { QStringLiteral("gui/screenSaverBg"), QStringLiteral("black") },
    { QStringLiteral("gui/screenSaverImg"), QStringLiteral("qrc:/qml/images/Icons/ruvo-logo-top-gr.svg") },
    { QStringLiteral("gui/animSwitchSec"), 0 },
    { QStringLiteral("topics/blm"), QStringLiteral("zent/blm") },
    { QStringLiteral("topics/board"), QStringLiteral("zent/board") },
    { QStringLiteral("topics/inspector"), QStringLiteral("zent/inspector") },
    { QStringLiteral("topics/network"), QStringLiteral("zent/network") },
    { QStringLiteral("topics/device"), QStringLiteral("zent/device") },
    { QStringLiteral("topics/rfid"), QStringLiteral("zent/rfid") },
    { QStringLiteral("topics/dispenser"), QStringLiteral("zent/dispenser") },
    // Pushes are told apart by the sender's address, so each camera has its own host.
    { QStringLiteral("camera/alpr1"), QStringLiteral("https://zent:plou@127.0.0.11:8000") },
    { QStringLiteral("camera/alpr2"), QStringLiteral("https://zent:plou@127.0.0.12:8000") },
    { QStringLiteral("camera/ccr1"), QStringLiteral("https://zent:plou@127.0.0.13:8000") },
    { QStringLiteral("camera/ccr2"), QStringLiteral("https://zent:plou@127.0.0.14:8000") },
    { QStringLiteral("camera/numberOfRetries"), 3 },
    { QStringLiteral("camera/triggerDelayMsec"), 2000 },
    { QStringLiteral("camera/responseTimeoutMsec"), 5000 },
    { QStringLiteral("barrier/address"), QStringLiteral("tcp://localhost:502") },
    { QStringLiteral("barrier/timeout"), 1000 },
    { QStringLiteral("barrier/retries"), 3 },
    { QStringLiteral("barrier/unitId"), 255 },
    { QStringLiteral("card-bo/url"), QStringLiteral("https://127.0.0.1:9876") },
    { QStringLiteral("card-bo/pubCert"), QStringLiteral("/opt/certs/device.crt") },
    { QStringLiteral("card-bo/privKey"), QStringLiteral("/opt/certs/device.key") },
    { QStringLiteral("card-bo/rootCA"), QStringLiteral("/opt/certs/rootCA.crt") },
    { QStringLiteral("card-bo/ignoreSslErrors"), true },
    { QStringLiteral("card-bo/hbIntervalSec"), 30 },
    { QStringLiteral("card-bo/hbPolicy"), QStringLiteral("on-change") },
    { QStringLiteral("card-bo/respTimeoutMsec"), 5000 },
    { QStringLiteral("terminal/deviceId"), QStringLiteral("/etc/serialnumber") },
    { QStringLiteral("terminal/customsId"), QStringLiteral("/etc/customsId") },
    { QStringLiteral("terminal/locationId"), QStringLiteral("/etc/locationId") },
    { QStringLiteral("terminal/collectTimeoutSec"), 60 },
    { QStringLiteral("esb/responseTimeoutMsec"), 5000 },
    { QStringLiteral("esb/url"), QString("") },
};

const QString GUIManager::kMainQml = QStringLiteral("qrc:/qml/main.qml");

namespace {

const char* const kTranslationFile = ":/qml/translations/KSTVTerminalUI_el_GR.qm";

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// A change set as it may be logged: secrets and URL passwords hidden.
QString changesText(const QVariantMap& changes)
{
    QStringList parts;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        parts << it.key() + QStringLiteral(": ") + Config::maskedValue(it.key(), it.value()).toString();
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace

GUIManager::GUIManager(Config& config)
    : QObject(nullptr)
    , m_context(m_engine.rootContext())
    , m_config(config)
    , m_inspector(m_mqtt, config.get(QStringLiteral("topics/inspector")).toString())
    , m_terminal(config, m_mqtt)
    , m_diagnostics(m_terminal)
    , m_screens(config,
          { [this] { return laneState(); }, [this] { return m_terminal.type(); },
              [this] { return m_sessions.sessionActive(); }, [this] { m_sessions.logoutRequest(); } })
    , m_sessions(config)
    , m_events(config)
    , m_service(m_mqtt, config)
{
    m_service.setTechnician([this] { return m_sessions.sessionActive(); });
    connect(&m_screens, &ScreenLogic::screenChanged, this, &GUIManager::screenChanged);
    connect(&m_screens, &ScreenLogic::messageChanged, this, &GUIManager::messageChanged);
    initLog();
    initConfig();
    initQml();
    initMqtt();
    initManagers();
}

GUIManager::~GUIManager()
{
    // The windows go first, so no binding runs against a manager that is gone.
    const QList<QObject*> roots = m_engine.rootObjects();
    for (QObject* root : roots)
        delete root;
}

void GUIManager::initLog()
{
    manager::Logger* logger = manager::Logger::instance();
    logger->setLevel(m_config.get(QStringLiteral("log/level")).toInt());
    logger->setStderr(m_config.get(QStringLiteral("log/stderr")).toBool());
    logger->setSyslog(m_config.get(QStringLiteral("log/syslog")).toBool());
    logger->setColor(m_config.get(QStringLiteral("log/color")).toBool());
}

void GUIManager::initConfig()
{
    connect(&m_config, &Config::configChanged, this, &GUIManager::onConfigChanged);
    connect(&m_config, &Config::configFileChanged, this, &GUIManager::onConfigFileChanged);
    m_config.print();
}

void GUIManager::onConfigFileChanged()
{
    qWarning().noquote() << "[GUIManager] WARN: Configuration file changed!";
    m_config.print();
}

void GUIManager::initQml()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    qInfo().noquote() << "[GUIManager] QtQuick Style name is : " + QQuickStyle::name();

    qmlRegisterType<manager::Connection>("com.zent.network.connection", 1, 0, "Connection");
    qmlRegisterType<IPv4>("com.zent.network.ipv4", 1, 0, "IPv4");
    qmlRegisterUncreatableType<Session>(
        "com.zent.terminal.session", 1, 0, "Session", QStringLiteral("Session cannot be created in QML"));
    m_context->setContextProperty(QStringLiteral("manager"), this);
    m_context->setContextProperty(QStringLiteral("board"), m_terminal.board());
    m_context->setContextProperty(QStringLiteral("inspector"), &m_inspector);
    m_context->setContextProperty(QStringLiteral("eventLogManager"), &m_events);
    m_context->setContextProperty(QStringLiteral("network"), m_terminal.network());
    m_context->setContextProperty(QStringLiteral("terminal"), &m_terminal);

    // The translator is in place before the first translated message.
    setLanguage(m_config.get(QStringLiteral("gui/locale")).toString());
    m_screens.setMessage(translated("Initializing"));
    m_screens.setScreen(QStringLiteral("Busy"), 10000);
    m_config.set(QStringLiteral("gui/showCursor"), m_config.get(QStringLiteral("gui/showCursor")));
}

void GUIManager::initMqtt()
{
    connect(&m_mqtt, &manager::MqttClient::connected, this, &GUIManager::onMqttConnected, Qt::UniqueConnection);
    connect(&m_mqtt, &manager::MqttClient::disconnected, &m_screens, &ScreenLogic::disconnected, Qt::UniqueConnection);
    connect(&m_mqtt, &manager::MqttClient::error, this, &GUIManager::onMqttError, Qt::UniqueConnection);
    connect(&m_mqtt, &manager::MqttClient::received, &m_service, &UiMqttService::onReceived, Qt::UniqueConnection);
    m_service.configure();
}

void GUIManager::onMqttConnected()
{
    m_service.onConnected();
    setIdleScreen();
}

void GUIManager::onMqttError(const QString& text)
{
    qCritical().noquote() << "[GUIManager] ERROR: " + PeerText::forLog(text);
}

void GUIManager::initManagers()
{
    connect(&m_sessions, &SessionManager::accessGranted, this, &GUIManager::settingsAccessGranted);
    connect(&m_sessions, &SessionManager::accessDenied, this, &GUIManager::settingsAccessDenied);
    connect(&m_sessions, &SessionManager::loginLockedChanged, this, &GUIManager::settingsLoginLockedChanged);
    connect(&m_sessions, &SessionManager::expired, this, &GUIManager::setIdleScreen);
    connect(&m_sessions, &SessionManager::sessionActiveChanged, this, &GUIManager::onMaintenanceSession);
    connect(&m_inspector, &manager::Inspector::systemRebootStarted, this,
        [this] { m_screens.showBusy(translated("Rebooting")); });
    connect(&m_inspector, &manager::Inspector::systemShutdownStarted, this,
        [this] { m_screens.showBusy(translated("Shutting down")); });
    connect(&m_inspector, &manager::Inspector::systemPowerFailed, this, [this](const QString& action) {
        m_screens.showError(action == QLatin1String("reboot") ? translated("Reboot request not sent")
                                                              : translated("Shutdown request not sent"));
    });
    connect(&m_terminal, &Terminal::serialNumChanged, this, &GUIManager::deviceIdChanged);
    connect(&m_terminal, &Terminal::sessionStarted, this, &GUIManager::onSessionStarted);
    connect(&m_terminal, &Terminal::sessionFinished, this, &GUIManager::onSessionFinished);
    connect(&m_terminal, &Terminal::sessionWaitCardCollect, this, &GUIManager::onSessionWaitCardCollect);
    connect(&m_terminal, &Terminal::sessionReset, this, [this] {
        if (m_terminal.session())
            m_screens.sessionReset();
    });
    connect(&m_terminal, &Terminal::stateChanged, this, &GUIManager::setIdleScreen);
    connect(&m_terminal, &Terminal::typeChanged, this, &GUIManager::setIdleScreen);
    m_terminal.start();
}

ScreenLogic::LaneState GUIManager::laneState() const
{
    switch (m_terminal.state()) {
    case Terminal::Busy:
        return ScreenLogic::LaneState::Busy;
    case Terminal::Ready:
        return ScreenLogic::LaneState::Ready;
    case Terminal::Error:
        return ScreenLogic::LaneState::Error;
    case Terminal::Stopped:
        return ScreenLogic::LaneState::Stopped;
    default:
        return ScreenLogic::LaneState::Init;
    }
}

void GUIManager::onSessionStarted()
{
    if (Session* session = m_terminal.session())
        m_screens.sessionStarted(session->buttonPressed());
}

void GUIManager::onSessionFinished()
{
    if (Session* session = m_terminal.session())
        m_screens.sessionFinished(session->result(), session->error());
}

void GUIManager::onSessionWaitCardCollect()
{
    if (m_terminal.session())
        m_screens.sessionWaitCardCollect();
}

void GUIManager::onMaintenanceSession()
{
    const QString now = QDateTime::currentDateTime().toString(Qt::TextDate);
    Event* event = nullptr;
    if (!m_sessions.sessionActive()) {
        setIdleScreen();
        event = new EventLogout(QStringLiteral("General"), QStringLiteral("Maintenance logout"),
            QStringLiteral("Date : %4").arg(now), QDateTime::currentDateTime());
    } else {
        const User user = m_sessions.user().value_or(User());
        event = new EventLogin(QStringLiteral("General"), QStringLiteral("Maintenance login"),
            QStringLiteral("User ID : %1\nFirst name : %2\nLast name : %3\nDate : %4")
                .arg(user.id)
                .arg(user.firstName, user.lastName, now),
            QDateTime::currentDateTime());
    }
    m_events.push(event);
    m_service.publishStatus();
}

bool GUIManager::load(const QUrl& url)
{
    m_engine.load(url);
    const bool loaded = !m_engine.rootObjects().isEmpty();
    if (!loaded) {
        // The lane can still issue cards without a screen: run on, but say so.
        qCritical().noquote() << "[GUIManager] ERROR: Failed to load the user interface : " + url.toString();
    } else if (auto* window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst())) {
        // When the screen is really up: what start-up time is measured against.
        // Emitted by the render thread: queued here, and several may be queued already.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(window, &QQuickWindow::frameSwapped, this, [once] {
            if (!*once)
                return;
            QObject::disconnect(*once);
            *once = QMetaObject::Connection();
            qInfo().noquote() << "[GUIManager] First frame shown";
        });
    }
    setLanguage(m_config.get(QStringLiteral("gui/locale")).toString());
    m_events.push(new Event(
        QStringLiteral("General"), QStringLiteral("Application started"), QString(), QDateTime::currentDateTime()));
    return loaded;
}

void GUIManager::setLanguage(const QString& lang)
{
    if (lang == m_language)
        return;
    qInfo().noquote() << "[GUIManager] Language changed : " + PeerText::forLog(lang);
    const QLocale locale(lang);
    // Only Greek has a translation; every other language shows the source texts.
    const bool greek = locale.language() == QLocale::Greek;
    if (greek && !m_translationLoaded) {
        qInfo().noquote() << "[GUIManager] Loading translation file : " + QString::fromLatin1(kTranslationFile);
        if (!m_translator.load(QString::fromLatin1(kTranslationFile))) {
            qCritical().noquote() << "[GUIManager] ERROR: Failed to load translation file";
            return;
        }
        m_translationLoaded = true;
    }
    if (greek) {
        if (!QCoreApplication::installTranslator(&m_translator)) {
            qCritical().noquote() << "[GUIManager] ERROR: Failed to install translator";
            return;
        }
    } else {
        QCoreApplication::removeTranslator(&m_translator);
    }
    QLocale::setDefault(locale);
    m_language = lang;
    m_config.set(QStringLiteral("gui/locale"), lang);
    emit languageChanged();
}

void GUIManager::onConfigChanged(const QVariantMap& changes)
{
    qInfo().noquote() << "[GUIManager] Config changed : " + PeerText::forLog(changesText(changes));
    // Every key of the set is handled: a set of several keys loses none of them.
    if (changes.contains(QStringLiteral("gui/showCursor"))) {
        qInfo().noquote() << "[GUIManager] Cursor changed : " + QString(showCursor() ? "visible" : "hidden");
        emit showCursorChanged();
    }
    if (changes.contains(QStringLiteral("gui/displayOffMin"))) {
        qInfo().noquote()
            << QStringLiteral("[GUIManager] Display OFF interval changed : %1 min(s)").arg(displayOffMin());
        emit displayOffMinChanged();
    }
    if (changes.contains(QStringLiteral("gui/shutdownDelaySec"))) {
        qInfo().noquote() << QStringLiteral("[GUIManager] Shutdown delay changed : %1 sec(s)").arg(shutdownDelaySec());
        emit shutdownDelaySecChanged();
    }
    if (changes.contains(QStringLiteral("gui/locale")))
        setLanguage(m_config.get(QStringLiteral("gui/locale")).toString());
    if (changes.contains(QStringLiteral("gui/showErrorDesc"))) {
        qInfo().noquote() << "[GUIManager] Show Error description changed : " + QString(showErrorDesc() ? "YES" : "NO");
        emit showErrorDescChanged();
    }
    if (changes.contains(QStringLiteral("gui/screenSaverBg"))) {
        qInfo().noquote() << "[GUIManager] Screen-saver background changed : "
                + PeerText::forLog(m_config.get(QStringLiteral("gui/screenSaverBg")).toString());
        emit screenSaverBgChanged();
    }
    if (changes.contains(QStringLiteral("gui/screenSaverImg"))) {
        qInfo().noquote() << "[GUIManager] Screen-saver image changed : " + PeerText::forLog(screenSaverImg());
        emit screenSaverImgChanged();
    }
    if (changes.contains(QStringLiteral("gui/animSwitchSec"))) {
        qInfo().noquote() << QStringLiteral("[GUIManager] GIFs animation changed : %1 msec(s)").arg(animSwitchSec());
        emit animSwitchSecChanged();
    }
    if (Config::contains(changes, QStringLiteral("log\\/.+"))) {
        qInfo().noquote() << "[GUIManager] Log configuration changed. Applying.";
        initLog();
    }
    if (Config::contains(changes, QStringLiteral("mqtt\\/.+"))) {
        qInfo().noquote() << "[GUIManager] MQTT configuration changed. Applying.";
        initMqtt();
    }
    m_service.publishConfig();
}

QString GUIManager::deviceId() const
{
    return m_terminal.serialNum();
}

bool GUIManager::showCursor() const
{
    return m_config.get(QStringLiteral("gui/showCursor")).toBool();
}

bool GUIManager::showErrorDesc() const
{
    return m_config.get(QStringLiteral("gui/showErrorDesc")).toBool();
}

int GUIManager::displayOffMin() const
{
    return m_config.get(QStringLiteral("gui/displayOffMin")).toInt();
}

int GUIManager::shutdownDelaySec() const
{
    return m_config.get(QStringLiteral("gui/shutdownDelaySec")).toInt();
}

QColor GUIManager::screenSaverBg() const
{
    return QColor(m_config.get(QStringLiteral("gui/screenSaverBg")).toString());
}

QString GUIManager::screenSaverImg() const
{
    return m_config.get(QStringLiteral("gui/screenSaverImg")).toString();
}

manager::Update* GUIManager::update()
{
    return m_terminal.update();
}

int GUIManager::animSwitchSec() const
{
    return m_config.get(QStringLiteral("gui/animSwitchSec")).toInt();
}

void GUIManager::setSetting(const char* key, const QVariant& value)
{
    const QString name = QString::fromLatin1(key);
    if (m_config.get(name) != value)
        m_config.set(name, value);
}

void GUIManager::setShowCursor(bool value)
{
    if (showCursor() != value)
        setSetting("gui/showCursor", value);
}

void GUIManager::setShowErrorDesc(bool value)
{
    if (showErrorDesc() != value)
        setSetting("gui/showErrorDesc", value);
}

void GUIManager::setDisplayOffMin(int value)
{
    if (displayOffMin() != value)
        setSetting("gui/displayOffMin", value);
}

void GUIManager::setShutdownDelaySec(int value)
{
    if (shutdownDelaySec() != value)
        setSetting("gui/shutdownDelaySec", value);
}

void GUIManager::setAnimSwitchSec(int value)
{
    if (animSwitchSec() != value)
        setSetting("gui/animSwitchSec", value);
}

void GUIManager::settingsLoginRequest(const QString& pin)
{
    m_sessions.loginRequest(pin);
}

void GUIManager::settingsLogoutRequest()
{
    m_sessions.logoutRequest();
}

void GUIManager::setIdleScreen()
{
    m_screens.setIdleScreen();
}

void GUIManager::setOutOfOrderScreen(const QString& message)
{
    m_screens.setOutOfOrderScreen(message);
}

void GUIManager::setScreen(const QString& value, int timeout)
{
    m_screens.setScreen(value, timeout);
}

void GUIManager::setScreen(const QString& value)
{
    m_screens.setScreen(value);
}

void GUIManager::setMaintenanceScreen()
{
    m_screens.setMaintenanceScreen();
}

// The inspector's signals move the screen: busy once the request is under way, the error otherwise.
void GUIManager::shutdownRequest()
{
    m_inspector.systemShutdown();
}

void GUIManager::rebootRequest()
{
    m_inspector.systemReboot();
}

void GUIManager::exitRequest()
{
    m_screens.showBusy(translated("Exiting"));
    QTimer::singleShot(2000, this, [] { QCoreApplication::exit(0); });
}
