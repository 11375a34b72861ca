#include "Config.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

QVariantMap testDefaults()
{
    return {
        { QStringLiteral("log/level"), 2 },
        { QStringLiteral("log/stderr"), true },
        { QStringLiteral("log/syslog"), true },
        { QStringLiteral("log/color"), false },
        { QStringLiteral("mqtt/host"), QStringLiteral("localhost") },
        { QStringLiteral("mqtt/port"), 1883 },
        { QStringLiteral("mqtt/password"), QString() },
        { QStringLiteral("gui/settingsPin"), QStringLiteral("5283") },
        { QStringLiteral("camera/alpr1"), QStringLiteral("https://127.0.0.1:8443/local/Vaxreader/") },
        { QStringLiteral("card-bo/hbIntervalSec"), 30 },
    };
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The entries of each [section] of an INI text, as "name=value" lines.
QMap<QString, QStringList> sections(const QByteArray& text)
{
    QMap<QString, QStringList> out;
    QString current;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            current = line.mid(1, line.size() - 2);
        else
            out[current] << line;
    }
    return out;
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
    int m_bump = 0;

    // Settings files are cached by size and modification time: every outside edit
    // gets a modification time of its own, as a later edit by hand would.
    void stamp(QFile& file, const QDateTime& time = QDateTime())
    {
        QVERIFY(file.flush());
        const QDateTime when = time.isValid() ? time : QDateTime::currentDateTime().addSecs(++m_bump * 10);
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    void writeInPlace(const QByteArray& content)
    {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), qint64(content.size()));
        stamp(f);
    }

    // What an editor does that saves through a new file.
    void replaceByRename(const QByteArray& content, const QDateTime& time = QDateTime())
    {
        const QString temp = m_path + QStringLiteral(".new");
        {
            QFile f(temp);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(content), qint64(content.size()));
            stamp(f, time);
        }
        QCOMPARE(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()), 0);
    }

    QByteArray defaultsWith(const QByteArray& logSection)
    {
        return "[log]\n" + logSection + "\n[mqtt]\nhost=localhost\nport=1883\n";
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("gui.conf"));
    }

    void firstRunCreatesFileWithEveryDefault()
    {
        LogCapture log;
        {
            Config config(m_path, testDefaults());
            QCOMPARE(config.filename(), m_path);
            QCOMPARE(config.keys(), testDefaults().keys());
            QCOMPARE(config.defaults(), testDefaults());
            // Values equal to their default keep the default's type.
            QCOMPARE(config.get(QStringLiteral("log/level")).userType(), int(QMetaType::Int));
            QCOMPARE(config.get(QStringLiteral("log/color")).userType(), int(QMetaType::Bool));
            QCOMPARE(config.lastModified(), QFileInfo(m_path).lastModified());
            QVERIFY(config.lastModified().isValid());
        }
        QCOMPARE(log.texts(QtWarningMsg),
            QStringList { QStringLiteral("[Config] Creating default config file : ") + m_path });
        QCOMPARE(log.texts().size(), 1);

        const QMap<QString, QStringList> ini = sections(readFile(m_path));
        QCOMPARE(ini.keys(), QStringList({ "camera", "card-bo", "gui", "log", "mqtt" }));
        QCOMPARE(ini.value("log"), QStringList({ "color=false", "level=2", "stderr=true", "syslog=true" }));
        QCOMPARE(ini.value("mqtt"), QStringList({ "host=localhost", "password=", "port=1883" }));
        QCOMPARE(ini.value("gui"), QStringList({ "settingsPin=5283" }));
        QCOMPARE(ini.value("card-bo"), QStringList({ "hbIntervalSec=30" }));

        // A second start finds the file: no warning, nothing changed.
        log.clear();
        Config again(m_path, testDefaults());
        QVERIFY(log.texts().isEmpty());
        QCOMPARE(again.get(QStringLiteral("log/level")), QVariant(2));
    }

    void fileValuesAndOddEntries()
    {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("loose=1\n[log]\nlevel=3\ncolor=false\n[gui]\ntitle=Hello, world\nshape=@Rect(1 2 3 4)\n"
                "[a]\nb\\c=deep\n");
        f.close();

        LogCapture log;
        Config config(m_path, testDefaults());
        // A differing value is the reader's text; an equal one keeps the default's type.
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(QStringLiteral("3")));
        QCOMPARE(config.get(QStringLiteral("log/level")).toInt(), 3);
        QCOMPARE(config.get(QStringLiteral("log/color")).userType(), int(QMetaType::Bool));
        // An unquoted comma is text, not a list.
        QCOMPARE(config.get(QStringLiteral("gui/title")), QVariant(QStringLiteral("Hello, world")));
        // A rectangle is no setting: skipped with a warning naming it.
        QVERIFY(!config.keys().contains(QStringLiteral("gui/shape")));
        QCOMPARE(log.startingWith(QStringLiteral("[Config] WARN: ")),
            QStringList { QStringLiteral("[Config] WARN: ignoring gui/shape in ") + m_path + ": not a plain value" });
        QCOMPARE(config.get(QStringLiteral("loose")), QVariant(QStringLiteral("1")));
        QCOMPARE(config.get(QStringLiteral("missing")), QVariant());

        // toJson: groups of stored values; a key outside any group is skipped, a third part unused.
        const QJsonObject json = config.toJson();
        QVERIFY(!json.contains(QStringLiteral("loose")));
        QCOMPARE(json.value("log").toObject().value("level"), QJsonValue(QStringLiteral("3")));
        QCOMPARE(json.value("log").toObject().value("color"), QJsonValue(false));
        QCOMPARE(json.value("log").toObject().value("syslog"), QJsonValue(true));
        QCOMPARE(json.value("mqtt").toObject().value("port"), QJsonValue(1883));
        QCOMPARE(json.value("a").toObject(), QJsonObject({ { "b", "deep" } }));
        QCOMPARE(json.keys(), QStringList({ "a", "camera", "card-bo", "gui", "log", "mqtt" }));
    }

    void overridesWinUntilSet()
    {
        Config config(m_path, testDefaults());
        config.addOverrides({ { "mqtt/host", "127.0.0.9" }, { "config", "other.conf" } });
        QSignalSpy changed(&config, &Config::configChanged);
        QCOMPARE(config.get(QStringLiteral("mqtt/host")), QVariant(QStringLiteral("127.0.0.9")));
        QVERIFY(!readFile(m_path).contains("127.0.0.9"));

        // An outside change of the key is stored, but the override still wins.
        writeInPlace(defaultsWith("level=2").replace("host=localhost", "host=127.0.0.3"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
        QCOMPARE(changed.at(0).at(0).toMap(), QVariantMap({ { "mqtt/host", "127.0.0.3" } }));
        QCOMPARE(config.get(QStringLiteral("mqtt/host")), QVariant(QStringLiteral("127.0.0.9")));
        // toJson shows the stored value, not the override.
        QCOMPARE(config.toJson().value("mqtt").toObject().value("host"), QJsonValue(QStringLiteral("127.0.0.3")));

        // Setting the stored value again does nothing: no signal, no write, override kept.
        const QDateTime past = QDateTime::currentDateTime().addDays(-3);
        {
            QFile f(m_path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(past, QFileDevice::FileModificationTime));
        }
        QTest::qWait(50); // let the attribute change pass through the watcher
        changed.clear();
        config.set(QStringLiteral("mqtt/host"), QStringLiteral("127.0.0.3"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(QFileInfo(m_path).lastModified(), past);
        QCOMPARE(config.get(QStringLiteral("mqtt/host")), QVariant(QStringLiteral("127.0.0.9")));

        // A new value drops the override.
        config.set(QStringLiteral("mqtt/host"), QStringLiteral("127.0.0.4"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config.get(QStringLiteral("mqtt/host")), QVariant(QStringLiteral("127.0.0.4")));
        QVERIFY(readFile(m_path).contains("host=127.0.0.4"));
        QCOMPARE(config.get(QStringLiteral("config")), QVariant(QStringLiteral("other.conf")));
    }

    void outsideEditsAreAnnounced()
    {
        Config config(m_path, testDefaults());
        QStringList order;
        QList<QVariantMap> changes;
        connect(&config, &Config::configFileChanged, this, [&] { order << "file"; });
        connect(&config, &Config::configChanged, this, [&](const QVariantMap& map) {
            order << "changed";
            changes << map;
        });

        // One key, edited in place.
        writeInPlace(defaultsWith("level=4"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
        QCOMPARE(order, QStringList({ "file", "changed" }));
        QCOMPARE(changes.at(0), QVariantMap({ { "log/level", "4" } }));

        // Two keys at once: one notice, one map with exactly those two keys.
        replaceByRename(defaultsWith("level=1\ncolor=true"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
        QCOMPARE(order, QStringList({ "file", "changed", "file", "changed" }));
        QCOMPARE(changes.at(1), QVariantMap({ { "log/level", "1" }, { "log/color", "true" } }));

        // The file was replaced by a new one: still watched, in place and by rename again.
        writeInPlace(defaultsWith("level=1\ncolor=true\nstderr=false"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 10000);
        QCOMPARE(changes.at(2), QVariantMap({ { "log/stderr", "false" } }));
        replaceByRename(defaultsWith("level=0\ncolor=true\nstderr=false"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 4, 10000);
        QCOMPARE(changes.at(3), QVariantMap({ { "log/level", "0" } }));

        // A removed key keeps its value and is not announced; an edit that changes no
        // value is not announced either. The next real change is the only one seen.
        writeInPlace("[log]\nlevel=0\n");
        writeInPlace("; a comment\n[log]\nlevel=0\ncolor=true\n");
        writeInPlace("[log]\nlevel=0\ncolor=true\nsyslog=false\n");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 5, 10000);
        QCOMPARE(changes.at(4), QVariantMap({ { "log/syslog", "false" } }));
        QCOMPARE(config.get(QStringLiteral("log/stderr")), QVariant(QStringLiteral("false")));
        QCOMPARE(config.get(QStringLiteral("mqtt/port")), QVariant(1883));

        // An editor that deletes the file and writes it again later.
        QVERIFY(QFile::remove(m_path));
        QTest::qWait(100);
        QCOMPARE(changes.size(), 5);
        writeInPlace("[log]\nlevel=3\n");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 6, 10000);
        QCOMPARE(changes.at(5), QVariantMap({ { "log/level", "3" } }));
        writeInPlace("[log]\nlevel=2\n");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 7, 10000);
        QCOMPARE(order.count("file"), 7);
    }

    void editKeepingSizeAndTimeIsSeen()
    {
        Config config(m_path, testDefaults());
        QSignalSpy changed(&config, &Config::configChanged);
        replaceByRename(defaultsWith("level=4"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
        // Same size, same modification time, other values: what the settings library's
        // cache alone would take for the file it already knows.
        const QDateTime before = QFileInfo(m_path).lastModified();
        replaceByRename(defaultsWith("level=5"), before);
        QCOMPARE(QFileInfo(m_path).lastModified(), before);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
        QCOMPARE(changed.at(1).at(0).toMap(), QVariantMap({ { "log/level", "5" } }));
    }

    void setSignalsThenWrites()
    {
        Config config(m_path, testDefaults());
        QByteArray fileDuringSignal;
        QList<QVariantMap> changes;
        connect(&config, &Config::configChanged, this, [&](const QVariantMap& map) {
            changes << map;
            fileDuringSignal = readFile(m_path);
        });
        config.set(QStringLiteral("log/level"), 4);
        QCOMPARE(changes, QList<QVariantMap>({ { { "log/level", 4 } } }));
        QVERIFY(fileDuringSignal.contains("level=2"));
        QVERIFY(readFile(m_path).contains("level=4"));
        config.set(QStringLiteral("log/level"), QStringLiteral("4")); // equal after conversion
        QCOMPARE(changes.size(), 1);

        // fromJson saves first, then signals.
        config.fromJson(QJsonObject { { "log", QJsonObject { { "level", 1 } } } });
        QCOMPARE(changes.size(), 2);
        QVERIFY(fileDuringSignal.contains("level=1"));
        // Its own writes are not reported back as outside edits.
        QTest::qWait(100);
        QCOMPARE(changes.size(), 2);
    }

    void fromJsonTakesOnlyPlainValues()
    {
        Config config(m_path, testDefaults());
        config.addOverrides({ { "log/level", 1 } });
        QSignalSpy changed(&config, &Config::configChanged);
        LogCapture log;
        const QJsonObject input = QJsonDocument::fromJson(R"({
            "log": {"level": 3, "color": "true", "syslog": {"x": 1}, "stderr": null},
            "mqtt": {"port": "1884", "host": ["127.0.0.1"], "password": 1234, "unknown": 5},
            "card-bo": {"hbIntervalSec": 2.5},
            "gui": {"settingsPin": true},
            "nogroup": 5
        })")
                                      .object();
        QVERIFY(!input.isEmpty());
        config.fromJson(input);

        QCOMPARE(changed.count(), 1);
        const QVariantMap got = changed.at(0).at(0).toMap();
        QCOMPARE(
            got.keys(), QStringList({ "gui/settingsPin", "log/color", "log/level", "mqtt/password", "mqtt/port" }));
        // Each value takes the type of its default.
        QCOMPARE(got.value("log/level").userType(), int(QMetaType::Int));
        QCOMPARE(got.value("log/level").toInt(), 3);
        QCOMPARE(got.value("log/color"), QVariant(true));
        QCOMPARE(got.value("log/color").userType(), int(QMetaType::Bool));
        QCOMPARE(got.value("mqtt/port").userType(), int(QMetaType::Int));
        QCOMPARE(got.value("mqtt/port").toInt(), 1884);
        QCOMPARE(got.value("mqtt/password"), QVariant(QStringLiteral("1234")));
        QCOMPARE(got.value("gui/settingsPin"), QVariant(QStringLiteral("true")));

        const QStringList warnings = log.startingWith(QStringLiteral("[Config] WARN: "));
        QCOMPARE(warnings,
            QStringList({
                "[Config] WARN: ignoring group nogroup: not an object",
                "[Config] WARN: ignoring card-bo/hbIntervalSec: does not fit the type of its default",
                "[Config] WARN: ignoring log/stderr: not a plain value",
                "[Config] WARN: ignoring log/syslog: not a plain value",
                "[Config] WARN: ignoring mqtt/host: not a plain value",
            }));
        for (const QString& w : warnings)
            QVERIFY(log.contains(QtWarningMsg, w));

        // Skipped and unknown members left the store alone; the override stays in force.
        QVERIFY(!config.keys().contains(QStringLiteral("mqtt/unknown")));
        QCOMPARE(config.get(QStringLiteral("log/stderr")), QVariant(true));
        QCOMPARE(config.get(QStringLiteral("mqtt/host")), QVariant(QStringLiteral("localhost")));
        QCOMPARE(config.get(QStringLiteral("card-bo/hbIntervalSec")), QVariant(30));
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(1));
        QCOMPARE(config.toJson().value("log").toObject().value("level"), QJsonValue(3));
        const QMap<QString, QStringList> ini = sections(readFile(m_path));
        QVERIFY(ini.value("mqtt").contains("port=1884"));
        QVERIFY(ini.value("log").contains("level=3"));
        QVERIFY(ini.value("log").contains("stderr=true"));

        // The same values again change nothing; a value that does not convert neither.
        config.fromJson(input);
        config.fromJson(QJsonObject { { "mqtt", QJsonObject { { "port", "port 80" } } } });
        QCOMPARE(changed.count(), 1);
        config.fromJson(QJsonObject { { "log", QJsonObject { { "color", 0 } } } });
        QCOMPARE(changed.count(), 2);
        QCOMPARE(config.get(QStringLiteral("log/color")), QVariant(false));
    }

    void toJsonGroupsStoredValues()
    {
        Config config(m_path, testDefaults());
        config.set(QStringLiteral("x/y/z"), 1);
        config.set(QStringLiteral("x/y"), 2);
        config.set(QStringLiteral("x/w/v"), 3);
        config.set(QStringLiteral("plain"), 4);
        const QJsonObject json = config.toJson();
        // Of "x/y" and "x/y/z" the later one in key order wins.
        QCOMPARE(json.value("x").toObject(), QJsonObject({ { "w", 3 }, { "y", 1 } }));
        QVERIFY(!json.contains("plain"));
        QCOMPARE(json.value("log").toObject(),
            QJsonObject({ { "level", 2 }, { "stderr", true }, { "syslog", true }, { "color", false } }));
    }

    void containsMatchesChangedKeys()
    {
        const QVariantMap logChange { { "log/color", true } };
        const QVariantMap mqttChange { { "mqtt/host", "127.0.0.1" } };
        QVERIFY(Config::contains(logChange, QStringLiteral("log\\/.+")));
        QVERIFY(!Config::contains(mqttChange, QStringLiteral("log\\/.+")));
        QVERIFY(Config::contains(QVariantMap { { "a", 1 }, { "card-bo/url", 2 } }, QStringLiteral("card-bo\\/.+")));
        QVERIFY(Config::contains(mqttChange, QStringLiteral("host"))); // unanchored
        QVERIFY(!Config::contains(QVariantMap(), QStringLiteral(".*")));
        LogCapture log;
        QVERIFY(!Config::contains(logChange, QStringLiteral("log(")));
        QCOMPARE(log.texts(QtCriticalMsg).size(), 1);
        QVERIFY(log.texts(QtCriticalMsg).at(0).startsWith(QStringLiteral("[Config] ERROR: invalid key pattern log(")));
    }

    void printHidesSecrets()
    {
        Config config(m_path, testDefaults());
        config.set(QStringLiteral("mqtt/password"), QStringLiteral("s3cret"));
        config.set(
            QStringLiteral("camera/alpr1"), QStringLiteral("https://admin:pa:ss@127.0.0.1:8443/local/Vaxreader/"));
        config.set(
            QStringLiteral("esb/url"), QStringLiteral("see mqtt://u:p%40ss@127.0.0.1/x?y=a:b@c and http://127.0.0.1/"));
        config.addOverrides({ { "log/level", 3 } });
        LogCapture log;
        config.print();
        const QString sep = QStringLiteral("[Config] ") + QString(60, QLatin1Char('-'));
        QCOMPARE(log.texts(),
            QStringList({
                sep,
                "[Config]  SETTINGS (" + m_path + ")",
                sep,
                "[Config]  camera/alpr1          : https://admin:****@127.0.0.1:8443/local/Vaxreader/",
                "[Config]  card-bo/hbIntervalSec : 30",
                "[Config]  esb/url               : see mqtt://u:****@127.0.0.1/x?y=a:b@c and http://127.0.0.1/",
                "[Config]  gui/settingsPin       : ****",
                "[Config]  log/color             : false",
                "[Config]  log/level             : 3",
                "[Config]  log/stderr            : true",
                "[Config]  log/syslog            : true",
                "[Config]  mqtt/host             : localhost",
                "[Config]  mqtt/password         : ****",
                "[Config]  mqtt/port             : 1883",
                sep,
            }));
        QCOMPARE(log.texts(QtInfoMsg).size(), log.texts().size());
        // A key holding a placeholder is printed as it is.
        config.set(QStringLiteral("odd/%2"), QStringLiteral("v"));
        log.clear();
        config.print();
        QVERIFY(log.texts().contains(QStringLiteral("[Config]  odd/%2                : v")));
    }

    void failedWriteIsReported()
    {
        // A folder that cannot exist: its parent is a plain file.
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = m_dir->filePath(QStringLiteral("blocker/gui.conf"));
        LogCapture log;
        Config config(path, testDefaults());
        const QString writeWarning
            = "[Config] WARN: could not write " + path + " (access error); the change is kept in memory only";
        QCOMPARE(
            log.texts(QtWarningMsg), QStringList({ "[Config] Creating default config file : " + path, writeWarning }));
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(2));

        log.clear();
        QSignalSpy changed(&config, &Config::configChanged);
        config.set(QStringLiteral("log/level"), 4);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(4));
        QCOMPARE(log.texts(QtWarningMsg), QStringList { writeWarning });

        // A file whose place was taken by a folder.
        Config other(m_path, testDefaults());
        QVERIFY(QFile::remove(m_path));
        QVERIFY(QDir().mkdir(m_path));
        log.clear();
        other.set(QStringLiteral("mqtt/port"), 1884);
        QCOMPARE(other.get(QStringLiteral("mqtt/port")), QVariant(1884));
        QVERIFY(log.startingWith(QStringLiteral("[Config] WARN: could not write ") + m_path).size() == 1);
    }

    void addDefaultsAndReads()
    {
        Config config(m_path, testDefaults());
        config.addDefaults({ { "new/key", 7 } });
        QCOMPARE(config.get(QStringLiteral("new/key")), QVariant(7));
        QVERIFY(!config.keys().contains(QStringLiteral("new/key")));
        QVERIFY(!config.toJson().contains(QStringLiteral("new")));
        QCOMPARE(config.defaults().value("new/key"), QVariant(7));
        config.addDefaults({ { "new/key", 8 } });
        QCOMPARE(config.get(QStringLiteral("new/key")), QVariant(8));
        config.set(QStringLiteral("new/key"), 9);
        QCOMPARE(config.get(QStringLiteral("new/key")), QVariant(9));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_Config.moc"
