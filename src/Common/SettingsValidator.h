#pragma once
// Checks a configuration change that arrives from outside (the UI's MQTT interface, the
// back office's configuration push) before anything is stored: key spelling, types,
// ranges and protected keys; and shapes the configuration that is published, without
// credentials.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class Config;

class SettingsValidator
{
public:
    // Who sends the change. The UI's MQTT peers may not move the lane off its broker or
    // its back office; the back office may, as it owns those settings.
    enum class Channel { UiMqtt, BackOffice };
    // What one setting sent from outside comes to.
    enum class Verdict { Change, NoChange, Unknown, Refused };

    // Longest text value a peer may set, in UTF-8 bytes.
    static const int kMaxTextBytes = 4096;
    // Largest configuration a peer may send at once, in bytes of JSON.
    static constexpr int kMaxConfigBytes = 64 * 1024;
    // Most keys without a default that the back office may leave in the store.
    static constexpr int kMaxKeysWithoutDefault = 256;

    explicit SettingsValidator(const Config& config, Channel channel = Channel::UiMqtt);

    // Checks a body of the form {"group": {"name": value}} as a whole. On success fills
    // changes with the values to store, converted to their defaults' types, without the
    // members that change nothing, and unknown with the keys the store does not hold
    // (to be ignored); on failure gives the first reason and fills nothing.
    bool check(const QJsonObject& body, QJsonObject* changes, QStringList* unknown, QString* error) const;

    // Checks one setting. Change: out holds the value to store. NoChange: the value is the
    // stored one, or what was published of it. Unknown, Refused: error names the key and why.
    // From the back office a key the store does not hold is checked as text and every valid
    // value is a Change: it is stored with Config::set, which alone tells what changed.
    Verdict checkEntry(const QString& key, const QJsonValue& value, QJsonValue* out, QString* error) const;

    // Checks a back office's list of {"name": key, "value": value} elements. Refuses it whole,
    // with the reason in error, when it is larger than kMaxConfigBytes serialised, when it
    // would add keys beyond kMaxKeysWithoutDefault without a default, or when its
    // "card-bo/url" fails (the address that receives the API key stays https). Otherwise
    // fills values with the elements to set, as their defaults' types, and skipped with the
    // reasons for the others.
    bool checkList(const QJsonArray& list, QVariantMap* values, QStringList* skipped, QString* error) const;

    // Adds key = value to a body of the group/name shape.
    static void insert(QJsonObject* body, const QString& key, const QJsonValue& value);

    // The configuration as it may be shown to any peer: no PIN or broker credentials,
    // no password in any URL.
    QJsonObject publishable() const;

    // The text without the password of any "scheme://user:password@host".
    static QString stripUrlPasswords(const QString& text);
    // Whether a text is usable as a topic root: not empty, no wildcard, no NUL.
    static bool isValidRoot(const QString& root);

private:
    Verdict checkValue(const QString& key, const QJsonValue& value, QJsonValue* out, QString* error) const;
    // Refused whatever the value, so that no answer confirms a guess.
    bool isClosed(const QString& key) const;
    // May be sent back unchanged, as it was published, but not changed.
    bool isLocked(const QString& key) const;
    static bool isHidden(const QString& key);

    const Config& m_config;
    Channel m_channel;
};
