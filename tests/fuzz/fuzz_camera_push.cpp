// Push bodies through the camera clients' handling: plate, container and heartbeat
// pushes, raw or built as JSON from the fuzzer's bytes. Every data push ends a
// pending wait exactly once, with a reading exactly when it parsed.

#include "Container.h"
#include "FuzzJson.h"
#include "Plate.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

Plate* g_plate = nullptr;
Container* g_container = nullptr;

const std::vector<const char*> Keys { "plate", "country", "confidence", "direction", "directionstr", "id", "imageid",
    "blacklist", "whitelist", "utcdate", "code", "date", "processingtime", "sizecode", "pending", "SoftwareVersion",
    "BuildNumber", "Manufacturer", "SerialNumber", "Model", "FirmwareVersion", "Date", "PID" };

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // Never destroyed: the cameras' network access starts Qt's bearer thread, which
    // crashes when the application goes away during the static destruction at exit.
    new QCoreApplication(*argc, *argv);
    g_plate = new Plate(QUrl(QStringLiteral("https://zent:plou@127.0.0.11:8000")));
    g_plate->setType(QStringLiteral("alpr1"));
    g_container = new Container(QUrl(QStringLiteral("https://127.0.0.13:8000")));
    g_container->setType(QStringLiteral("ccr1"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange(0, 7);
    VAXCamera* camera = (mode & 1) ? static_cast<VAXCamera*>(g_container) : g_plate;
    const bool heartbeat = mode & 2;
    QByteArray body;
    if (mode & 4) {
        FuzzJson json(in, Keys);
        body = QJsonDocument(json.object()).toJson(QJsonDocument::Compact);
    } else {
        const std::string raw = in.ConsumeRemainingBytesAsString();
        body = QByteArray(raw.data(), int(raw.size()));
    }

    // A pending wait (with no time-out to speak of) sees this push.
    int outcomes = 0;
    bool parsed = false;
    const bool isObject = QJsonDocument::fromJson(body).isObject();
    camera->waitTCPDataMessage(3600 * 1000)
        .done([&](const VAXCamera::Result& result) {
            ++outcomes;
            parsed = true;
            check(result.message.isEmpty() && result.reading == camera->initialCameraData());
        })
        .fail([&](const VAXCamera::Result& result) {
            ++outcomes;
            check(result.message == QLatin1String("Parse Error") && !result.reading);
        });
    camera->handleTCPMessage(heartbeat ? QStringLiteral("/heartbeat") : QStringLiteral("/push"), body);
    if (heartbeat) {
        check(outcomes == 0);
        camera->handleTCPMessage(QStringLiteral("/push"), "[]"); // ends the wait
        check(outcomes == 1 && !parsed);
    } else {
        check(outcomes == 1 && parsed == isObject);
        if (parsed)
            check(camera->initialCameraData()->type() == camera->type());
    }
    // The wait's objects go on the next turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
