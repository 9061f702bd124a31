// The alarm sound against a real sound server started by the test (PulseAudio with a null sink,
// whose monitor a recorder reads): an alarm's samples arrive and keep arriving until the
// operator acknowledges it; and the controller's ticks and the window's loop go on, by their
// count, while the sound server hangs. Skipped, with the reason, where no server can start.

#include "notify/AlarmCentre.h"
#include "tests/notify/Daemon.h"
#include "tests/notify/TickRig.h"

#include <QtTest>

#include <cstdlib>
#include <fstream>
#include <vector>
#include <map>
#include <iterator>

using namespace tarnovit;

namespace {

std::string g_dir, g_skip;
test::Daemon g_server;

// Samples of the recording that are not silence. The recording grows for as long as the test
// runs: each call reads only what was added since the last one (a whole read at every poll of a
// file that grows by 176 KB a second made a failing wait take minutes instead of its timeout).
long loud_samples(const std::string& path) {
    struct Seen {
        std::streamoff offset = 0;
        long loud = 0;
    };
    static std::map<std::string, Seen> seen;
    Seen& s = seen[path];
    std::ifstream f(path, std::ios::binary);
    f.seekg(s.offset);
    std::vector<char> bytes(1 << 16);
    while (f.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || f.gcount() > 0) {
        const std::size_t got = static_cast<std::size_t>(f.gcount()) & ~std::size_t{1};  // whole samples
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
            if (v > 1000 || v < -1000) ++s.loud;
        }
        s.offset += static_cast<std::streamoff>(got);
        if (got < static_cast<std::size_t>(f.gcount())) break;  // an odd byte waits for its pair
        f.clear();
        f.seekg(s.offset);
    }
    return s.loud;
}

notify::Event alarm(const std::string& kind) {
    notify::Event e;
    e.kind = kind;
    e.level = notify::Level::Alarm;
    e.text = "СИСТЕМА ОСТАНОВЛЕНА: Перегрев";
    return e;
}

// The null sink's monitor, as 22050 samples a second of mono 16-bit, into `path`.
bool record(test::Daemon& recorder, const std::string& path) {
    if (!recorder.start({"parec", "--server=unix:" + g_dir + "/native", "--device=tarnovit_null.monitor", "--raw",
                         "--format=s16le", "--rate=22050", "--channels=1"},
                        {}, path, false))
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // connected before the sound
    return true;
}

// Our sound holds 0.9 s of tone in 1.2 s; the recorder takes 22050 samples a second.
constexpr long kOnePlay = 19000;

} // namespace

class SoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        if (!g_skip.empty()) QSKIP(g_skip.c_str());
    }
    void alarm_repeats_until_acknowledged();
    void a_file_that_does_not_play_gives_way_to_ours();
    void ticks_go_on_while_the_sound_server_hangs();
};

void SoundTest::alarm_repeats_until_acknowledged() {
    const std::string rec = g_dir + "/alarm.raw";
    test::Daemon recorder;
    QVERIFY(record(recorder, rec));
    notify::AlarmCentre centre(notify::SoundConfig{}, false);
    centre.raise(alarm("stop_overheat"));
    // Played, and played again: more than two plays' worth of tone while it stands.
    QTRY_VERIFY_WITH_TIMEOUT(loud_samples(rec) > 0, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(loud_samples(rec) > 5 * kOnePlay / 2, 20000);
    QCOMPARE(centre.sound().beeps(), 0);
    centre.acknowledge();
    QTest::qWait(600);
    const long after = loud_samples(rec);
    QTest::qWait(2500);
    QVERIFY2(loud_samples(rec) - after < kOnePlay / 4, "the sound went on after the acknowledgement");
}

void SoundTest::a_file_that_does_not_play_gives_way_to_ours() {
    const std::string rec = g_dir + "/fallback.raw";
    test::Daemon recorder;
    QVERIFY(record(recorder, rec));
    std::ofstream(g_dir + "/not-a-sound.wav") << "this is no sound\n";
    notify::SoundConfig cfg;
    cfg.file = g_dir + "/not-a-sound.wav";
    notify::AlarmCentre centre(cfg, false);
    centre.raise(alarm("stop_condenser"));
    // Decoding the file, failing, and loading ours: seconds on a loaded two-core machine under ASan.
    QTRY_VERIFY_WITH_TIMEOUT(loud_samples(rec) > kOnePlay / 2, 40000);
    centre.acknowledge();
}

void SoundTest::ticks_go_on_while_the_sound_server_hangs() {
    notify::AlarmCentre centre(notify::SoundConfig{}, false);
    test::TickRig rig(&centre);
    int loops = 0;
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&] { ++loops; });
    beat.start(5);
    g_server.pause();
    for (int i = 0; i < 10; ++i) rig.raise_on_controller("stop_" + std::to_string(i));
    QTest::qWait(50);
    centre.acknowledge();
    rig.raise_on_controller("stop_tank");
    const int ticks = rig.ticks.load(), beats = loops;
    QTRY_VERIFY_WITH_TIMEOUT(rig.ticks.load() >= ticks + 50 && loops >= beats + 20, 30000);
    QVERIFY(centre.standing());
    centre.acknowledge();
    g_server.resume();
}

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/tarnovit-sound-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    const std::vector<std::string> env{"HOME=" + g_dir, "XDG_RUNTIME_DIR=" + g_dir, "PULSE_RUNTIME_PATH=" + g_dir,
                                       "PULSE_STATE_PATH=" + g_dir, "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    const bool started = g_server.start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                         "--use-pid-file=no", "--log-target=stderr",
                                         "-L", "module-null-sink sink_name=tarnovit_null",
                                         "-L", "module-native-protocol-unix socket=" + g_dir + "/native auth-anonymous=1"},
                                        env, g_dir + "/server.log");
    if (!started) g_skip = "pulseaudio does not start (not installed?)";
    else if (!test::wait_for_path(g_dir + "/native")) g_skip = "pulseaudio started but opened no socket: see its log";
    // Before the sound system is first used.
    ::setenv("PULSE_SERVER", ("unix:" + g_dir + "/native").c_str(), 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        SoundTest t;
        rc = QTest::qExec(&t, argc, argv);
    }
    g_server.stop();
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return rc;
}

#include "sound_test.moc"
