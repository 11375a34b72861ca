#pragma once
// The process's settings store: one INI file layered over built-in defaults and under
// command-line overrides, written back at once, watched for outside edits.

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSettings>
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
    // What the settings library makes of the file: its status and, when asked for, every
    // entry it took. An entry whose name it cannot write back counts as a skipped line.
    QSettings::Status parseFile(QVariantMap* entries);
    // Keeps the file as it is beside it, owner-only, for it has lines the settings library
    // skips and the next save drops; bytes some copy holds already are not kept twice.
    // False when no copy could be made: the file must not be written then.
    bool keepCopy();
    // Whether one of those copies holds these bytes, whatever its name says of its time.
    bool isKept(const QByteArray& content) const;
    // Writes the store's values and the entries only the file holds (held) as a new file
    // beside it, reads it back, syncs it and only then puts it in place of the file. Returns
    // why the file was left as it was, or an empty text.
    QString writeFile(const QVariantMap& held);
    // The file a save replaces: the target of a link, so that the link stays.
    QString savePath() const;
    // Removes what a save cut short left beside the file: the settings library's temporary
    // copies and the store's own folders of a new text (they hold every setting, the PIN too).
    void removeSaveLeftovers();
    void watchFile();

    QString m_fileName;
    QVariantMap m_values;
    QVariantMap m_defaults;
    QVariantMap m_overrides;
    QFileSystemWatcher m_watcher;
    // Size and time of the file when the library last skipped lines of it, read in place.
    qint64 m_unreadableSize = -1;
    QDateTime m_unreadableTime;
};
