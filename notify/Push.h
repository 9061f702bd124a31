#pragma once
// The push to the phone: a web hook (HTTP POST of a JSON body rendered from a template) and a
// command (run with the event in its environment), on a thread of their own. raise() only
// queues, so the controller never waits for a slow or hanging server. A failure of a channel is
// told once per change (failing, working again), and the event retried with back-off; one kind
// of event goes out at most once per `repeat_s` seconds.
//
// The web hook's URL holds secrets (a bot token, a topic): it is never logged nor told; a
// failure names the channel and the reason only.

#include "notify/Config.h"
#include "notify/Event.h"
#include "notify/Render.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarnovit::notify {

struct PushStats {
    int sent = 0;        // events every configured channel took
    int failures = 0;    // attempts that failed
    int suppressed = 0;  // repeats left out by repeat_s
    int dropped = 0;     // events that waited too long in a full queue, or gave up retrying
};

class Push : public EventSink {
public:
    // `tell`: one operator text per change of a channel's state (on the push thread).
    // `settings_path`: the settings file whose owner the command must share, as the watchdog's
    // program does.
    Push(PushConfig cfg, std::string settings_path, std::function<void(const std::string&)> tell);
    ~Push() override;
    Push(const Push&) = delete;
    Push& operator=(const Push&) = delete;

    void raise(const Event& e) override;
    PushStats stats() const;
    // For tests and shutdown: true once the queue is empty and nothing is being sent.
    bool idle() const;

private:
    void run();
    bool deliver(const Event& e);  // every channel; false if any failed
    bool post_webhook(const Event& e, std::string& why);
    bool run_command(const Event& e, std::string& why);
    void channel_state(const std::string& channel, const std::string& why);
    bool wait_or_stop(int ms);

    PushConfig cfg_;
    std::string settings_path_;
    std::function<void(const std::string&)> tell_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    bool stop_ = false, busy_ = false;
    PushStats stats_;
    std::map<std::string, std::int64_t> last_sent_;  // kind -> wall ms (push thread)
    std::map<std::string, std::string> state_;       // channel -> last told failure, "" working
    std::thread thread_;
};

} // namespace tarnovit::notify
