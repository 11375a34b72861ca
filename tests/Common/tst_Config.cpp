#include "Config.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QVariantMap testDefaults()
{
    return { { "log/level", 2 }, { "log/stderr", true }, { "log/syslog", true }, { "log/color", false },
        { "mqtt/host", "localhost" }, { "mqtt/port", 1883 }, { "mqtt/password", QString() },
        { "gui/settingsPin", "5283" }, { "camera/alpr1", "https://127.0.0.1:8443/local/Vaxreader/" },
        { "card-bo/hbIntervalSec", 30 } };
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The permission bits of a file, as stat gives them.
int fileMode(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The folders saves write in beside the file: a good save leaves none.
QStringList saveFolders(const QString& folder)
{
    return QDir(folder).entryList({ "gui.conf.save-*" }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray defaultsWith(const QByteArray& logSection)
{
    return "[log]\n" + logSection + "\n[mqtt]\nhost=localhost\nport=1883\n";
}

// A file system of 256 KiB on the folder, in a mount namespace of the process's own, so that
// nothing outside sees it. False, with the reason, without the right to mount.
bool mountSmallFileSystem(const QString& folder, QString* why)
{
    static const int namespaceError
        = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
    if (namespaceError == 0
        && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0)
        return true;
    *why = QString::fromLocal8Bit(std::strerror(namespaceError != 0 ? namespaceError : errno));
    return false;
}

// Fills the file system with a file until no room is left, then gives room bytes back.
bool fillUpTo(const QString& path, qint64 room)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    qint64 size = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.constData(), size_t(block.size()))) > 0)
        size += n;
    const bool full = n < 0 && errno == ENOSPC;
    const bool ok = full && ::ftruncate(fd, qMax<qint64>(0, size - room)) == 0;
    ::close(fd);
    return ok;
}

// Runs body in a child process as nobody (as root, file modes bind only another user) and
// gives the lines it wrote. The child's exit status: 0 once body ran, 3 when it could not
// switch; -1 when it did not end by itself.
int runAsOtherUser(const std::function<void(QStringList*)>& body, QStringList* lines)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(3);
        QStringList given;
        body(&given);
        const QByteArray text = given.join(QLatin1Char('\n')).toUtf8();
        ::_exit(::write(out[1], text.constData(), size_t(text.size())) == ssize_t(text.size()) ? 0 : 4);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, int(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    *lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    return WEXITSTATUS(status);
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_path;
    int m_bump = 0;

    // Settings files are cached by size and modification time: every outside edit
    // gets a modification time of its own, as a later edit by hand would.
    void writeFile(const QString& path, const QByteArray& content, const QDateTime& time = QDateTime())
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(content), qint64(content.size()));
        QVERIFY(f.flush());
        QVERIFY(f.setFileTime(time.isValid() ? time : QDateTime::currentDateTime().addSecs(++m_bump * 10),
            QFileDevice::FileModificationTime));
    }

    void writeInPlace(const QByteArray& content) { writeFile(m_path, content); }

    // What an editor does that saves through a new file.
    void replaceByRename(const QByteArray& content, const QDateTime& time = QDateTime())
    {
        const QString temp = m_path + QStringLiteral(".new");
        writeFile(temp, content, time);
        QCOMPARE(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(m_path).constData()), 0);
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
        const mode_t umaskBefore = ::umask(0);
        delete new Config(m_path, testDefaults());
        ::umask(umaskBefore);
        QCOMPARE(fileMode(m_path), 0600); // it holds the PIN
        QCOMPARE(log.texts(QtWarningMsg), QStringList { "[Config] Creating default config file : " + m_path });
        QCOMPARE(readFile(m_path),
            QByteArray("[camera]\nalpr1=https://127.0.0.1:8443/local/Vaxreader/\n\n[card-bo]\nhbIntervalSec=30\n\n"
                       "[gui]\nsettingsPin=5283\n\n[log]\ncolor=false\nlevel=2\nstderr=true\nsyslog=true\n\n"
                       "[mqtt]\nhost=localhost\npassword=\nport=1883\n"));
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

        // One key in place; two keys at once by rename; deleted and written again.
        writeInPlace(defaultsWith("level=4"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
        QCOMPARE(changes.at(0), QVariantMap({ { "log/level", "4" } }));
        replaceByRename(defaultsWith("level=1\ncolor=true"));
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
        QCOMPARE(changes.at(1), QVariantMap({ { "log/level", "1" }, { "log/color", "true" } }));
        // Same size and modification time, another value: the settings library's cache
        // alone would take it for the file it already knows.
        replaceByRename(defaultsWith("level=2\ncolor=true"), QFileInfo(m_path).lastModified());
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 10000);
        // An editor that deletes the file and writes it again later.
        QVERIFY(QFile::remove(m_path));
        writeInPlace("[log]\nlevel=3\n");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 4, 10000);
        QCOMPARE(changes.at(3), QVariantMap({ { "log/level", "3" } }));
        // An edit that lands just before one of the store's own saves, its notice not read yet:
        // the save writes it back and takes it in as any other; a key set now is the later change.
        writeInPlace("[log]\nlevel=3\ncolor=false\n[mqtt]\nhost=h1\n");
        config.set(QStringLiteral("mqtt/host"), QStringLiteral("h2"));
        QCOMPARE(changes.size(), 6);
        QCOMPARE(changes.at(4), QVariantMap({ { "mqtt/host", "h2" } }));
        QCOMPARE(changes.at(5), QVariantMap({ { "log/color", "false" } }));
        QVERIFY(readFile(m_path).contains("color=false\n"));
        QVERIFY(readFile(m_path).contains("host=h2\n"));
        // Announced once: the next edit brings only itself.
        writeInPlace("[log]\nlevel=1\ncolor=false\n[mqtt]\nhost=h2\n");
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 7, 10000);
        QCOMPARE(changes.at(6), QVariantMap({ { "log/level", "1" } }));
        QCOMPARE(order.join(' '), QStringLiteral("file changed ").repeated(4) + "changed file changed file changed");
    }

    void readNeedsNoTemporaryCopy()
    {
        // No temporary folder to write to: the file, passwords and all, is still read in place.
        writeInPlace("[mqtt]\npassword=s3cret\nhost=h1, h2\n");
        QVERIFY(QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner));
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_path));
        const auto restore = qScopeGuard([&saved] { saved.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", saved); });
        LogCapture log;
        Config config(m_path, testDefaults());
        QCOMPARE(config.get("mqtt/password"), QVariant("s3cret"));
        QCOMPARE(config.get("mqtt/host"), QVariant("h1, h2")); // an unquoted comma is text
        QCOMPARE(log.texts(QtWarningMsg), QStringList());

        // An edit with a line the library skips is taken, and kept as it was once, though
        // the library then answers from its cache.
        const QByteArray edit = "# mine\n[gui]\nsettingsPin=4711\n";
        writeInPlace(edit);
        QTRY_COMPARE_WITH_TIMEOUT(
            config.get(QStringLiteral("gui/settingsPin")).toString(), QStringLiteral("4711"), 10000);
        config.set(QStringLiteral("log/level"), 3);
        const QStringList copies = QDir(m_dir->path()).entryList({ "gui.conf.unreadable-*" });
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(m_dir->filePath(copies.at(0))), edit);
        QVERIFY(readFile(m_path).contains("level=3"));
    }

    // The settings library decides: what it reads is the operator's, odd bytes and all, at
    // start and as an outside edit alike. Lines it skips, or reads but cannot write back,
    // would be lost at the next save: the file as it was is kept beside it first, once for
    // the same bytes, whatever the names of the copies there already.
    void skippedLinesAreKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("background");
        QTest::addColumn<int>("mode"); // as an installer leaves it
        QTest::addColumn<QByteArray>("planted"); // a copy of other bytes there already
        QTest::addColumn<QByteArrayList>("kept"); // lines any save leaves as they are
        const QByteArray good = "[camera]\nalpr1=https://127.0.0.1:8443/x\n\n[card-bo]\nhbIntervalSec=31\n\n"
                                "[gui]\nsettingsPin=4711\n";
        const auto inGui
            = [&good](const char* line) { return QByteArray(good).replace("[gui]\n", "[gui]\n" + QByteArray(line)); };
        QByteArray noise(512, '\0');
        QRandomGenerator generator(27);
        for (char& c : noise)
            c = char(generator.bounded(256));
        const QString op = QStringLiteral("4711");
        const QString def = QStringLiteral("5283");
        const QByteArray none;
        const QByteArrayList asIs;
        QTest::newRow("Latin-1 in a value") << good + "screenSaverBg=caf\xe9\n"
                                            << false << op << 31 << QString::fromUtf8("café") << 0644 << none << asIs;
        QTest::newRow("Latin-1 in a comment")
            << "; r\xe9glages\n" + good << false << op << 31 << QString() << 0640 << none << asIs;
        QTest::newRow("CRLF") << QByteArray(good).replace("\n", "\r\n") << false << op << 31 << QString() << 0660
                              << none << asIs;
        QTest::newRow("cut between groups") << good << false << op << 31 << QString() << 0604 << none << asIs;
        QTest::newRow("empty") << QByteArray() << false << def << 30 << QString() << 0644 << none << asIs;
        QTest::newRow("# comment on top")
            << "# settings\n" + good << true << op << 31 << QString() << 0644 << none << asIs;
        QTest::newRow("# comment in a group")
            << inGui("# the PIN\n") << true << op << 31 << QString() << 0640 << none << asIs;
        QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + good << true << op << 31 << QString() << 0660 << none
                                         << asIs;
        QTest::newRow("stray word") << inGui("stray\n") << true << op << 31 << QString() << 0644 << none << asIs;
        QTest::newRow("[extra without ]") << QByteArray(good).replace("[gui]", "[extra\n[gui]") << true << op << 31
                                          << QString() << 0644 << none << asIs;
        QTest::newRow("form feed") << QByteArray(good).replace("[gui]", "\f\n[gui]") << true << op << 31 << QString()
                                   << 0644 << none << asIs;
        QTest::newRow("cut in a group") << good + "[gu" << true << op << 31 << QString() << 0644 << none << asIs;
        QTest::newRow("cut in a key") << good.left(good.size() - 6) << true << def << 31 << QString() << 0644 << none
                                      << asIs;
        QTest::newRow("random bytes") << noise << true << def << 30 << QString() << 0644 << none << asIs;
        // Read as "gui/x/", written back as "x\=1", a line the library then skips.
        QTest::newRow("key ending in /") << inGui("x/=1\n") << true << op << 31 << QString() << 0644 << none << asIs;
        // Named after a time the clock has not reached (no time sync yet), so it sorts last.
        QTest::newRow("a copy named in the future")
            << "# settings\n" + good << true << op << 31 << QString() << 0644 << "# older\n" + good << asIs;
        // Entries only the file holds, or that the store left as read, stay as written.
        QTest::newRow("a point the store does not take")
            << inGui("spot=@Point(1 2)\n") << false << op << 31 << QString() << 0644 << none
            << QByteArrayList { "spot=@Point(1 2)" };
        QTest::newRow("a list the store does not take")
            << inGui("marks=@Invalid(), 1\n") << false << op << 31 << QString() << 0644 << none
            << QByteArrayList { "marks=@Invalid(), 1" };
        QTest::newRow("a list taken as text") << inGui("hosts=h1, h2\n") << false << op << 31 << QString() << 0644
                                              << none << QByteArrayList { "hosts=h1, h2" };
        // A copy of as many bytes, but other ones, holds none of the operator's lines.
        QTest::newRow("a copy of the same size")
            << "# settings\n" + good << true << op << 31 << QString() << 0644 << "# Settings\n" + good << asIs;
    }

    void skippedLinesAreKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, copied);
        QFETCH(QString, pin);
        QFETCH(int, interval);
        QFETCH(QString, background);
        QFETCH(int, mode);
        QFETCH(QByteArray, planted);
        QFETCH(QByteArrayList, kept);
        const QString plantedName = QStringLiteral("gui.conf.unreadable-29991231T235959.999Z");
        if (!planted.isNull())
            writeFile(m_dir->filePath(plantedName), planted);
        const auto copies = [&] {
            QStringList names = QDir(m_dir->path()).entryList({ "gui.conf.unreadable-*" });
            names.removeAll(plantedName);
            return names;
        };
        const QString copyLine
            = "[Config] ERROR: the settings library skips lines of " + m_path + "; kept as it was in ";
        // One copy holding the bytes as they were, named in one critical line.
        const auto checkCopy = [&](const LogCapture& log) {
            QCOMPARE(copies().size(), int(copied));
            QStringList critical;
            if (copied) {
                const QString kept = m_dir->filePath(copies().at(0));
                QVERIFY2(
                    QRegularExpression("unreadable-\\d{8}T\\d{6}\\.\\d{3}Z$").match(kept).hasMatch(), qPrintable(kept));
                critical << copyLine + kept;
                QCOMPARE(readFile(kept), content);
                QCOMPARE(fileMode(kept), 0600);
            }
            QCOMPARE(log.texts(QtCriticalMsg), critical);
            if (!planted.isNull())
                QCOMPARE(readFile(m_dir->filePath(plantedName)), planted);
        };

        {
            // An outside edit while the store runs on its defaults; nothing rewrites the file.
            Config running(m_path, testDefaults());
            LogCapture log;
            writeInPlace(content);
            if (copied)
                QTRY_VERIFY_WITH_TIMEOUT(!log.startingWith(copyLine).isEmpty(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(running.get(QStringLiteral("gui/settingsPin")).toString(), pin, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(running.get(QStringLiteral("card-bo/hbIntervalSec")).toInt(), interval, 10000);
            checkCopy(log);
            QCOMPARE(readFile(m_path), content);
            if (copied)
                QVERIFY(QFile::remove(m_dir->filePath(copies().at(0))));
        }

        // Two starts on the same bytes: the first keeps the copy, the second finds it kept.
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(mode)), 0);
        LogCapture log;
        delete new Config(m_path, testDefaults());
        std::unique_ptr<Config> config(new Config(m_path, testDefaults()));
        QCOMPARE(fileMode(m_path), 0600);
        QCOMPARE(log.count("[Config] WARN: " + m_path + " was open to other users; made owner-only"), 1);
        QCOMPARE(config->get(QStringLiteral("gui/settingsPin")).toString(), pin);
        QCOMPARE(config->get(QStringLiteral("card-bo/hbIntervalSec")).toInt(), interval);
        QCOMPARE(config->get(QStringLiteral("gui/screenSaverBg")).toString(), background);
        QCOMPARE(readFile(m_path), content);
        checkCopy(log);

        // Five saves write the file anew, each one whole and read back clean, and two starts
        // read it: the copy stays as it was and nothing is copied again.
        for (int level = 3; level < 8; ++level)
            config->set(QStringLiteral("log/level"), level);
        QVERIFY(readFile(m_path).contains("level=7"));
        QCOMPARE(saveFolders(m_dir->path()), QStringList());
        for (const QByteArray& line : kept)
            QVERIFY2(readFile(m_path).contains("\n" + line + "\n"), line.constData());
        QCOMPARE(fileMode(m_path), 0600);
        config.reset(new Config(m_path, testDefaults()));
        config.reset(new Config(m_path, testDefaults()));
        QCOMPARE(config->get(QStringLiteral("gui/settingsPin")).toString(), pin);
        QCOMPARE(config->get(QStringLiteral("log/level")).toInt(), 7);
        checkCopy(log);
        QCOMPARE(log.startingWith("[Config] WARN: could not write").size(), 0);
        QCOMPARE(
            log.count("[Config] WARN: " + m_path + " is empty; the defaults are in force"), 2 * int(content.isEmpty()));
    }

    void saveLeftoversRemovedAtStart()
    {
        // A save cut short by the end of its process (a file-size limit with its signal left
        // to end it) leaves its new text behind.
        writeFile(m_path, "[gui]\nsettingsPin=4711\n");
        const pid_t child = ::fork();
        if (child == 0) {
            Config config(m_path, testDefaults());
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit noCore { 0, 0 };
            rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 16;
            ::setrlimit(RLIMIT_CORE, &noCore);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            config.set(QStringLiteral("log/level"), 3);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        const QStringList cut = QDir(m_dir->path()).entryList({ "gui.conf?*" }, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(cut.size(), 1);

        // The settings library's temporary copies and the store's own go; other files beside it stay.
        const QStringList leftovers { "gui.conf.HcyqVx", "gui.conf.uxDVIc" };
        const QStringList others { "gui.conf", "gui.conf.backup", "gui.conf.BACKUP", "gui.conf.HcyqVx1",
            "gui.conf.Hc-qVx", "gui.conf.lock", "gui.conf.unreadable-20260101T000000.000Z", "other.conf.HcyqVx" };
        for (const QString& name : leftovers + others)
            writeFile(m_dir->filePath(name), "[gui]\nsettingsPin=4711\n");
        // A folder named as a save's is one only while it is the process's own, owner-only and
        // holds nothing but what a save writes there; anything else is someone's.
        const auto plantFolder = [&](const QString& name, int mode, const QStringList& files, uid_t owner) {
            const QString folder = m_dir->filePath(name);
            QVERIFY(QDir().mkpath(folder));
            for (const QString& file : files) {
                QVERIFY(QDir().mkpath(QFileInfo(folder + '/' + file).path()));
                writeFile(folder + '/' + file, "[gui]\nsettingsPin=4711\n");
            }
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), owner, gid_t(-1)), 0);
        };
        const uid_t me = ::geteuid();
        plantFolder("gui.conf.save-Abcdef", 0700, { "new.conf", "new.conf.lock", "new.conf.QxvBnm", "check.conf" }, me);
        plantFolder("gui.conf.save-Backup", 0700, { "new.conf", "notes.txt" }, me);
        plantFolder("gui.conf.save-Shared", 0755, { "new.conf" }, me);
        plantFolder("gui.conf.save-Nested", 0700, { "new.conf/check.conf" }, me);
        // Empty, whatever its mode: a save ended before the folder was made owner-only.
        plantFolder("gui.conf.save-Umasks", 0755, {}, me);
        plantFolder("gui.conf.save-Closed", 0000, {}, me);
        if (me == 0) {
            plantFolder("gui.conf.save-Others", 0700, { "new.conf" }, 65534); // only root can give a folder away
            plantFolder("gui.conf.save-Nobody", 0755, {}, 65534);
        }
        QVERIFY(QDir(m_dir->path()).mkdir("gui.conf.save-old"));
        LogCapture log;
        Config config(m_path, testDefaults());
        QStringList kept = others
            + QStringList { "gui.conf.save-old", "gui.conf.save-Backup", "gui.conf.save-Shared",
                  "gui.conf.save-Nested" };
        if (me == 0)
            kept << "gui.conf.save-Others"
                 << "gui.conf.save-Nobody";
        kept.sort();
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), kept);
        QCOMPARE(QDir(m_dir->filePath("gui.conf.save-Backup")).entryList(QDir::Files, QDir::Name),
            QStringList({ "new.conf", "notes.txt" }));
        QCOMPARE(log.startingWith("[Config] WARN: removed ").size(), leftovers.size() + 4);
        QCOMPARE(log.startingWith("[Config] WARN: could not remove "), QStringList());
        QVERIFY(log.contains("[Config] WARN: removed " + m_dir->filePath(cut.at(0)) + ", left by a save cut short"));
        QCOMPARE(config.get(QStringLiteral("gui/settingsPin")).toString(), QStringLiteral("4711"));
    }

    void failedWriteIsReported()
    {
        // A folder nobody can create files in: the write, and only the write, fails.
        const QString path = QStringLiteral("/proc/self/gui.conf");
        LogCapture log;
        Config config(path, testDefaults());
        const QString failed = "[Config] WARN: could not write " + path + " (no folder for the new text beside it: ";
        QCOMPARE(log.startingWith(failed).size(), 1);
        QVERIFY(log.startingWith(failed).at(0).endsWith("); the change is kept in memory only"));
        config.set(QStringLiteral("log/level"), 3);
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(3));
        QCOMPARE(log.startingWith("[Config] WARN: could not write ").size(), 2);
    }

    // A save without room (a full disk, a file-size limit) leaves the file byte for byte and
    // says once why; a new start reads the operator's settings, and once there is room the
    // next save writes the change.
    void saveWithoutRoomKeepsTheFile_data()
    {
        QTest::addColumn<bool>("fileSystem"); // a small file system filled up; else a file-size limit
        QTest::addColumn<int>("room"); // in percent of the file
        QTest::addColumn<char>("fill"); // of a long note
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("group"); // of the note: gui sorts first, zone after every other key
        const QString full = QStringLiteral("no room for it: No space left on device");
        const QString tooLarge = QStringLiteral("no room for it: File too large");
        const QString gui = QStringLiteral("gui");
        QTest::newRow("full file system") << true << 0 << 'n' << full << gui;
        QTest::newRow("file system with room for half the file") << true << 50 << 'n' << full << gui;
        QTest::newRow("no room under a file-size limit") << false << 0 << 'n' << tooLarge << gui;
        QTest::newRow("file-size limit of half the file") << false << 50 << 'n' << tooLarge << gui;
        // Room for the text, not for the library's escapes of it ("\x1" for each byte): the
        // library's write is cut short, and the library does not say so.
        QTest::newRow("file-size limit short of the escapes") << false << 200 << '\x01' << tooLarge << gui;
        QTest::newRow("file system short of the escapes") << true << 200 << '\x01' << full << gui;
        // Cut in the file's last value: every key reads back, that one shorter.
        QTest::newRow("file-size limit short of the escapes of the last value")
            << false << 200 << '\x01' << tooLarge << QStringLiteral("zone");
        QTest::newRow("file system short of the escapes of the last value")
            << true << 200 << '\x01' << full << QStringLiteral("zone");
    }

    void saveWithoutRoomKeepsTheFile()
    {
        QFETCH(bool, fileSystem);
        QFETCH(int, room);
        QFETCH(char, fill);
        QFETCH(QString, why);
        QFETCH(QString, group);
        const QString folder = m_dir->filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        QString error;
        if (fileSystem && !mountSmallFileSystem(folder, &error))
            QSKIP(qPrintable("no file system of the test's own: " + error));
        const auto unmount = qScopeGuard([&] {
            if (fileSystem)
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        });
        const QString path = folder + QStringLiteral("/gui.conf");
        const QByteArray note(16000, fill);
        const QByteArray noteLines = "[" + group.toLatin1() + "]\nnote=" + note + "\n";
        QByteArray operatorFile = "[gui]\nsettingsPin=4711\n\n[log]\nlevel=2\n\n[mqtt]\nhost=127.0.0.1\n";
        operatorFile = group == QLatin1String("gui") ? operatorFile.replace("[gui]\n", noteLines)
                                                     : operatorFile + "\n" + noteLines;
        writeFile(path, operatorFile);
        Config config(path, testDefaults());
        LogCapture log;
        {
            const qint64 bytes = operatorFile.size() * room / 100;
            std::unique_ptr<FileSizeLimit> limit;
            if (fileSystem) {
                QVERIFY(fillUpTo(folder + QStringLiteral("/filler"), bytes));
            } else {
                limit.reset(new FileSizeLimit(bytes));
                QVERIFY(limit->isSet());
            }
            config.set(QStringLiteral("log/level"), 3);
            QCOMPARE(readFile(path), operatorFile);
            QCOMPARE(log.startingWith("[Config] WARN: could not write "),
                QStringList {
                    "[Config] WARN: could not write " + path + " (" + why + "); the change is kept in memory only" });
            QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(3));
            QCOMPARE(Config(path, testDefaults()).get(QStringLiteral("gui/settingsPin")).toString(), QString("4711"));
        }
        QVERIFY(!fileSystem || QFile::remove(folder + QStringLiteral("/filler")));
        // The operator edits another key: the change kept in memory stays for the next save.
        writeFile(path, QByteArray(operatorFile).replace("host=127.0.0.1", "host=127.0.0.2"));
        QTRY_COMPARE_WITH_TIMEOUT(
            config.get(QStringLiteral("mqtt/host")).toString(), QStringLiteral("127.0.0.2"), 10000);
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(3));
        config.set(QStringLiteral("log/color"), true);
        QCOMPARE(saveFolders(folder), QStringList());
        const QByteArray written = readFile(path);
        for (const char* line : { "level=3", "color=true", "settingsPin=4711", "host=127.0.0.2" })
            QVERIFY2(written.contains(line), line);
        QCOMPARE(
            Config(path, testDefaults()).get(group + QStringLiteral("/note")).toString(), QString::fromLatin1(note));
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "gui.conf" });
        QCOMPARE(log.startingWith("[Config] WARN: could not write ").size(), 1);
    }

    // A link stays a link, its target written, created with its folder where missing (a data
    // partition not mounted at the first start); every start reads through it.
    void linkStaysALink_data()
    {
        QTest::addColumn<QString>("link"); // what gui.conf points to; %1 is the test's folder
        QTest::addColumn<QString>("between"); // what other.conf points to, when a link
        QTest::addColumn<QString>("target"); // the file at the end, in the test's folder
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QString>("linked"); // what the folder link "linked" points to, when one
        const QString none;
        QTest::newRow("target there") << "conf/gui.conf" << none << "conf/gui.conf" << true << true << none;
        QTest::newRow("target not there yet") << "data/gui.conf" << none << "data/gui.conf" << true << false << none;
        QTest::newRow("target and its folder not there yet")
            << "data/gui.conf" << none << "data/gui.conf" << false << false << none;
        QTest::newRow("a link to a link not there yet") << "%1/other.conf"
                                                        << "data/gui.conf"
                                                        << "data/gui.conf" << false << false << none;
        // The system takes ".." after the link: from deep/sub up to deep.
        QTest::newRow("through a linked folder and ..")
            << "linked/../data/gui.conf" << none << "deep/data/gui.conf" << true << true << "deep/sub";
        QTest::newRow("through a linked folder and .., the folder not there yet")
            << "linked/../data/gui.conf" << none << "deep/data/gui.conf" << false << false << "deep/sub";
    }

    void linkStaysALink()
    {
        QFETCH(QString, link);
        QFETCH(QString, between);
        QFETCH(QString, target);
        QFETCH(bool, folderThere);
        QFETCH(bool, fileThere);
        QFETCH(QString, linked);
        const QString linkText = QString(link).replace(QLatin1String("%1"), m_dir->path());
        const QString file = m_dir->filePath(target);
        const QString folder = QFileInfo(file).path();
        QCOMPARE(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(m_path).constData()), 0);
        for (const auto& made :
            { qMakePair(between, QStringLiteral("other.conf")), qMakePair(linked, QStringLiteral("linked")) }) {
            if (!made.first.isEmpty()) {
                QCOMPARE(::symlink(QFile::encodeName(made.first).constData(),
                             QFile::encodeName(m_dir->filePath(made.second)).constData()),
                    0);
            }
        }
        if (!linked.isEmpty())
            QVERIFY(QDir().mkpath(m_dir->filePath(linked)));
        // A line the library skips, kept in one copy beside the target; a killed save's folder.
        if (folderThere) {
            QVERIFY(QDir().mkpath(folder + "/gui.conf.save-Killed"));
            QCOMPARE(::chmod(QFile::encodeName(folder + "/gui.conf.save-Killed").constData(), 0700), 0);
        }
        if (fileThere)
            writeFile(file, "# by hand\n[gui]\nsettingsPin=4711\n");
        const auto pointsTo = [](const QString& path) {
            char text[4096];
            const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
            return size > 0 ? QFile::decodeName(QByteArray(text, int(size))) : QString();
        };
        const QString pin = QStringLiteral("gui/settingsPin");
        LogCapture log;
        {
            Config config(m_path, testDefaults());
            QCOMPARE(pointsTo(m_path), linkText);
            QCOMPARE(config.get(pin).toString(), QString(fileThere ? "4711" : "5283"));
            config.set(pin, QStringLiteral("2468"));
            QCOMPARE(pointsTo(m_path), linkText);
            QVERIFY(readFile(file).contains("settingsPin=2468"));
            QCOMPARE(fileMode(file), 0600);
            QCOMPARE(saveFolders(QFileInfo(file).path()), QStringList());
        }
        QCOMPARE(Config(m_path, testDefaults()).get(pin).toString(), QStringLiteral("2468"));
        QCOMPARE(pointsTo(m_path), linkText);
        const QStringList beside = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(beside.size(), 1 + int(fileThere));
        QCOMPARE(beside.at(0), QStringLiteral("gui.conf"));
        QCOMPARE(beside.filter(QRegularExpression("^gui\\.conf\\.unreadable-")).size(), int(fileThere));
        QCOMPARE(log.startingWith("[Config] WARN: could not write "), QStringList());
    }

    // An entry that would not read back as it is stops no save: one the file holds and the
    // store did not change is written back as the file has it (a NaN equals nothing, not even
    // itself); a value set in the store that the library gives back otherwise (an empty list
    // comes back as no value) is left out with a warning.
    void oddValuesDoNotStopTheSave_data()
    {
        QTest::addColumn<QByteArray>("line"); // in the file's [gui], as the operator wrote it
        QTest::addColumn<QVariant>("value"); // set as gui/odd before the PIN
        QTest::addColumn<QByteArray>("written"); // gui/odd's line in the file at the end
        QTest::addColumn<bool>("copied"); // the file as it was is kept beside it
        QTest::addColumn<int>("leftOut"); // warnings that gui/odd is left out
        QTest::addColumn<int>("asInForce"); // warnings that gui/odd is written as the value in force
        const QByteArray none;
        const QByteArray floatNaN = "odd=@Variant(\\0\\0\\0\\x87\\x7f\\xc0\\0\\0)";
        const QByteArray listNaN = "odd=@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1\\0\\0\\0\\x87\\x7f\\xc0\\0\\0)";
        QTest::newRow("a float NaN in the file") << floatNaN << QVariant() << floatNaN << false << 0 << 0;
        QTest::newRow("a list holding a NaN in the file") << listNaN << QVariant() << listNaN << false << 0 << 0;
        // Read as an empty list, in force as "", which the library writes as no value.
        QTest::newRow("an empty list in the file") << QByteArray("odd=@Variant(\\0\\0\\0\\v\\0\\0\\0\\0)") << QVariant()
                                                   << QByteArray("odd=") << true << 0 << 1;
        // Not taken by the store: nothing of it is in force.
        QTest::newRow("an empty variant list in the file")
            << QByteArray("odd=@Variant(\\0\\0\\0\\t\\0\\0\\0\\0)") << QVariant() << none << true << 1 << 0;
        QTest::newRow("a float NaN set") << none << QVariant(float(qQNaN())) << floatNaN << false << 0 << 0;
        QTest::newRow("a NaN set, written as text")
            << none << QVariant(qQNaN()) << QByteArray("odd=nan") << false << 0 << 0;
        QTest::newRow("an empty list set") << none << QVariant(QStringList()) << none << false << 2 << 0;
        QTest::newRow("an empty list set over the file's value")
            << QByteArray("odd=1") << QVariant(QVariantList()) << none << false << 2 << 0;
    }

    void oddValuesDoNotStopTheSave()
    {
        QFETCH(QByteArray, line);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, written);
        QFETCH(bool, copied);
        QFETCH(int, leftOut);
        QFETCH(int, asInForce);
        const QByteArray content = "[gui]\n" + (line.isEmpty() ? line : line + "\n") + "settingsPin=4711\n";
        writeInPlace(content);
        const QString pin = QStringLiteral("gui/settingsPin");
        const QString odd = QStringLiteral("gui/odd");
        LogCapture log;
        QVariant inForce;
        {
            Config config(m_path, testDefaults());
            if (value.isValid())
                config.set(odd, value);
            config.set(pin, QStringLiteral("2468"));
            QCOMPARE(saveFolders(m_dir->path()), QStringList());
            inForce = config.get(odd);
        }
        const Config restarted(m_path, testDefaults());
        QCOMPARE(restarted.get(pin).toString(), QStringLiteral("2468"));
        // What the file held is in force again, as it was.
        if (!value.isValid())
            QVERIFY2(ConfigFile::isSame(restarted.get(odd), inForce), qPrintable(restarted.get(odd).toString()));
        QCOMPARE(log.count("[Config] WARN: gui/odd is written to " + m_path
                     + " as the value in force: as the file holds it, it does not read back as it is"),
            asInForce);
        QCOMPARE(log.startingWith("[Config] WARN: could not write "), QStringList());
        QCOMPARE(
            log.count("[Config] WARN: gui/odd is left out of " + m_path + ": its value does not read back as it is"),
            leftOut);
        const QByteArray file = readFile(m_path);
        QCOMPARE(file.contains("\nodd="), !written.isEmpty());
        if (!written.isEmpty())
            QVERIFY2(file.contains("\n" + written + "\n"), file.constData());
        const QStringList copies = QDir(m_dir->path()).entryList({ "gui.conf.unreadable-*" });
        QCOMPARE(copies.size(), int(copied));
        if (copied)
            QCOMPARE(readFile(m_dir->filePath(copies.at(0))), content);
    }

    // A file its owner made read-only, or one the process cannot read, is left as it is, with
    // a warning, and the change is kept in memory. Root passes file modes by: the store runs
    // as another user.
    void fileWithoutAccessIsLeftAlone_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("warnings"); // %1 is the file
        const QString unread = QStringLiteral("[Config] WARN: could not read %1 (access error)");
        const QString readOnly = QStringLiteral(
            "[Config] WARN: could not write %1 (access error: Permission denied); the change is kept in memory only");
        const QString notRead = QStringLiteral("[Config] WARN: could not write %1 (it could not be read, so what only "
                                               "the file holds would be lost); the change is kept in memory only");
        QTest::newRow("read-only") << 0400 << QStringList { readOnly };
        QTest::newRow("write-only") << 0200 << QStringList { unread, notRead };
        QTest::newRow("no rights") << 0000 << QStringList { unread, notRead };
    }

    // The file in a folder of the user runAsOtherUser runs as, reachable through the test's.
    void plantForOtherUser(const QString& path, const QByteArray& content, int mode)
    {
        const bool root = ::geteuid() == 0;
        const uid_t user = root ? 65534 : ::geteuid();
        const gid_t group = root ? 65534 : ::getegid();
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        writeFile(path, content);
        QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0711), 0);
        for (const QString& owned : { folder, path })
            QCOMPARE(::chown(QFile::encodeName(owned).constData(), user, group), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }

    void fileWithoutAccessIsLeftAlone()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, warnings);
        const QString folder = m_dir->filePath(QStringLiteral("lane"));
        const QString path = folder + QStringLiteral("/gui.conf");
        const QByteArray content = "[gui]\nsettingsPin=4711\n";
        plantForOtherUser(path, content, mode);
        if (QTest::currentTestFailed())
            return;

        QStringList lines;
        const int status = runAsOtherUser(
            [&path](QStringList* out) {
                LogCapture log;
                Config config(path, testDefaults());
                config.set(QStringLiteral("gui/settingsPin"), QStringLiteral("2468"));
                *out << config.get(QStringLiteral("gui/settingsPin")).toString()
                     << log.startingWith(QStringLiteral("[Config] "));
            },
            &lines);
        if (status == 3)
            QSKIP("no other user to run the store as");
        QCOMPARE(status, 0);
        QStringList expected { QStringLiteral("2468") };
        for (const QString& warning : qAsConst(warnings))
            expected << warning.arg(path);
        QCOMPARE(lines, expected);
        QCOMPARE(fileMode(path), mode);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(readFile(path), content);
        QCOMPARE(
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "gui.conf" });
    }

    // A change kept in memory for want of a writable file stays in force until a save writes
    // it: the owner making the file writable, or editing another key, undoes nothing of it.
    // An edit of that very key is the later change.
    void changeKeptInMemoryIsWrittenLater_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("edit"); // the owner's, once the file is writable; none: only that
        QTest::addColumn<QString>("pin"); // in force then, and written by the next save
        const QByteArray none;
        QTest::newRow("made writable") << 0400 << none << "2468";
        QTest::newRow("another key edited")
            << 0400 << QByteArray("[gui]\nsettingsPin=4711\n\n[log]\nlevel=4\n") << "2468";
        QTest::newRow("that key edited") << 0400 << QByteArray("[gui]\nsettingsPin=1357\n") << "1357";
        // Not read before: what the file holds is no edit made after the change.
        QTest::newRow("made readable and writable") << 0000 << none << "2468";
    }

    void changeKeptInMemoryIsWrittenLater()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, edit);
        QFETCH(QString, pin);
        const QString path = m_dir->filePath(QStringLiteral("lane/gui.conf"));
        const QByteArray content = "[gui]\nsettingsPin=4711\n";
        plantForOtherUser(path, content, mode);
        if (QTest::currentTestFailed())
            return;
        QStringList lines;
        const int status = runAsOtherUser(
            [&](QStringList* out) {
                Config config(path, testDefaults());
                config.set(QStringLiteral("gui/settingsPin"), QStringLiteral("2468"));
                if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
                    return;
                if (!edit.isEmpty())
                    writeFile(path, edit);
                // One more edit, to know the store has read the file since.
                writeFile(path, (edit.isEmpty() ? content : edit) + "\n[mqtt]\nhost=127.0.0.2\n");
                QTRY_COMPARE_WITH_TIMEOUT(
                    config.get(QStringLiteral("mqtt/host")).toString(), QStringLiteral("127.0.0.2"), 10000);
                *out << config.get(QStringLiteral("gui/settingsPin")).toString();
                config.set(QStringLiteral("log/color"), true);
                *out << QString::fromLatin1(readFile(path)).split(QLatin1Char('\n')).filter("settingsPin=");
            },
            &lines);
        if (status == 3)
            QSKIP("no other user to run the store as");
        QCOMPARE(status, 0);
        QCOMPARE(lines, QStringList({ pin, "settingsPin=" + pin }));
    }

    void setSignalsThenWrites()
    {
        const QByteArray operatorFile = "; the operator's note\n" + defaultsWith("level=2");
        writeInPlace(operatorFile);
        Config config(m_path, testDefaults());
        QByteArray fileDuringSignal;
        QList<QVariantMap> changes;
        connect(&config, &Config::configChanged, this, [&](const QVariantMap& map) {
            changes << map;
            fileDuringSignal = readFile(m_path);
        });
        // The stored value again: nothing announced, nothing written (a write drops the note).
        config.set(QStringLiteral("mqtt/host"), QStringLiteral("localhost"));
        QCOMPARE(changes, QList<QVariantMap>());
        QCOMPARE(readFile(m_path), operatorFile);

        config.set(QStringLiteral("log/level"), 4);
        QCOMPARE(changes, QList<QVariantMap>({ { { "log/level", 4 } } }));
        QVERIFY(fileDuringSignal.contains("level=2"));

        // fromJson saves first, then signals.
        config.fromJson(QJsonObject { { "log", QJsonObject { { "level", 1 } } } });
        QCOMPARE(changes.size(), 2);
        QVERIFY(fileDuringSignal.contains("level=1"));
        QCOMPARE(saveFolders(m_dir->path()), QStringList());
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
        config.fromJson(input);

        // Each value takes the type of its default.
        QCOMPARE(changed.count(), 1);
        const QVariantMap got = changed.at(0).at(0).toMap();
        const QVariantMap want { { "gui/settingsPin", "true" }, { "log/color", true }, { "log/level", 3 },
            { "mqtt/password", "1234" }, { "mqtt/port", 1884 } };
        QCOMPARE(got.keys(), want.keys());
        for (const QString& key : want.keys())
            QVERIFY2(got[key] == want[key] && got[key].userType() == want[key].userType(), qPrintable(key));
        QCOMPARE(log.texts(QtWarningMsg).size(), 5);
        QVERIFY(log.contains("[Config] WARN: ignoring card-bo/hbIntervalSec: does not fit the type of its default"));

        // Skipped and unknown members left the store alone; the override stays in force.
        QCOMPARE(config.get(QStringLiteral("log/level")), QVariant(1));
        // The same values again change nothing.
        config.fromJson(input);
        QCOMPARE(changed.count(), 1);
    }

    void printHidesSecretsAndContainsMatchesKeys()
    {
        Config config(m_path, testDefaults());
        config.set(QStringLiteral("mqtt/password"), QStringLiteral("s3cret"));
        config.set(QStringLiteral("odd/%2"), QStringLiteral("v")); // a placeholder in a key is printed as it is
        config.addOverrides({ { "log/level", 3 } });
        LogCapture log;
        config.print();
        const QStringList lines = log.texts(QtInfoMsg);
        QCOMPARE(lines.at(1), "[Config]  SETTINGS (" + m_path + ")");
        for (const char* line : { "[Config]  camera/alpr1          : https://127.0.0.1:8443/local/Vaxreader/",
                 "[Config]  log/level             : 3", "[Config]  mqtt/password         : ****",
                 "[Config]  odd/%2                : v" })
            QVERIFY2(lines.contains(line), qPrintable(line));

        QVERIFY(Config::contains({ { "log/color", true } }, QStringLiteral("log\\/.+")));
        QVERIFY(!Config::contains({ { "log/color", true } }, QStringLiteral("log(")));
        QVERIFY(log.texts(QtCriticalMsg).at(0).startsWith(QStringLiteral("[Config] ERROR: invalid key pattern log(")));
    }

    void secretKeysAreMaskedByWord()
    {
        const QStringList secret = { "mqtt/password", "gui/settingsPin", "apiKey", "bo/api_key", "x/APIKey",
            "bo/refreshToken", "bo/clientSecret", "db/passwd", "mqttpassword", "PIN", "wifi/password2" };
        const QStringList plain = { "mqtt/keepAlive", "ping", "net/spin", "gui/monkey", "card-bo/hbIntervalSec",
            "gui/pinPadLayout", "mqtt/host", "" };
        for (const QString& key : secret) {
            QVERIFY2(Config::isSecretKey(key), qPrintable(key));
            QCOMPARE(Config::maskedValue(key, 1234), QVariant(QStringLiteral("****")));
        }
        for (const QString& key : plain)
            QVERIFY2(!Config::isSecretKey(key), qPrintable(key));
        QCOMPARE(Config::maskedValue("bo/url", "https://u:pw@127.0.0.1/x").toString(), "https://u:****@127.0.0.1/x");
        QCOMPARE(Config::maskedValue("mqtt/port", 1883), QVariant(1883));

        const auto json = [](QByteArray text) { return QJsonDocument::fromJson(text.replace('\'', '"')).object(); };
        const QJsonObject body = json("{'id':7,'apiKey':'k','auth':{'token':'t','pin':null},"
                                      "'urls':['mqtt://a:b@127.0.0.1'],'keepAlive':5}");
        QCOMPARE(Config::maskSecrets(body).toObject(),
            json("{'id':7,'apiKey':'****','auth':{'token':'****','pin':null},"
                 "'urls':['mqtt://a:****@127.0.0.1'],'keepAlive':5}"));

        // Message bodies that are not a JSON object: plain text, an array.
        QCOMPARE(Config::maskedPayload("login to scheme://user:password@127.0.0.1 refused"),
            QStringLiteral("login to scheme://user:****@127.0.0.1 refused"));
        QCOMPARE(Config::maskedPayload("[{\"password\":\"pw\",\"id\":1},\"mqtt://a:b@127.0.0.1\"]"),
            QStringLiteral("[{\"id\":1,\"password\":\"****\"},\"mqtt://a:****@127.0.0.1\"]"));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_Config.moc"
