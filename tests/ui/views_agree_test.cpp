// The window, the page's /state.json and the MQTT state tell the same column: the window over a
// controller on its thread, the page's server and the MQTT publisher fed by the same snapshots,
// a real mosquitto broker on a free loopback port. At a first start, with the valve open, and
// after a tank stop whose working pulse ends later, all three show the same thresholds (the ones
// the controller compares), the same readings (none before the first), the same valve and lift,
// and the same last stop on the same row.

#include "host/StateView.h"
#include "remote/MqttPublisher.h"
#include "tests/remote/Broker.h"
#include "tests/ui/UiRig.h"
#include "tests/web/HttpClient.h"
#include "web/WebServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace tarnovit;
using uitest::log_line;

namespace {

void append(const QString& path, const QByteArray& line) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(line);
}

QJsonObject parse(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

// What each view says, in one form to compare.
struct Told {
    QStringList thresholds;  // dephlegmator, packing, tank end, condenser stop, cooling on
    QStringList values;      // the four readings, "-" for none
    QString valve, lift, stop_rule;
    int stop_row = -1;
    bool operator==(const Told&) const = default;
};

QString text(const Told& t) {
    return QStringLiteral("thresholds %1, readings %6, valve %2, lift %3, stop %4 on row %5")
        .arg(t.thresholds.join('/'), t.valve, t.lift, t.stop_rule, t.values.join('/'))
        .arg(t.stop_row);
}

QString value(const QJsonValue& v) { return v.isNull() ? QStringLiteral("-") : QString::number(v.toDouble()); }

// The window: its threshold displays, and the snapshot it shows for what has no display.
Told window_tells(ui::MainWindow& w) {
    Told t;
    for (int i = 1; i <= 5; ++i) {
        auto* label = w.findChild<QLabel*>(QStringLiteral("T2(%1)").arg(i));
        t.thresholds << (label ? label->text().replace(',', '.') : QStringLiteral("?"));
    }
    const host::StateView v = host::state_view(*w.shown_snapshot());
    // A reading display that shows a value: what it reads; an empty or failed one: none.
    for (int r = 1; r <= 4; ++r) {
        auto* label = w.findChild<QLabel*>(QStringLiteral("T(%1)").arg(r));
        bool number = false;
        const double shown = label ? label->text().replace(',', '.').toDouble(&number) : 0;
        const bool good = number && label->isEnabled() && !v.rows[r].failed;
        t.values << (good ? QString::number(shown) : QStringLiteral("-"));
    }
    t.valve = v.valve;
    t.lift = v.lift;
    t.stop_rule = v.last_stop ? QString::fromStdString(v.last_stop->rule) : QString();
    t.stop_row = v.stop_row;
    return t;
}

Told page_tells(const QJsonObject& s) {
    Told t;
    const QJsonArray rows = s["rows"].toArray();
    for (const auto& row : rows) t.thresholds << row.toObject()["threshold"].toString();
    for (int i = 0; i < 4; ++i) t.values << value(rows[i].toObject()["value"]);
    t.valve = s["valve"].toString();
    t.lift = s["lift"].toString();
    // The headline names the stop while the system stands after one.
    t.stop_rule = s["running"].toBool() || s["last_stop"].isNull() ? QString() : s["decision"].toObject()["rule"].toString();
    t.stop_row = 0;
    for (int i = 0; i < rows.size() && i < 4; ++i)
        if (rows[i].toObject()["caused_stop"].toBool()) t.stop_row = i + 1;
    return t;
}

Told mqtt_tells(const QJsonObject& s) {
    Told t;
    const QJsonObject th = s["thresholds"].toObject();
    for (const char* key : {"dephlegmator", "packing", "tank_end", "condenser_stop", "cooling_on"})
        t.thresholds << QString::number(th[key].toDouble());
    for (const char* key : {"dephlegmator", "packing", "tank", "condenser"})
        t.values << value(s["readings"].toObject()[key].toObject()["value"]);
    t.valve = s["valve"].toString();
    t.lift = s["lift"].toString();
    t.stop_rule = s["system"].toString() == "running" || s["last_stop"].isNull() ? QString()
                                                                                 : s["decision"].toObject()["rule"].toString();
    t.stop_row = 0;
    int row = 1;
    for (const char* key : {"dephlegmator", "packing", "tank", "condenser"}) {
        if (s["readings"].toObject()[key].toObject()["caused_stop"].toBool()) t.stop_row = row;
        ++row;
    }
    return t;
}

} // namespace

class ViewsAgreeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void window_page_and_mqtt_tell_the_same();
};

void ViewsAgreeTest::window_page_and_mqtt_tell_the_same() {
    test::Broker broker;
    test::Observer mqtt{broker};
    uitest::Rig rig;
    const QString log = rig.dir.file("keeper.log");
    append(log, log_line("12:00:01", {"70.0", "70.0", "60.0", "25.0", "0"}));

    web::WebServerConfig web_config;
    std::string error;
    QVERIFY(web::parse_listen_address("127.0.0.1:0", web_config.listen, error));
    web::WebServer page(web_config, nullptr);
    QVERIFY2(page.start(error), error.c_str());
    remote::MqttConfig mqtt_config;
    mqtt_config.url = broker.url();
    mqtt_config.user = test::Broker::kUser;
    mqtt_config.password_file = broker.password_file(test::Broker::kPassword);
    mqtt_config.topic = test::Broker::kBase;
    mqtt_config.discovery = false;
    remote::MqttPublisher publisher(mqtt_config, nullptr, [](const std::string&) {});
    rig.hub.add_sink(&page);
    rig.hub.add_sink(&publisher);
    const std::string state_topic = std::string(test::Broker::kBase) + "/state";

    // Waits until the page and MQTT both show the snapshot the window shows, then compares.
    auto agree = [&](const char* when) {
        rig.sync();
        const auto shown = rig.w->shown_snapshot();
        QVERIFY(shown);
        const Told window = window_tells(*rig.w);
        Told page_told, mqtt_told;
        bool same = false;
        for (int i = 0; i < 500 && !same; ++i) {
            web::test::Client c("127.0.0.1", page.port());
            c.send("GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            const QJsonObject s = parse(web::test::body_of(c.response()));
            page_told = page_tells(s);
            std::string payload;
            if (mqtt.wait_for(state_topic, payload, std::chrono::milliseconds(10))) mqtt_told = mqtt_tells(parse(payload));
            same = s["seq"].toInteger() == static_cast<qint64>(shown->seq) && page_told == window && mqtt_told == window;
            if (!same) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QVERIFY2(same, qPrintable(QStringLiteral("%1:\n window %2\n page   %3\n mqtt   %4")
                                      .arg(when, text(window), text(page_told), text(mqtt_told))));
    };

    rig.start();
    rig.w->show();
    // A first start: the thresholds in force, not the displays' stored "55".
    agree("first start");
    QCOMPARE(window_tells(*rig.w).thresholds, QStringList({"88", "77", "88", "88", "88"}));
    QCOMPARE(window_tells(*rig.w).values, QStringList({"-", "-", "-", "-"}));  // nothing read yet

    rig.w->edit_text("LogPath(1)", log.toStdString());
    rig.sync();
    for (const char* item : {"kub(3)", "kul(4)", "ps(1)", "pf(2)", "ss(3)"}) {
        rig.w->click(item);
        rig.sync();
    }
    rig.w->change_scale("V(3)", 900);
    rig.sync();
    rig.w->click("Start_sys_button");
    rig.sync();
    append(log, log_line("12:00:03", {"70.1", "70.1", "60.0", "25.0", "0"}));
    rig.advance(2000);
    agree("valve open");
    QCOMPARE(window_tells(*rig.w).valve, QStringLiteral("open"));
    QCOMPARE(rig.w->findChild<QLineEdit*>(QStringLiteral("pin(0)"))->text(), QStringLiteral("1"));  // valve open pin
    QCOMPARE(window_tells(*rig.w).thresholds[2], QStringLiteral("90"));
    QCOMPARE(window_tells(*rig.w).values, QStringList({"70.1", "70.1", "60", "25"}));

    // The tank passes its limit: the stop, on the tank's row, heads every view after the
    // working pulse has ended.
    append(log, log_line("12:00:05", {"70.2", "70.2", "90.5", "25.0", "0"}));
    rig.advance(2000);
    rig.advance(1500);
    const host::SnapshotPtr stopped = rig.w->shown_snapshot();
    QVERIFY(!host::state_view(*stopped).running);
    // The controller decided more after the stop; the views keep the stop.
    QVERIFY(stopped->last_decision && stopped->last_decision->rule != "stop_tank");
    agree("after the tank stop");
    QCOMPARE(window_tells(*rig.w).stop_rule, QStringLiteral("stop_tank"));
    QCOMPARE(window_tells(*rig.w).stop_row, 3);
    QCOMPARE(window_tells(*rig.w).valve, QStringLiteral("closed"));
    QVERIFY(rig.w->findChild<QTextEdit*>(QStringLiteral("News"))->toPlainText().contains(
        QStringLiteral("Достигнут предел температуры бака")));

    rig.hub.remove_sink(&publisher);
    rig.hub.remove_sink(&page);
    page.stop();
}

QTEST_MAIN(ViewsAgreeTest)
#include "views_agree_test.moc"
