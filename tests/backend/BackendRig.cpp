#include "BackendRig.h"

#include <QDir>
#include <QSettings>

QVariantMap FakeTerminal::ipv4() const
{
    return { { "address", "10.1.2.3" }, { "netmask", "255.255.255.0" }, { "gateway", "10.1.2.1" },
        { "dns0", "10.1.2.53" }, { "dns1", "" } };
}

bool BackendRig::setUp(const QString& dir)
{
    const QString base = dir.isEmpty() ? m_dir.path() : dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, base + "/user");
    if (!certs.generate()) {
        m_error = certs.error();
        return false;
    }
    if (!sim.setCertificates(certs.caCert(), certs.serverCert(), certs.serverKey()) || !sim.start()) {
        m_error = sim.error();
        return false;
    }
    config = std::make_unique<Config>(base + "/terminal.ini", defaults());
    db = std::make_unique<Backend::Database>(*config, nullptr, base + "/terminal.db");
    return true;
}

QVariantMap BackendRig::defaults() const
{
    return { { "card-bo/url", sim.url() }, { "card-bo/rootCA", certs.caCert() },
        { "card-bo/pubCert", certs.clientCert() }, { "card-bo/privKey", certs.clientKey() },
        { "card-bo/ignoreSslErrors", false }, { "card-bo/hbIntervalSec", 45 }, { "card-bo/hbPolicy", "on-change" },
        { "card-bo/respTimeoutMsec", 5000 }, { "camera/alpr1", "https://zent:plou@10.0.0.11:8000" },
        { "barrier/timeout", 1000 }, { "terminal/collectTimeoutSec", 60 }, { "gui/settingsPin", "5283" },
        { "mqtt/password", "" }, { "log/level", 2 } };
}

Backend::CardBO& BackendRig::client()
{
    bo.reset();
    bo = std::make_unique<Backend::CardBO>(*config, *db, terminal);
    return *bo;
}
