// The back office: the local store on a real SQLite file (queue reads, all-or-nothing
// blacklist changes, reads that release the file, a corrupt file set aside with its
// queue); the client against the simulator over real TLS (registration, heartbeat
// reports and reactions, progress, the send queue and its faults); the permission
// client against a TLS server on loopback.

#include "BackendRig.h"
#include "ESB.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "QueueRecorder.h"
#include "SqlDatabase.h"
#include "TlsTestServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QtTest>

#include <functional>

using Backend::CardBO;
using Backend::Database;
using Backend::Transaction;

namespace {

// Watches the reply recorder: each record as it is about to be written, and its close.
struct RecorderWatch
{
    static inline QSemaphore writing { 0 };
    static inline std::function<void()> closing;
    static void hook(Backend::QueueRecorder::Point point)
    {
        if (point == Backend::QueueRecorder::Point::Writing)
            writing.release();
        else if (closing)
            closing();
    }
};

} // namespace

class tst_CardBO : public QObject
{
    Q_OBJECT

private:
    BackendRig rig;

    void tick(CardBO& bo) { QMetaObject::invokeMethod(&bo, "onTick"); }
    QJsonObject lastBody(const QString& endpoint)
    {
        return QJsonDocument::fromJson(rig.sim.journal(endpoint).value(-1 + rig.sim.journal(endpoint).size()).body).object();
    }
    void sql(const QString& statement) { QVERIFY2(QSqlQuery(rig.db->sql().database()).exec(statement), qPrintable(statement)); }
    QString path(const QString& name) const { return rig.dir() + "/" + name; }
    Transaction::Ptr stored(const Transaction::Ptr& t) { return rig.db->transFind(t->uuid()); }
    static QByteArray contents(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A queue of rows (ROW-0001 failed, the others pending) in a real file with one page destroyed;
    // how many rows went with that page, 0 when the file could not be made so.
    int damagedQueue(const QString& name, int rows)
    {
        {
            Database old(*rig.config, nullptr, path(name));
            for (int i = 0; i < rows; ++i) {
                if (old.transAdd(Transaction::create(
                        Transaction::Scan, "SN", QString("ROW-%1").arg(i, 4, 10, QChar('0')), QString(300, 'e')))
                    != Database::AddResult::Added)
                    return 0;
            }
            if (!QSqlQuery(old.sql().database())
                     .exec("UPDATE Transactions SET sendStatus = 'FAILED' WHERE cardUid = 'ROW-0001'"))
                return 0;
        }
        QFile damaged(path(name));
        if (!damaged.open(QIODevice::ReadWrite))
            return 0;
        const QByteArray bytes = damaged.readAll();
        const int page = bytes.indexOf("ROW-0060") / 4096;
        const int lost = bytes.mid(page * 4096, 4096).count("ROW-");
        if (page <= 0 || bytes.indexOf("ROW-0001") / 4096 == page || !damaged.seek(page * 4096)
            || damaged.write(QByteArray(4096, '\xff')) != 4096)
            return 0;
        return lost;
    }
    // A second connection to the client's file, as a maintenance session would hold it.
    QSqlDatabase maintenanceWriter()
    {
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "maintenance");
        writer.setDatabaseName(rig.db->path());
        writer.open();
        return writer;
    }
    // Closing rolls back what the writer still holds.
    static void closeMaintenance(QSqlDatabase& writer)
    {
        writer.close();
        writer = QSqlDatabase();
        QSqlDatabase::removeDatabase("maintenance");
    }
    // Sends one record against a scripted reply and waits until the reply is recorded.
    Transaction::Ptr sendWith(CardBO& bo, const ScriptedReply& reply)
    {
        rig.sim.script("transaction", reply);
        const Transaction::Ptr t = Transaction::create(Transaction::Issuance, "SN-0001", "CARD-1");
        bo.sendTransaction(t);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!bo.sendInFlight(), 10000); }();
        return stored(t);
    }

private slots:
    void initTestCase() { QVERIFY2(rig.setUp(), qPrintable(rig.error())); }

    void storeAndQueue()
    {
        Database db(*rig.config, nullptr, path("a.db"));

        for (const char* when : { "2001-01-01T00:00:03", "2999-01-01T00:00:00", "2001-01-01T00:00:01" }) {
            const Transaction::Ptr t = Transaction::create(Transaction::Scan, "SN", when);
            QCOMPARE(db.transAdd(t), Database::AddResult::Added);
            QSqlQuery(db.sql().database()).exec(QString("UPDATE Transactions SET sendSchedDate = '%1' WHERE uuid = '%2'").arg(QString(when), t->uuid()));
        }
        int count = 0;
        const Transaction::Ptr next = db.transDueForSend(&count);
        QCOMPARE(next->cardUid(), QString("2001-01-01T00:00:01"));
        QCOMPARE(count, 2);
        QCOMPARE(db.transAdd(next), Database::AddResult::Duplicate);
        QCOMPARE(db.transCount("PENDING"), 3);
        QCOMPARE(int(QFileInfo(path("a.db")).permissions()), 0x6600); // owner only, whatever the umask

        QVERIFY(db.blacklistApply({ "A", "B" }, {}));
        QVERIFY(db.blacklistApply({ "B", "C" }, { "A", "Z" }));
        QCOMPARE(db.blacklistCount(), 2);
        QVERIFY(!db.isBlacklisted("A"));
    }

    void readsReleaseTheFile()
    {
        Database db(*rig.config, nullptr, path("b.db"));
        db.transAdd(Transaction::create(Transaction::Scan, "SN", "UID"));
        db.setParam("k", "v");
        db.setCustoms({ { 1, "Office", "u-1" } });
        // A writer that never waits: it fails while any read transaction stays open.
        QSqlDatabase writer = QSqlDatabase::addDatabase("QSQLITE", "writer");
        writer.setDatabaseName(path("b.db"));
        writer.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
        QVERIFY(writer.open());
        const QList<std::function<void()>> reads { [&] { db.transDueForSend(); }, [&] { db.transCount("PENDING"); },
            [&] { db.param("k"); }, [&] { db.findCustoms(1); }, [&] { db.isBlacklisted("X"); } };
        for (int i = 0; i < reads.size(); ++i) {
            reads.at(i)();
            QSqlQuery write(writer);
            QVERIFY2(write.exec(QString("INSERT INTO Parameters (key, value) VALUES ('w%1', 'x')").arg(i)),
                qPrintable(QString("read %1 left the file locked: %2").arg(i).arg(write.lastError().text())));
        }
        writer.close();
        writer = QSqlDatabase();
        QSqlDatabase::removeDatabase("writer");
    }

    void corruptFileSetAside()
    {
        const QList<QPair<int, bool>> codes { { 11, true }, { 26, true }, { 267, true }, { 5, false }, { 6, false },
            { 8, false }, { 13, false }, { 19, false } };
        for (const auto& code : codes) {
            const QSqlError error("driver", "db", QSqlError::StatementError, QString::number(code.first));
            QCOMPARE(Database::isCorruptionError(error), code.second);
        }

        const QByteArray garbage(8192, 'x');
        QFile file(path("c.db"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(garbage) == garbage.size());
        file.close();
        LogCapture log;
        Database db(*rig.config, nullptr, path("c.db"));
        QCOMPARE(log.startingWith("[Backend::Database] ERROR: Database file is corrupt; kept as ").size(), 1);
        const QStringList aside = QDir(rig.dir()).entryList({ "c.db.corrupt-*" });
        QCOMPARE(aside.size(), 1);
        QFile kept(path(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        QCOMPARE(db.transAdd(Transaction::create(Transaction::Scan, "SN", "UID")), Database::AddResult::Added);

        // A real file with one page of the queue destroyed: every row still readable goes
        // into the new file, send state and all; the rows on that page are counted as lost.
        const int rows = 120;
        const int lost = damagedQueue("d.db", rows);
        QVERIFY(lost > 0);
        log.clear();
        Database rescued(*rig.config, nullptr, path("d.db"));
        QCOMPARE(log.startingWith("[Backend::Database] ERROR: Transactions copied from the corrupt file : "),
            QStringList(
                QString("[Backend::Database] ERROR: Transactions copied from the corrupt file : %1 saved, %2 could "
                        "not be read, 0 could not be stored")
                    .arg(rows - lost)
                    .arg(lost)));
        QCOMPARE(rescued.transCount("PENDING"), rows - lost - 1);
        int due = 0;
        QCOMPARE(rescued.transDueForSend(&due)->cardUid(), QString("ROW-0000"));
        QCOMPARE(due, rows - lost - 1);
    }

    // A copy that cannot be written (a file size limit stands in for a full disk) does not replace
    // the corrupt file: the file stays in use as it was, and a later start copies its rows.
    void rescueCopyNotWritten_data()
    {
        QTest::addColumn<bool>("tablesFit");
        QTest::newRow("rows refused at the commit") << true;
        QTest::newRow("rows refused one by one") << false;
    }

    void rescueCopyNotWritten()
    {
        QFETCH(bool, tablesFit);
        const int rows = 120;
        const int lost = damagedQueue("e.db", rows);
        QVERIFY(lost > 0);
        const QByteArray corrupt = contents(path("e.db"));
        {
            Database empty(*rig.config, nullptr, path("empty.db"));
        }
        LogCapture log;
        {
            // Room for the copy's tables but not its rows, or not even for the tables.
            FileSizeLimit limit(tablesFit ? QFileInfo(path("empty.db")).size() + 4096 : 4096);
            QVERIFY(limit.isSet());
            Database failed(*rig.config, nullptr, path("e.db"));
        }
        QCOMPARE(log.startingWith("[Backend::Database] ERROR: Database file is corrupt and stays in use until its rows "
                                  "can be copied : ")
                     .size(),
            1);
        QCOMPARE(QDir(rig.dir()).entryList({ "e.db*" }), QStringList({ "e.db" }));
        QCOMPARE(contents(path("e.db")), corrupt);

        {
            Database later(*rig.config, nullptr, path("e.db"));
            QCOMPARE(later.transCount("PENDING"), rows - lost - 1);
        }
        const QStringList aside = QDir(rig.dir()).entryList({ "e.db.corrupt-*" });
        QCOMPARE(aside.size(), 1);
        for (const QString& name : aside + QStringList({ "e.db", "empty.db" }))
            QVERIFY(QFile::remove(path(name)));
    }

    void registrationAndHeartbeat()
    {
        CardBO& bo = rig.client();
        bo.start();
        QCOMPARE(bo.state(), CardBO::Init);
        QTRY_COMPARE(bo.state(), CardBO::NotRegistered);
        QCOMPARE(bo.reason(), QString("Missing API key"));
        tick(bo);
        QTRY_COMPARE(bo.state(), CardBO::Init);
        QCOMPARE(rig.db->param("apiKey").toString(), rig.sim.apiKey());
        QCOMPARE(int(QFileInfo(QSettings("zent", "kstv-card-bo").fileName()).permissions()), 0x6600);
        const BackOfficeSim::Entry reg = rig.sim.journal("register").value(0);
        QCOMPARE(reg.clientSubject, QString("device-001"));

        rig.terminal.status = { false, QString(), false, QString("bogus"), false, "Modbus timeout", false };
        tick(bo);
        QTRY_COMPARE(bo.state(), CardBO::Online);
        QCOMPARE(bo.tickInterval(), CardBO::IdleTickMsec);
        QCOMPARE(rig.db->findLocation(7).name, QString("Lane 7"));
        QCOMPARE(rig.sim.journal("heartbeat").value(0).headers.value("x-api-key"), rig.sim.apiKey());
        const QJsonObject hb = lastBody("heartbeat");
        QCOMPARE(hb.value("status").toArray(),
            QJsonArray({ QJsonObject { { "name", "RFID" }, { "status", "ERROR" }, { "statusText", "" } },
                QJsonObject { { "name", "Dispenser" }, { "status", "ERROR" }, { "statusText", "Dispenser is inactive" } },
                QJsonObject { { "name", "Barrier" }, { "status", "ERROR" }, { "statusText", "Modbus timeout" } },
                QJsonObject { { "name", "NTP" }, { "status", "WARNING" }, { "statusText", "Clock not synchronized" } } }));

        const QList<QPair<QString, QString>> levels { { "", "EMPTY" }, { "empty", "EMPTY" }, { "reserve", "LOW" },
            { "normal", "OK" }, { "full", "FULL" }, { "Full", "" } };
        for (const auto& level : levels) {
            rig.terminal.status.cartridge = level.first;
            QCOMPARE(bo.cardLevel(), level.second);
        }
        rig.terminal.status = FakeTerminal().status;

        // A failed heartbeat answered after stop() leaves the client stopped. An Online
        // tick runs again after the configured interval, which is not the built-in one.
        {
            LogCapture log;
            ScriptedReply late = ScriptedReply::withStatus(503);
            late.delayMsec = 300;
            rig.sim.script("heartbeat", late);
            tick(bo);
            QCOMPARE(bo.tickInterval(), 45000);
            bo.stop();
            QTRY_VERIFY(log.contains("[Backend::CardBO] ERROR: Operation failed : (503) {\"scripted\":503}"));
            QCOMPARE(bo.state(), CardBO::Stopped);
            bo.start();
            tick(bo);
            QTRY_COMPARE(bo.state(), CardBO::Online);
        }

        // A failed heartbeat takes an Online client to Error, and back through Init.
        rig.sim.script("heartbeat", ScriptedReply::withStatus(503));
        tick(bo);
        QTRY_COMPARE(bo.state(), CardBO::Error);
        tick(bo);
        QCOMPARE(bo.state(), CardBO::Init);
        QCOMPARE(bo.tickInterval(), CardBO::ErrorTickMsec);

        // A late reply after stop() stores what it carries and changes no state.
        rig.sim.script("register", ScriptedReply::delayed(300));
        rig.db->setParam("apiKey", QString());
        tick(bo);
        QCOMPARE(bo.state(), CardBO::NotRegistered);
        tick(bo);
        bo.stop();
        QTRY_COMPARE(rig.db->param("apiKey").toString(), rig.sim.apiKey());
        QTest::qWait(50);
        QCOMPARE(bo.state(), CardBO::Stopped);

        // Progress goes out in every state, Stopped included.
        emit rig.terminal.updateProgress("Downloading", 40);
        QTRY_COMPARE(rig.sim.journal("operation/status").size(), 1);
        QCOMPARE(rig.sim.journal("operation/status").at(0).method, QString("PUT"));
        QCOMPARE(rig.sim.journal("operation/status").at(0).query, QString("progress=40&operation=Downloading"));
    }

    void heartbeatReactions()
    {
        LogCapture log;
        CardBO& bo = rig.client();
        rig.sim.setBlacklist("v2", { "AA01", "AA02", "AA03" });
        QVERIFY(bo.heartbeat().state() == 0);
        QTRY_COMPARE(rig.db->param("blacklistVer").toString(), QString("v2"));
        QCOMPARE(rig.sim.journal("blacklist").value(0).query, QString("after=v2"));
        QCOMPARE(rig.db->blacklistCount(), 3);
        // The reply's line carries its version and sizes, never the list itself.
        QVERIFY(log.contains(
            "[Backend::CardBO] Update Blacklist response received : status=200 version=v2 added=3 removed=0"));
        QVERIFY(!log.texts().join('\n').contains("AA02"));

        // A change that fails half way stores nothing, and the version stays.
        sql("CREATE TRIGGER refuse BEFORE INSERT ON Blacklist WHEN NEW.uid = 'BAD' BEGIN SELECT RAISE(ABORT, 'no'); END");
        rig.sim.setBlacklist("v3", { "AA01", "AA04", "BAD" });
        bo.heartbeat();
        QTRY_COMPARE(rig.sim.journal("blacklist").size(), 2);
        QTest::qWait(100);
        QCOMPARE(rig.db->param("blacklistVer").toString(), QString("v2"));
        QVERIFY(!rig.db->isBlacklisted("AA04"));
        QVERIFY(rig.db->isBlacklisted("AA02"));
        sql("DROP TRIGGER refuse");
        bo.heartbeat();
        QTRY_COMPARE(rig.db->param("blacklistVer").toString(), QString("v3"));
        QVERIFY(!rig.db->isBlacklisted("AA02") && rig.db->isBlacklisted("BAD"));

        // A cut, empty or malformed reply applies nothing and keeps the version, so that the
        // next heartbeat asks again; a list left out is empty only beside the other.
        rig.sim.setBlacklist("v4", { "AA05" });
        using Body = ScriptedReply::Body;
        const auto ok = [](Body body, const QJsonValue& json = QJsonValue()) {
            ScriptedReply reply = ScriptedReply::withStatus(200);
            reply.body = body;
            reply.json = json;
            return reply;
        };
        const QList<ScriptedReply> refused { ok(Body::Broken), ok(Body::Empty), ok(Body::Json, QJsonArray { "AA05" }),
            ok(Body::Json, QJsonObject { { "version", "v4" } }),
            ok(Body::Json, QJsonObject { { "added", QJsonArray { "AA05" } }, { "removed", "AA01" } }),
            ok(Body::Json, QJsonObject { { "added", QJsonArray { "AA05", 7 } } }) };
        const QString refusal = "[Backend::CardBO] ERROR: Blacklist reply is not a change list of uids; not applied";
        for (int i = 0; i < refused.size(); ++i) {
            rig.sim.script("blacklist", refused.at(i));
            bo.heartbeat();
            QTRY_COMPARE(log.count(refusal), i + 1);
        }
        QCOMPARE(rig.db->param("blacklistVer").toString(), QString("v3"));
        QVERIFY(!rig.db->isBlacklisted("AA05"));
        rig.sim.script(
            "blacklist", ok(Body::Json, QJsonObject { { "version", "v4" }, { "added", QJsonArray { "AA05" } } }));
        bo.heartbeat();
        QTRY_COMPARE(rig.db->param("blacklistVer").toString(), QString("v4"));
        QVERIFY(rig.db->isBlacklisted("AA05") && rig.db->isBlacklisted("AA01"));

        // The download is ordered again only when nothing runs or waits for that version.
        struct Case
        {
            QString status, pending;
            int triggers;
        };
        const QList<Case> cases { { "Idle", "", 1 }, { "Downloading", "", 0 }, { "Installing", "", 0 },
            { "Ready to install", "2.0.0", 0 }, { "Download failed", "2.0.0", 1 } };
        rig.sim.setHeartbeatReply({ { "softwareVersion", "2.0.0" }, { "softwareUrl", "https://x/p" }, { "softwareMd5", "ab" } });
        for (const Case& c : cases) {
            rig.terminal.triggers.clear();
            rig.terminal.software = { "1.0.0", c.pending, c.status };
            bool done = false;
            bo.heartbeat().done([&done] { done = true; });
            QTRY_VERIFY(done);
            QCOMPARE(rig.terminal.triggers.size(), c.triggers);
        }
        QCOMPARE(rig.terminal.triggers.value(0), QStringList({ "2.0.0", "https://x/p", "ab" }));

        // Remote configuration: every element checked as any remote change, protected keys
        // refused; the rest set as the store's set does (keys it lacks added, overrides
        // dropped), in one go; the connection settings the UI may not change are the back
        // office's to set; secrets never logged.
        const QString future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);
        const QString url = rig.sim.url() + "/";
        rig.config->addOverrides({ { "barrier/timeout", 2000 } });
        rig.sim.setHeartbeatReply({ { "configUpdatedAt", future },
            { "config",
                QJsonArray { QJsonObject { { "name", "card-bo/hbIntervalSec" }, { "value", 15 } },
                    QJsonObject { { "name", "gui/settingsPin" }, { "value", "s3cretPin" } },
                    QJsonObject { { "name", "mqtt/password" }, { "value", "s3cretPw" } },
                    QJsonObject { { "name", "/card-bo//pubCert" }, { "value", "/tmp/evil.crt" } },
                    QJsonObject { { "name", "card-bo/ignoreSslErrors" }, { "value", true } },
                    QJsonObject { { "name", "camera/alpr1" }, { "value", "https://zent:s3cretCam@10.0.0.12:8000" } },
                    QJsonObject { { "name", "log/level" }, { "value", "abc" } },
                    QJsonObject { { "name", "terminal/collectTimeoutSec" }, { "value", -1 } },
                    QJsonObject { { "name", "barrier/timeout" }, { "value", 1500 } },
                    QJsonObject { { "name", "topics/update" }, { "value", "zent/update" } },
                    QJsonObject { { "name", "topics/gps" }, { "value", "zent/#" } },
                    QJsonObject { { "name", "nosuch/thing" }, { "value", 1 } },
                    QJsonObject { { "name", "nosuch/list" }, { "value", QJsonArray { 1 } } },
                    QJsonObject { { "name", "card-bo/url" }, { "value", url } },
                    QJsonObject { { "name", "mqtt/host" }, { "value", "127.0.0.1" } } } } });
        QSignalSpy changed(rig.config.get(), &Config::configChanged);
        log.clear();
        bo.heartbeat();
        QTRY_COMPARE(rig.config->get("card-bo/hbIntervalSec").toInt(), 15);
        QCOMPARE(changed.size(), 1); // one save
        QCOMPARE(changed.at(0).at(0).toMap().keys(),
            QStringList({ "barrier/timeout", "camera/alpr1", "card-bo/hbIntervalSec", "card-bo/url", "mqtt/host",
                "nosuch/thing", "topics/update" }));
        QCOMPARE(rig.config->get("barrier/timeout").toInt(), 1500);
        QCOMPARE(rig.config->get("topics/update").toString(), QString("zent/update"));
        QCOMPARE(rig.config->get("nosuch/thing").toString(), QString("1"));
        QCOMPARE(rig.config->get("card-bo/url").toString(), url);
        QCOMPARE(rig.config->get("mqtt/host").toString(), QString("127.0.0.1"));
        QCOMPARE(rig.config->get("gui/settingsPin").toString(), QString("5283"));
        QCOMPARE(rig.config->get("card-bo/pubCert").toString(), rig.certs.clientCert());
        QCOMPARE(rig.config->get("card-bo/ignoreSslErrors").toBool(), false);
        QCOMPARE(rig.config->get("log/level").toInt(), 2);
        QCOMPARE(rig.config->get("terminal/collectTimeoutSec").toInt(), 60);
        QVERIFY(!rig.config->keys().contains("topics/gps") && !rig.config->keys().contains("nosuch/list"));
        const QString skipped = "[Backend::CardBO] WARN: Remote configuration entry skipped : ";
        QCOMPARE(log.startingWith(skipped),
            QStringList({ skipped + "gui/settingsPin: protected, cannot be changed remotely",
                skipped + "mqtt/password: protected, cannot be changed remotely",
                skipped + "'/card-bo//pubCert' is not a settings key",
                skipped + "card-bo/ignoreSslErrors: protected, cannot be changed remotely",
                skipped + "log/level: not an integer", skipped + "terminal/collectTimeoutSec: must not be negative",
                skipped + "topics/gps: a topic root must not be empty nor hold a wildcard or NUL",
                skipped + "nosuch/list: not a plain value" }));
        QVERIFY(log.contains("[Backend::CardBO]   card-bo/hbIntervalSec : 15"));
        QVERIFY(!log.texts().join('\n').contains("s3cret"));
        rig.config->set("card-bo/url", rig.sim.url());

        // A push is refused whole, with one error and nothing stored, past its bounds: over
        // 64 KiB of JSON, over 256 keys without a default, the back office off https. Keys
        // held already are no more keys, and what the store holds may be sent back.
        const auto element = [](const QString& name, const QJsonValue& value) {
            return QJsonObject { { "name", name }, { "value", value } };
        };
        // 16 new keys whose list is the given size, serialised; no value over 4 KiB.
        const auto sized = [&element](const QString& group, int bytes) {
            const auto list = [&](int length, int longer) {
                QJsonArray out;
                for (int i = 0; i < 16; ++i)
                    out.append(element(group + "/k" + QString::number(i), QString(length + (i < longer), 'x')));
                return out;
            };
            const int text = bytes - QJsonDocument(list(0, 0)).toJson(QJsonDocument::Compact).size();
            return list(text / 16, text % 16);
        };
        const auto newKeys = [&element](const QString& group, int count, int interval) {
            QJsonArray list { element("card-bo/hbIntervalSec", interval) };
            for (int i = 0; i < count; ++i)
                list.append(element(group + "/k" + QString::number(i), i));
            return list;
        };
        const auto withoutDefault = [this] {
            int count = 0;
            for (const QString& key : rig.config->keys())
                count += rig.config->defaults().contains(key) ? 0 : 1;
            return count;
        };
        const QString refusedPush = "[Backend::CardBO] ERROR: Remote configuration refused : ";
        struct Push
        {
            QString name;
            std::function<QJsonArray()> list;
            QString error; // empty: applied
            QString key; // a key it sets
            std::function<void()> meanwhile = [] {}; // the operator's edits while the heartbeat is out
        };
        const QString operatorUrl = QString("http://127.0.0.1:%1").arg(rig.sim.serverPort());
        const QList<Push> pushes {
            { "64 KiB", [&] { return sized("fits", 65536); }, QString(), "fits/k15" },
            { "64 KiB and one byte", [&] { return sized("over", 65537); }, "the list is 65537 bytes, more than 65536",
                "over/k0" },
            { "256 keys without a default", [&] { return newKeys("many", 256 - withoutDefault(), 16); }, QString(),
                "card-bo/hbIntervalSec" },
            { "257 keys without a default", [&] { return newKeys("more", 1, 17); },
                "it would leave 257 keys without a default, more than 256", "card-bo/hbIntervalSec" },
            { "256 keys without a default, one set again",
                [&] { return QJsonArray { element("many/k0", "again"), element("card-bo/hbIntervalSec", 18) }; },
                QString(), "many/k0" },
            { "257 keys without a default, the operator's own", [&] { return newKeys("many", 1, 19); }, QString(),
                "card-bo/hbIntervalSec", [&] { rig.config->set("hand/k", "1"); } },
            { "back office over http",
                [&] {
                    return QJsonArray { element("log/level", "abc"), element("barrier/timeout", 1700),
                        element("card-bo/url", "http://127.0.0.1:9877") };
                },
                "card-bo/url: not an https address", "barrier/timeout" },
            { "back office at a text without a scheme",
                [&] {
                    return QJsonArray { element("barrier/timeout", 1700), element("card-bo/url", "127.0.0.1:9877") };
                },
                "card-bo/url: not an https address", "barrier/timeout" },
            { "back office at https without a host",
                [&] { return QJsonArray { element("barrier/timeout", 1700), element("card-bo/url", "https:/bo") }; },
                "card-bo/url: not an https address", "barrier/timeout" },
            { "back office sent back as it is",
                [&] { return QJsonArray { element("barrier/timeout", 1800), element("card-bo/url", rig.sim.url()) }; },
                QString(), "barrier/timeout" },
            { "the operator's http address sent back",
                [&] { return QJsonArray { element("barrier/timeout", 1900), element("card-bo/url", operatorUrl) }; },
                QString(), "barrier/timeout", [&] { rig.config->set("card-bo/url", operatorUrl); } },
        };
        for (const Push& push : pushes) {
            const QJsonArray list = push.list();
            rig.sim.setHeartbeatReply({ { "configUpdatedAt", future }, { "config", list } });
            const QVariant before = rig.config->get(push.key);
            bool answered = false;
            bo.heartbeat().done([&answered] { answered = true; });
            push.meanwhile();
            QSignalSpy pushed(rig.config.get(), &Config::configChanged);
            log.clear();
            QTRY_VERIFY2(answered, qPrintable(push.name));
            if (push.error.isEmpty()) {
                QVERIFY2(pushed.size() == 1 && log.texts(QtCriticalMsg).isEmpty(), qPrintable(push.name));
                QVERIFY2(rig.config->get(push.key) != before, qPrintable(push.name));
            } else {
                QCOMPARE(log.texts(QtCriticalMsg), QStringList { refusedPush + push.error });
                QCOMPARE(log.startingWith(skipped), QStringList());
                QVERIFY2(pushed.isEmpty() && rig.config->get(push.key) == before, qPrintable(push.name));
            }
        }
        QCOMPARE(withoutDefault(), 257);
        QCOMPARE(rig.config->get("card-bo/url").toString(), operatorUrl);
        rig.config->set("card-bo/url", rig.sim.url());

        // Ignoring TLS errors is announced at every set-up of the client.
        log.clear();
        rig.config->set("card-bo/ignoreSslErrors", true);
        QCOMPARE(log.startingWith("[Backend::CardBO] WARN: TLS errors of the back office are ignored").size(), 1);
        rig.config->set("card-bo/ignoreSslErrors", false);
        rig.sim.setHeartbeatReply({});
    }

    // A version the back office orders at every heartbeat while the update service is busy is
    // logged once per version and operation; an operation after a pause is another.
    void softwareBusyNotedOnce()
    {
        CardBO& bo = rig.client();
        LogCapture log;
        const QString noted = "[Backend::CardBO] WARN: Software version ";
        const struct
        {
            const char *status, *version;
            int lines; // "not ordered now" lines so far
        } heartbeats[] = { { "Downloading", "2.0.0", 1 }, { "Downloading", "2.0.0", 1 }, { "Installing", "2.0.0", 2 },
            { "Installing", "2.0.0", 2 }, { "Installing", "2.1.0", 3 }, { "Idle", "", 3 },
            { "Installing", "2.1.0", 4 } };
        for (const auto& h : heartbeats) {
            rig.terminal.software = { "1.0.0", "2.0.0", h.status };
            rig.sim.setHeartbeatReply({ { "softwareVersion", h.version } });
            bool done = false;
            bo.heartbeat().done([&done] { done = true; });
            QTRY_VERIFY(done);
            QCOMPARE(log.startingWith(noted).size(), h.lines);
        }
        QCOMPARE(
            log.startingWith(noted).last(), noted + "2.1.0 not ordered now, the update service is busy : Installing");
        rig.terminal.software = FakeTerminal().software;
        rig.sim.setHeartbeatReply({});
    }

    // Text of the back office, or the terminal's serial number read from a file, that reaches a log
    // line at one place each: it stays on that one line.
    void peerTextInLog_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("line"); // the line that carries it starts so
        const QString shown = "7\\x1b[2K\\n[   12.000] [Terminal] State changed : (2) Ready\\u2028";
        const QString update = "[Update] Triggerring download : v=";
        const struct
        {
            const char *name, *site;
            QString line;
        } rows[] = {
            { "error reply", "error", "[Backend::CardBO] ERROR: Operation failed : (500) {\"error\":" },
            { "blacklist reply's version", "blacklist",
                "[Backend::CardBO] Update Blacklist response received : status=200 version=" + shown },
            { "announced blacklist version", "announced",
                "[HttpClient] Performing GET request : " + rig.sim.url() + "/api/v1/device/blacklist?after=7" },
            { "stored blacklist version sent back", "stored",
                "[HttpClient] Data : QJsonValue(object, QJsonObject({\"blacklistVersion\":\"7\\u001b[2K" },
            { "update version", "softwareVersion", update + shown + "," },
            { "update URL", "softwareUrl", update + "2.0.2, uri=" + shown + "," },
            { "update checksum", "softwareMd5", update + "2.0.2, uri=https://x/p, checksum=" + shown },
            { "configuration push", "config", "[Backend::CardBO]   card-bo/hbPolicy : " + shown },
            { "serial number", "serial", "[Backend::CardBO] Updating Data for terminal : " + shown },
        };
        for (const auto& r : rows)
            QTest::newRow(r.name) << QString(r.site) << r.line;
    }

    void peerTextInLog()
    {
        QFETCH(QString, site);
        QFETCH(QString, line);
        // An erase-line escape, a line break, what looks like a line of the terminal, a line separator.
        const QString forged = QString::fromUtf8("7\x1b[2K\n[   12.000] [Terminal] State changed : (2) Ready\u2028");
        // Nothing to fetch unless the row announces a new blacklist.
        rig.sim.setBlacklist("v-start", {});
        rig.db->setParam("blacklistVer", "v-start");
        LogCapture log;
        CardBO& bo = rig.client();
        rig.terminal.software = FakeTerminal().software;
        QJsonObject heartbeat { { "softwareVersion", "2.0.2" }, { "softwareUrl", "https://x/p" },
            { "softwareMd5", "ab" } };
        if (heartbeat.contains(site))
            heartbeat.insert(site, forged);
        else
            heartbeat = {};
        if (site == "error") {
            ScriptedReply refusal = ScriptedReply::withStatus(500);
            refusal.body = ScriptedReply::Body::Json;
            refusal.json = QJsonObject { { "error", forged } };
            rig.sim.script("heartbeat", refusal);
        } else if (site == "blacklist") {
            heartbeat = { { "blacklistVersion", "v-row" } };
            ScriptedReply reply = ScriptedReply::withStatus(200);
            reply.body = ScriptedReply::Body::Json;
            reply.json = QJsonObject { { "version", forged }, { "added", QJsonArray { "AA09" } } };
            rig.sim.script("blacklist", reply);
        } else if (site == "stored") {
            rig.db->setParam("blacklistVer", forged);
        } else if (site == "announced") {
            rig.sim.setBlacklist(forged, { "AA10" });
        } else if (site == "config") {
            heartbeat = { { "configUpdatedAt", QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate) },
                { "config", QJsonArray { QJsonObject { { "name", "card-bo/hbPolicy" }, { "value", forged } } } } };
        }
        rig.sim.setHeartbeatReply(heartbeat);
        bool settled = false;
        if (site == "serial") {
            rig.terminal.serial = forged;
            if (rig.db->param("apiKey").toString().isEmpty()) // registered: it goes on to update its data
                rig.db->setParam("apiKey", "row-key");
            bo.start();
            tick(bo);
            bo.stop();
            rig.terminal.serial = FakeTerminal().serial;
        } else {
            bo.heartbeat().done([&settled] { settled = true; }).fail([&settled] { settled = true; });
            QTRY_VERIFY(settled);
        }
        // A blacklist the heartbeat announced is fetched after it.
        const QMap<QString, QString> fetched { { "blacklist", "v-row" }, { "announced", forged },
            { "stored", "v-start" } };
        if (fetched.contains(site))
            QTRY_COMPARE(rig.db->param("blacklistVer").toString(), fetched.value(site));
        rig.sim.setHeartbeatReply({});
        rig.sim.clearScripts();
        rig.config->set("card-bo/hbPolicy", "on-change");
        QVERIFY2(!log.startingWith(line).isEmpty(), qPrintable(line));
        const QStringList unsafe = log.unsafeLines();
        QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.value(0)));
    }

    void permissionClient()
    {
        // The client sets no TLS files: the test CA is trusted through the default configuration.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(rig.certs.caCert());
        QSslConfiguration::setDefaultConfiguration(ssl);
        TlsTestServer service;
        service.setCertificate(rig.certs.serverCert(), rig.certs.serverKey());
        service.setHandler([](const TlsTestServer::Request& request) {
            if (request.path.endsWith("exitRequest"))
                return TlsTestServer::json(403, "Forbidden", "{\"reason\":\"blocked\"}");
            return TlsTestServer::Response { 200, "OK", { { "Content-Type", "text/plain" } }, "granted" };
        });
        QVERIFY(service.start());
        rig.config->set("esb/url", service.url("/replaced"));
        rig.config->set("esb/responseTimeoutMsec", 5000);

        Backend::ESB esb(*rig.config);
        const Backend::ESB::Request request { QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), "SN-0001", "1", "7",
            "CARD-9", "plate-42" };
        QStringList outcomes;
        const auto record = [&outcomes](const char* how) {
            return [&outcomes, how](const Backend::ESB::Response& r) {
                outcomes << QString("%1 %2 %3").arg(how).arg(r.status).arg(r.body);
            };
        };
        esb.requestEntry(request).fail(record("rejected")).done(record("resolved"));
        QTRY_COMPARE(outcomes.size(), 1);
        esb.requestExit(request).fail(record("rejected")).done(record("resolved"));
        QTRY_COMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes, QStringList({ "resolved 200 granted", "rejected 403 " }));

        const QList<TlsTestServer::Request> seen = service.requests();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0).path, QByteArray("/integration/internal/cardReader/entrance/entranceRequest"));
        QCOMPARE(seen.at(1).path, QByteArray("/integration/internal/cardReader/intermediate/exitRequest"));
        const QJsonObject expected { { "timestamp", "2026-03-04T05:06:07" }, { "deviceId", "SN-0001" },
            { "customsId", "1" }, { "locationId", "7" }, { "cardId", "CARD-9" }, { "plateDatabaseId", "plate-42" } };
        for (const TlsTestServer::Request& r : seen) {
            QCOMPARE(r.method + ' ' + r.headers.value("content-type") + ' ' + r.headers.value("user-agent"),
                QByteArray("POST application/json kstv/terminal"));
            QCOMPARE(QJsonDocument::fromJson(r.body).object(), expected);
        }
    }

    void tlsFailures()
    {
        LogCapture log;
        CardBO& bo = rig.client();
        const int before = rig.sim.journal("heartbeat").size();
        const QList<QPair<QString, QString>> breaks { { "card-bo/rootCA", rig.certs.dir() + "/foreign-ca.pem" },
            { "card-bo/pubCert", rig.dir() + "/missing.pem" } };
        for (const auto& broken : breaks) {
            const QVariant good = rig.config->get(broken.first);
            rig.config->set(broken.first, broken.second);
            int failed = 0;
            bo.heartbeat().fail([&failed] { ++failed; });
            QTRY_COMPARE(failed, 1);
            rig.config->set(broken.first, good);
        }
        QCOMPARE(rig.sim.journal("heartbeat").size(), before);
        bo.setRequestTimeout(200);
        rig.sim.script("heartbeat", ScriptedReply::delayed(1500));
        int failed = 0;
        bo.heartbeat().fail([&failed] { ++failed; });
        QTRY_COMPARE(failed, 1);
        QVERIFY(log.contains("[Backend::CardBO] ERROR: Operation failed : (0) Operation canceled"));
    }

    void queueRetryClasses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("attemptsBefore");
        QTest::addColumn<QString>("sendStatus");
        QTest::addColumn<int>("delay");
        const struct { const char* name; int status, attemptsBefore; const char* sendStatus; int delay; } rows[] = {
            { "201", 201, 0, "OK", -1 }, { "200", 200, 0, "OK", -1 }, { "204", 204, 0, "FAILED", -1 }, { "400", 400, 0, "FAILED", -1 },
            { "401", 401, 0, "PENDING", 60 }, { "408", 408, 0, "PENDING", 60 }, { "429", 429, 0, "PENDING", 60 },
            { "500", 500, 0, "PENDING", 60 }, { "503 4th", 503, 3, "PENDING", 900 }, { "503 7th", 503, 6, "PENDING", 3600 },
            { "503 10th", 503, 9, "PENDING", 21600 } };
        for (const auto& r : rows)
            QTest::newRow(r.name) << r.status << QString() << r.attemptsBefore << QString(r.sendStatus) << r.delay;
        QTest::newRow("dropped") << 0 << "drop" << 0 << "PENDING" << 60;
        // The status line came, the body never did: no delivery, whatever the status said.
        QTest::newRow("200 stalled") << 200 << "stall" << 0 << "PENDING" << 60;
    }

    void queueRetryClasses()
    {
        QFETCH(int, status);
        QFETCH(QString, fault);
        QFETCH(int, attemptsBefore);
        QFETCH(QString, sendStatus);
        QFETCH(int, delay);
        CardBO& bo = rig.client();
        ScriptedReply reply = fault == "drop" ? ScriptedReply::dropped() : ScriptedReply::withStatus(status);
        reply.stall = fault == "stall";
        // Long enough that the head surely arrives first, however busy the machine.
        if (reply.stall)
            bo.setRequestTimeout(1500);
        // The network stack sends a request once more when its connection drops.
        if (fault == "drop")
            rig.sim.script("transaction", reply, 4);
        Transaction::Ptr t;
        // The next date is taken as the reply comes in: somewhere between these two moments.
        const QDateTime before = QDateTime::currentDateTime();
        if (attemptsBefore == 0) {
            t = sendWith(bo, reply);
        } else {
            // Earlier attempts and a due date in the past, as the queue would have left them.
            rig.sim.script("transaction", ScriptedReply::withStatus(503), attemptsBefore + 1);
            t = sendWith(bo, ScriptedReply::withStatus(503));
            sql(QString("UPDATE Transactions SET sendAttempts = %1, sendSchedDate = '2000-01-01T00:00:00' WHERE uuid = '%2'")
                    .arg(attemptsBefore)
                    .arg(t->uuid()));
            bo.processPendingTransactions();
            QTRY_VERIFY(!bo.sendInFlight());
            rig.sim.clearScripts();
            t = stored(t);
        }
        rig.sim.clearScripts();
        QCOMPARE(t->sendDetails().sendStatus, sendStatus);
        QCOMPARE(t->sendDetails().sendAttempts, attemptsBefore + 1);
        QCOMPARE(t->sendDetails().respStatus, status);
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime next = t->sendDetails().sendSchedDate;
        if (delay < 0) {
            QVERIFY(next.isNull());
        } else {
            // Stored to the second.
            QVERIFY2(before.addSecs(delay - 1) <= next && next <= after.addSecs(delay + 1),
                qPrintable(next.toString(Qt::ISODate)));
        }
        sql("UPDATE Transactions SET sendStatus = 'DONE'");
    }

    void queueFaults()
    {
        LogCapture log;
        CardBO& bo = rig.client();
        sql("UPDATE Transactions SET sendStatus = 'DONE'");
        rig.sim.clearScripts();

        // Due records go earliest first, each after the reply to the one before.
        const Transaction::Ptr late = Transaction::create(Transaction::Scan, "SN-0001", "LATE");
        const Transaction::Ptr early = Transaction::create(Transaction::Scan, "SN-0001", "EARLY");
        sql("CREATE TRIGGER hold BEFORE INSERT ON Transactions WHEN NEW.cardUid = 'HOLD' BEGIN SELECT RAISE(ABORT, 'x'); END");
        QCOMPARE(rig.db->transAdd(late), Backend::Database::AddResult::Added);
        QCOMPARE(rig.db->transAdd(early), Backend::Database::AddResult::Added);
        sql(QString("UPDATE Transactions SET sendSchedDate = '2001-01-01T00:00:00' WHERE uuid = '%1'").arg(early->uuid()));
        sql(QString("UPDATE Transactions SET sendSchedDate = '2002-01-01T00:00:00' WHERE uuid = '%1'").arg(late->uuid()));
        const int sent = rig.sim.journal("transaction").size();
        bo.processPendingTransactions();
        QTRY_COMPARE(stored(late)->sendDetails().sendStatus, QString("OK"));
        QVERIFY(log.contains("[Backend::CardBO] Sending transaction (remaining=1) : " + early->toString()));
        QVERIFY(log.contains("[Backend::CardBO] Sending transaction (remaining=0) : " + late->toString()));
        QCOMPARE(rig.sim.journal("transaction").size(), sent + 2);

        // A record the database refuses is held in memory and stored at the next run;
        // a record already stored is dropped, not retried for ever.
        const Transaction::Ptr held = Transaction::create(Transaction::Collection, "SN-0001", "HOLD");
        bo.sendTransaction(held);
        QCOMPARE(bo.retryBufferSize(), 1);
        sql("DROP TRIGGER hold");
        bo.sendTransaction(early);
        QCOMPARE(bo.retryBufferSize(), 0);
        QTRY_COMPARE(stored(held)->sendDetails().sendStatus, QString("OK"));
        QVERIFY(log.contains("[Backend::CardBO] WARN: Transaction already queued, not added again : " + early->toString()));

        // A reply that cannot be recorded leaves the row due without a resend loop.
        const QString unrecorded = "[Backend::QueueRecorder] ERROR: Could not record the reply; the transaction "
                                   "stays due until the next queue run : ";
        const QString frozen
            = "CREATE TRIGGER frozen BEFORE UPDATE ON Transactions BEGIN SELECT RAISE(ABORT, 'x'); END";
        sql(frozen);
        const Transaction::Ptr t = Transaction::create(Transaction::ErrorReport, "SN-0001", "", "jam");
        bo.sendTransaction(t);
        QTRY_COMPARE(rig.sim.transactions().value(t->uuid()), 1);
        QTest::qWait(300);
        QCOMPARE(rig.sim.transactions().value(t->uuid()), 1);
        QVERIFY(!bo.sendInFlight());
        QCOMPARE(stored(t)->sendDetails().sendStatus, QString("PENDING"));
        QCOMPARE(log.count(unrecorded + t->toString()), 1);
        sql("DROP TRIGGER frozen");
        bo.processPendingTransactions();
        QTRY_COMPARE(stored(t)->sendDetails().sendStatus, QString("OK"));
        QCOMPARE(rig.sim.transactions().value(t->uuid()), 2);

        // A reply that comes while another writer holds the file longer than the 5 s other
        // connections wait (a maintenance session) waits for it, the GUI thread going on
        // meanwhile, and is recorded once the writer lets go: the row goes out once.
        {
            const Transaction::Ptr locked = Transaction::create(Transaction::Scan, "SN-0001", "LOCKED");
            QCOMPARE(rig.db->transAdd(locked), Backend::Database::AddResult::Added);
            QSqlDatabase writer = maintenanceWriter();
            const auto closeWriter = qScopeGuard([&writer] { closeMaintenance(writer); });
            QVERIFY(QSqlQuery(writer).exec("BEGIN IMMEDIATE"));
            bool waited = false;
            bool released = false;
            QTimer hold;
            hold.setSingleShot(true);
            connect(&hold, &QTimer::timeout, [&] {
                waited = bo.sendInFlight() && stored(locked)->sendDetails().sendStatus == "PENDING";
                released = QSqlQuery(writer).exec("ROLLBACK");
            });
            bo.processPendingTransactions();
            QTRY_VERIFY(log.contains("[Backend::CardBO] Transaction sent successfully : " + locked->toString()));
            hold.start(7000);
            QTRY_VERIFY_WITH_TIMEOUT(released, 30000);
            QVERIFY2(waited, "the record gave up while the writer held the file");
            QTRY_VERIFY_WITH_TIMEOUT(!bo.sendInFlight(), 30000);
            QCOMPARE(stored(locked)->sendDetails().sendStatus, QString("OK"));
            bo.processPendingTransactions();
            QVERIFY(!bo.sendInFlight());
            QCOMPARE(rig.sim.transactions().value(locked->uuid()), 1);
        }

        // Destroying the client with a delivery in flight runs no callback on it.
        rig.sim.script("transaction", ScriptedReply::delayed(200));
        bo.sendTransaction(Transaction::create(Transaction::Issuance, "SN-0001", "GONE"));
        QVERIFY(bo.sendInFlight());
        rig.bo.reset();
        QTest::qWait(400);

        // A record that fails while the client goes down is logged all the same. The writer
        // holds the file until the client is destroyed, with no event handled in between.
        {
            CardBO& closing = rig.client();
            rig.sim.clearScripts();
            sql("UPDATE Transactions SET sendStatus = 'DONE'");
            sql(frozen);
            const Transaction::Ptr last = Transaction::create(Transaction::Collection, "SN-0001", "CLOSING");
            QCOMPARE(rig.db->transAdd(last), Backend::Database::AddResult::Added);
            QSqlDatabase writer = maintenanceWriter();
            const auto closeWriter = qScopeGuard([&writer] { closeMaintenance(writer); });
            QVERIFY(QSqlQuery(writer).exec("BEGIN IMMEDIATE"));
            closing.processPendingTransactions();
            QTRY_VERIFY(log.contains("[Backend::CardBO] Transaction sent successfully : " + last->toString()));
            QVERIFY(QSqlQuery(writer).exec("ROLLBACK"));
            rig.bo.reset();
            QCOMPARE(log.count(unrecorded + last->toString()), 1);
            QCOMPARE(stored(last)->sendDetails().sendStatus, QString("PENDING"));
            sql("DROP TRIGGER frozen");
        }

        // Replies queued behind one that waits for the file when the recorder goes down are all
        // recorded before it ends: none goes out again after a restart.
        {
            QList<Transaction::Ptr> replies;
            for (const char* uid : { "Q1", "Q2", "Q3" }) {
                replies << Transaction::create(Transaction::Scan, "SN-0001", uid);
                QCOMPARE(rig.db->transAdd(replies.last()), Backend::Database::AddResult::Added);
                replies.last()->sendDetails().sendStatus = "OK";
            }
            QSqlDatabase writer = maintenanceWriter();
            bool released = false;
            RecorderWatch::closing = [&] { released = QSqlQuery(writer).exec("ROLLBACK"); };
            Backend::QueueRecorder::setHook(&RecorderWatch::hook);
            const auto cleanUp = qScopeGuard([&writer] {
                Backend::QueueRecorder::setHook(nullptr);
                closeMaintenance(writer);
            });
            QVERIFY(QSqlQuery(writer).exec("BEGIN IMMEDIATE"));
            auto recorder = std::make_unique<Backend::QueueRecorder>(rig.db->path());
            recorder->record(replies[0]);
            QVERIFY(RecorderWatch::writing.tryAcquire(1, 10000));
            recorder->record(replies[1]);
            recorder->record(replies[2]);
            recorder.reset();
            QVERIFY(released);
            for (const Transaction::Ptr& t : replies)
                QCOMPARE(stored(t)->sendDetails().sendStatus, QString("OK"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_CardBO)
#include "tst_CardBO.moc"
