#include "Config.h"

#include "PeerText.h"
#include "PrivateFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <limits>

namespace {

const QString kSeparator = QStringLiteral("[Config] ") + QString(60, QLatin1Char('-'));

// What the INI reader returned, as a plain value; false for anything that is not one
// (rectangles, maps and the like from "@Type(...)" entries, invalid entries).
bool fileValueToScalar(const QVariant& value, QVariant* out)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        *out = value;
        return true;
    case QMetaType::QByteArray:
        *out = QString::fromUtf8(value.toByteArray());
        return true;
    case QMetaType::QStringList:
        // An unquoted comma in a hand-edited value; the text was meant.
        *out = value.toStringList().join(QStringLiteral(", "));
        return true;
    default:
        return false;
    }
}

QString numberText(double d)
{
    qint64 n = 0;
    if (Config::jsonToInteger(QJsonValue(d), &n))
        return QString::number(n);
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Converts a JSON member to the type of the key's default (or, without one, to the
// member's own plain type). False when the member is not a plain value or does not fit.
bool jsonToValue(const QJsonValue& json, const QVariant& def, QVariant* out)
{
    if (!json.isString() && !json.isDouble() && !json.isBool())
        return false;

    const int target = def.isValid() ? def.userType() : int(QMetaType::UnknownType);
    qint64 n = 0;
    switch (target) {
    case QMetaType::Bool: {
        if (json.isBool()) {
            *out = json.toBool();
            return true;
        }
        const QString text = json.isString() ? json.toString().trimmed().toLower() : numberText(json.toDouble());
        if (text == QLatin1String("true") || text == QLatin1String("1")) {
            *out = true;
            return true;
        }
        if (text == QLatin1String("false") || text == QLatin1String("0")) {
            *out = false;
            return true;
        }
        return false;
    }
    case QMetaType::Int:
        if (!Config::jsonToInteger(json, &n) || n < std::numeric_limits<int>::min()
            || n > std::numeric_limits<int>::max())
            return false;
        *out = int(n);
        return true;
    case QMetaType::UInt:
        if (!Config::jsonToInteger(json, &n) || n < 0 || n > qint64(std::numeric_limits<uint>::max()))
            return false;
        *out = uint(n);
        return true;
    case QMetaType::LongLong:
        if (!Config::jsonToInteger(json, &n))
            return false;
        *out = qlonglong(n);
        return true;
    case QMetaType::ULongLong:
        if (!Config::jsonToInteger(json, &n) || n < 0)
            return false;
        *out = qulonglong(n);
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        if (json.isDouble()) {
            *out = json.toDouble();
            return true;
        }
        bool ok = false;
        const double d = json.isString() ? json.toString().trimmed().toDouble(&ok) : 0.0;
        if (!ok || !std::isfinite(d))
            return false;
        *out = d;
        return true;
    }
    case QMetaType::QString:
        if (json.isString())
            *out = json.toString();
        else if (json.isBool())
            *out = json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else
            *out = numberText(json.toDouble());
        return true;
    default:
        if (json.isString()) {
            *out = json.toString();
        } else if (json.isBool()) {
            *out = json.toBool();
        } else if (Config::jsonToInteger(json, &n)) {
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
                *out = int(n);
            else
                *out = qlonglong(n);
        } else {
            *out = json.toDouble();
        }
        return true;
    }
}

// Hides the password of every "scheme://user:password@host" in the text.
QString maskUrlPasswords(const QString& text)
{
    return Config::replaceUrlPasswords(text, QStringLiteral(":****"));
}

// The words of a key's name (the part after its last slash), lower case: split at
// anything that is not a letter or digit and at case changes ("settingsPIN", "APIKey").
QStringList nameWords(const QString& key)
{
    const QString name = key.section(QLatin1Char('/'), -1);
    QStringList words;
    QString word;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!c.isLetterOrNumber()) {
            if (!word.isEmpty())
                words.append(word.toLower());
            word.clear();
            continue;
        }
        if (!word.isEmpty() && c.isUpper()) {
            const QChar before = name.at(i - 1);
            const bool nextLower = i + 1 < name.size() && name.at(i + 1).isLower();
            if (!before.isUpper() || nextLower) {
                words.append(word.toLower());
                word.clear();
            }
        }
        word.append(c);
    }
    if (!word.isEmpty())
        words.append(word.toLower());
    return words;
}

QString valueText(const QString& key, const QVariant& value)
{
    const QVariant shown = Config::maskedValue(key, value);
    return shown.userType() == QMetaType::QStringList ? shown.toStringList().join(QStringLiteral(", "))
                                                      : shown.toString();
}

} // namespace

Config::Config(const QString& fileName, const QVariantMap& defaults, QObject* parent)
    : QObject(parent)
    , m_fileName(fileName)
    , m_file(fileName)
    , m_values(defaults)
    , m_defaults(defaults)
{
    m_file.removeSaveLeftovers();
    if (QFileInfo::exists(m_fileName) && QFileInfo(m_fileName).size() == 0)
        qWarning().noquote().nospace() << "[Config] WARN: " << m_fileName << " is empty; the defaults are in force";
    if (!QFileInfo::exists(m_fileName)) {
        // At start-up the logger is not set up yet: this goes out through the toolkit's default output.
        qWarning().noquote().nospace() << "[Config] Creating default config file : " << m_fileName;
        save();
    }
    load();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &Config::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &Config::onDirectoryChanged);
    watchFile();
}

QVariant Config::get(const QString& key) const
{
    if (m_overrides.contains(key))
        return m_overrides.value(key);
    if (m_defaults.contains(key))
        return m_values.value(key, m_defaults.value(key));
    return m_values.value(key);
}

void Config::set(const QString& key, const QVariant& value)
{
    set(QVariantMap { { key, value } });
}

void Config::set(const QVariantMap& values)
{
    QVariantMap changes;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Compared with the stored value: an override of an unchanged key stays in force.
        if (m_values.contains(it.key()) && ConfigFile::isSame(m_values.value(it.key()), it.value()))
            continue;
        m_overrides.remove(it.key());
        m_values.insert(it.key(), it.value());
        m_unsaved.insert(it.key());
        changes.insert(it.key(), it.value());
    }
    if (changes.isEmpty())
        return;
    emit configChanged(changes);
    writeBack(changes);
}

QStringList Config::keys() const
{
    return m_values.keys();
}

QString Config::filename() const
{
    return m_fileName;
}

QDateTime Config::lastModified() const
{
    return QFileInfo(m_fileName).lastModified();
}

QVariantMap Config::defaults() const
{
    return m_defaults;
}

bool Config::contains(const QVariantMap& changes, const QString& pattern)
{
    const QRegularExpression re(pattern);
    if (!re.isValid()) {
        qCritical().noquote().nospace() << "[Config] ERROR: invalid key pattern " << pattern << ": "
                                        << re.errorString();
        return false;
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (re.match(it.key()).hasMatch())
            return true;
    }
    return false;
}

void Config::addOverrides(const QVariantMap& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        m_overrides.insert(it.key(), it.value());
}

void Config::addDefaults(const QVariantMap& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        m_defaults.insert(it.key(), it.value());
}

QJsonObject Config::toJson() const
{
    QMap<QString, QVariantMap> groups;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        // A key outside any group has no place in the group/name shape.
        if (parts.size() < 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty())
            continue;
        groups[parts.at(0)].insert(parts.at(1), it.value());
    }
    QJsonObject out;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        out.insert(it.key(), QJsonObject::fromVariantMap(it.value()));
    return out;
}

void Config::fromJson(const QJsonObject& object)
{
    QMap<QString, QJsonValue> flat;
    for (auto group = object.begin(); group != object.end(); ++group) {
        if (!group.value().isObject()) {
            qWarning().noquote().nospace()
                << "[Config] WARN: ignoring group " << PeerText::forLog(group.key()) << ": not an object";
            continue;
        }
        const QJsonObject names = group.value().toObject();
        for (auto name = names.begin(); name != names.end(); ++name)
            flat.insert(group.key() + QLatin1Char('/') + name.key(), name.value());
    }

    QVariantMap changes;
    for (auto it = flat.cbegin(); it != flat.cend(); ++it) {
        const QString& key = it.key();
        if (!m_values.contains(key))
            continue;
        QVariant value;
        if (!jsonToValue(it.value(), m_defaults.value(key), &value)) {
            qWarning().noquote().nospace()
                << "[Config] WARN: ignoring " << PeerText::forLog(key) << ": "
                << (it.value().isObject() || it.value().isArray() || it.value().isNull() || it.value().isUndefined()
                           ? QStringLiteral("not a plain value")
                           : QStringLiteral("does not fit the type of its default"));
            continue;
        }
        if (!ConfigFile::isSame(m_values.value(key), value)) {
            m_values.insert(key, value);
            m_unsaved.insert(key);
            changes.insert(key, value);
        }
    }
    if (!changes.isEmpty()) {
        writeBack(changes);
        emit configChanged(changes);
    }
}

bool Config::isSecretKey(const QString& key)
{
    static const QStringList secretWords = { QStringLiteral("password"), QStringLiteral("passwd"),
        QStringLiteral("pwd"), QStringLiteral("passphrase"), QStringLiteral("pin"), QStringLiteral("secret"),
        QStringLiteral("token"), QStringLiteral("key"), QStringLiteral("credentials") };
    // Run together in lower case ("mqttpassword", "apitoken") only the long words are
    // safe to find: "pin" or "key" would also end "spin" or "monkey".
    static const QStringList secretEndings
        = { QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("secret"), QStringLiteral("token") };
    const QStringList words = nameWords(key);
    if (words.isEmpty())
        return false;
    QString last = words.last(); // "password2" is still a password
    while (!last.isEmpty() && last.back().isDigit())
        last.chop(1);
    if (secretWords.contains(last))
        return true;
    for (const QString& ending : secretEndings) {
        if (last.endsWith(ending))
            return true;
    }
    return false;
}

QVariant Config::maskedValue(const QString& key, const QVariant& value)
{
    if (isSecretKey(key))
        return QStringLiteral("****");
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return maskUrlPasswords(value.toString());
    case QMetaType::QStringList: {
        QStringList texts = value.toStringList();
        for (QString& text : texts)
            text = maskUrlPasswords(text);
        return texts;
    }
    default:
        return value;
    }
}

QJsonValue Config::maskSecrets(const QJsonValue& value)
{
    if (value.isString())
        return maskUrlPasswords(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        const QJsonArray in = value.toArray();
        for (const QJsonValue& item : in)
            out.append(maskSecrets(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject in = value.toObject();
    for (auto it = in.begin(); it != in.end(); ++it) {
        const bool hidden = isSecretKey(it.key()) && !it.value().isNull() && !it.value().isUndefined();
        out.insert(it.key(), hidden ? QJsonValue(QStringLiteral("****")) : maskSecrets(it.value()));
    }
    return out;
}

QString Config::maskedPayload(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError)
        return maskUrlPasswords(QString::fromUtf8(payload));
    const QJsonValue masked
        = maskSecrets(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    return QString::fromUtf8((masked.isArray() ? QJsonDocument(masked.toArray()) : QJsonDocument(masked.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

void Config::print() const
{
    int width = 0;
    const QStringList all = keys();
    for (const QString& key : all)
        width = qMax(width, PeerText::forLog(key).size());

    qInfo().noquote().nospace() << kSeparator;
    qInfo().noquote().nospace() << "[Config]  SETTINGS (" << m_fileName << ")";
    qInfo().noquote().nospace() << kSeparator;
    for (const QString& key : all) {
        qInfo().noquote().nospace() << QStringLiteral("[Config]  %1 : %2")
                                           .arg(PeerText::forLog(key).leftJustified(width),
                                               PeerText::forLog(valueText(key, get(key))));
    }
    qInfo().noquote().nospace() << kSeparator;
}

void Config::load()
{
    const QVariantMap changes = readChanges();
    if (!changes.isEmpty())
        emit configChanged(changes);
}

QVariantMap Config::readChanges()
{
    if (!QFileInfo::exists(m_fileName))
        return QVariantMap(); // gone for now: the values stay as they are
    bool narrowed = false;
    if (!PrivateFile::tighten(m_fileName, &narrowed))
        qWarning().noquote().nospace() << "[Config] WARN: could not make " << m_fileName << " owner-only";
    else if (narrowed)
        qWarning().noquote().nospace() << "[Config] WARN: " << m_fileName
                                       << " was open to other users; made owner-only";

    QVariantMap entries;
    const QSettings::Status status = m_file.parse(&entries);
    if (status == QSettings::AccessError) {
        qWarning().noquote().nospace() << "[Config] WARN: could not read " << m_fileName << " ("
                                       << ConfigFile::statusText(status) << ")";
        return QVariantMap();
    }
    if (status == QSettings::FormatError) {
        // The library skips the lines it cannot read and takes the rest: so does the store.
        qWarning().noquote().nospace() << "[Config] WARN: the settings library skipped lines of " << m_fileName
                                       << "; what it read is in force";
        m_file.keepCopy();
    }
    return takeEdits(entries, QVariantMap());
}

QVariantMap Config::takeEdits(const QVariantMap& entries, const QVariantMap& setNow)
{
    QVariantMap changes;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString& key = it.key();
        // As the store last read or wrote it, or first read after a change kept in memory
        // (the file could not be read then): what the store holds is as new, or newer.
        const bool unchanged = m_read.contains(key) ? ConfigFile::isSame(it.value(), m_read.value(key))
                                                    : !m_fileRead && m_unsaved.contains(key);
        if (unchanged || setNow.contains(key))
            continue;
        QVariant value;
        if (!fileValueToScalar(it.value(), &value)) {
            qWarning().noquote().nospace()
                << "[Config] WARN: ignoring " << PeerText::forLog(key) << " in " << m_fileName << ": not a plain value";
            continue;
        }
        m_unsaved.remove(key); // the file's edit is the later one
        if (!m_values.contains(key) || !ConfigFile::isSame(m_values.value(key), value)) {
            m_values.insert(key, value);
            changes.insert(key, value);
        }
    }
    m_read = entries;
    m_fileRead = true;
    return changes;
}

void Config::save()
{
    writeBack(QVariantMap());
}

void Config::writeBack(const QVariantMap& setNow)
{
    // Unwatched while writing, so the store's own write is not reported back.
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    QVariantMap held;
    const QSettings::Status status = QFileInfo::exists(m_fileName) ? m_file.parse(&held) : QSettings::NoError;
    // An edit that landed just before: its notice goes with the watch.
    const QVariantMap edits = status == QSettings::AccessError ? QVariantMap() : takeEdits(held, setNow);
    if (status != QSettings::FormatError || m_file.keepCopy()) {
        // What the store did not change stays as the file holds it (an entry the store does
        // not take, a value written as the operator wrote it).
        QVariantMap entries;
        QVariantMap inForce;
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            if (m_unsaved.contains(it.key()))
                continue;
            entries.insert(it.key(), it.value());
            QVariant value;
            inForce.insert(it.key(), fileValueToScalar(it.value(), &value) ? value : QVariant());
        }
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            if (m_unsaved.contains(it.key()) || !held.contains(it.key()))
                entries.insert(it.key(), it.value());
        }
        const QString why = status == QSettings::AccessError
            ? QStringLiteral("it could not be read, so what only the file holds would be lost")
            : m_file.write(&entries, inForce);
        if (why.isEmpty()) {
            m_unsaved.clear();
            m_read = entries;
        } else {
            qWarning().noquote().nospace() << "[Config] WARN: could not write " << m_fileName << " (" << why
                                           << "); the change is kept in memory only";
        }
    }
    watchFile();
    if (!edits.isEmpty()) {
        emit configFileChanged();
        emit configChanged(edits);
    }
}

void Config::onFileChanged(const QString& path)
{
    Q_UNUSED(path)
    // Re-armed before reading, so an edit made while we read is not lost, and a file
    // replaced by an editor (a new inode under the same name) stays watched.
    watchFile();
    const QVariantMap changes = readChanges();
    if (!changes.isEmpty()) {
        emit configFileChanged();
        emit configChanged(changes);
    }
}

void Config::onDirectoryChanged(const QString& path)
{
    Q_UNUSED(path)
    if (QFileInfo::exists(m_fileName))
        onFileChanged(m_fileName);
}

void Config::watchFile()
{
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    const QString folder = QFileInfo(m_fileName).absolutePath();
    if (QFileInfo::exists(m_fileName) && m_watcher.addPath(m_fileName)) {
        if (m_watcher.directories().contains(folder))
            m_watcher.removePath(folder);
        return;
    }
    // The file is gone for now (an editor that deletes before it writes): watch its
    // folder until it is back.
    if (!m_watcher.directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
}

QString Config::replaceUrlPasswords(QString text, const QString& replacement)
{
    int from = 0;
    while (true) {
        const int scheme = text.indexOf(QLatin1String("://"), from);
        if (scheme < 0)
            return text;
        const int start = scheme + 3;
        int end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('/') && text.at(end) != QLatin1Char('?')
            && text.at(end) != QLatin1Char('#') && !text.at(end).isSpace())
            ++end;
        const int at = end > start ? text.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
        const int colon = text.indexOf(QLatin1Char(':'), start);
        if (at >= start && colon >= start && colon < at) {
            text.replace(colon, at - colon, replacement);
            end = colon + replacement.size() + (end - at);
        }
        from = end;
    }
}

bool Config::jsonToInteger(const QJsonValue& json, qint64* out)
{
    if (json.isDouble()) {
        const double d = json.toDouble();
        const double limit = 9007199254740992.0; // 2^53: beyond it doubles skip integers
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > limit)
            return false;
        *out = static_cast<qint64>(d);
        return true;
    }
    if (json.isString()) {
        bool ok = false;
        *out = json.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    return false;
}
