#pragma once
// Checks a configuration change that arrives from outside (the UI's MQTT interface) before
// anything is stored: types, ranges and protected keys; and shapes the configuration that
// is published, without credentials.

#include <QJsonObject>
#include <QString>

class Config;

class SettingsValidator
{
public:
    explicit SettingsValidator(const Config& config);

    // Checks a body of the form {"group": {"name": value}}. On success fills changes with
    // the values to store, converted to their defaults' types, without the members that
    // change nothing; on failure gives the first reason and fills nothing.
    bool check(const QJsonObject& body, QJsonObject* changes, QString* error) const;

    // The configuration as it may be shown to any peer: no PIN or broker credentials,
    // no password in any URL.
    QJsonObject publishable() const;

    // The text without the password of any "scheme://user:password@host".
    static QString stripUrlPasswords(const QString& text);
    // Whether a text is usable as a topic root: not empty, no wildcard, no NUL.
    static bool isValidRoot(const QString& root);

private:
    bool checkValue(const QString& key, const QJsonValue& value, QJsonValue* out, QString* error) const;
    static bool isHidden(const QString& key);

    const Config& m_config;
};
