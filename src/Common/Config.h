#pragma once
// The process's settings store: one INI file layered over built-in defaults and under
// command-line overrides, written back at once, watched for outside edits.

#include "ConfigFile.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class Config : public QObject
{
    Q_OBJECT

public:
    explicit Config(const QString& fileName, const QVariantMap& defaults, QObject* parent = nullptr);

    // Override, else stored value, else default, else an invalid variant.
    QVariant get(const QString& key) const;
    void set(const QString& key, const QVariant& value);
    // set for each key, in key order, announced in one change and written in one save.
    void set(const QVariantMap& values);
    QStringList keys() const;
    QString filename() const;
    QDateTime lastModified() const;
    QVariantMap defaults() const;

    // True when any key of the change map matches the regular expression anywhere.
    static bool contains(const QVariantMap& changes, const QString& pattern);

    void addOverrides(const QVariantMap& map);
    void addDefaults(const QVariantMap& map);

    QJsonObject toJson() const;
    void fromJson(const QJsonObject& object);

    void print() const;

    // True for a key whose name ends in a word that names a secret ("mqtt/password",
    // "settingsPin", "apiKey"); words are split at case changes and punctuation, so
    // "keepAlive" or "ping" are not secrets.
    static bool isSecretKey(const QString& key);
    // The value as it may be logged: "****" for a secret key, the password of every URL
    // in a text hidden, anything else as it is.
    static QVariant maskedValue(const QString& key, const QVariant& value);
    // A copy of a JSON value with every secret member masked as above, at any depth.
    static QJsonValue maskSecrets(const QJsonValue& value);
    // A message body as it may be logged: JSON with its secrets masked as above, any
    // other text with the passwords of its URLs hidden.
    static QString maskedPayload(const QByteArray& payload);
    // A whole number from a JSON number (exact, within 2^53) or a decimal text.
    static bool jsonToInteger(const QJsonValue& json, qint64* out);
    // The text with the ":password" of every "scheme://user:password@host" replaced.
    static QString replaceUrlPasswords(QString text, const QString& replacement);

    void load();
    void save();

signals:
    void configChanged(QVariantMap changes);
    void configFileChanged();

public slots:
    void onFileChanged(const QString& path);

private slots:
    void onDirectoryChanged(const QString& path);

private:
    QVariantMap readChanges();
    // Takes in the file's entries that changed since the store last read or wrote them, but
    // for the keys set now; the changed values.
    QVariantMap takeEdits(const QVariantMap& entries, const QVariantMap& setNow);
    // save; the keys set now stay as set, though the file changed them a moment before.
    void writeBack(const QVariantMap& setNow);
    void watchFile();

    QString m_fileName;
    ConfigFile m_file;
    QVariantMap m_values;
    QVariantMap m_defaults;
    QVariantMap m_overrides;
    // Keys set in the store that the file does not hold as set yet; the file's other
    // entries are written back as it holds them.
    QSet<QString> m_unsaved;
    // The file's entries as the store last read or wrote them: a value that differs from
    // these is an edit from outside, and only such an edit replaces a key held unsaved.
    QVariantMap m_read;
    bool m_fileRead = false;
    QFileSystemWatcher m_watcher;
};
