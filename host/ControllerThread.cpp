#include "host/ControllerThread.h"

#include "core/Controller.h"
#include "core/ThreadName.h"
#include "host/MonoClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>

#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNOVIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARNOVIT_SANITIZED 1
#endif
#endif

namespace tarnovit::host {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// SCHED_FIFO for the calling thread at `wanted`, or at the highest priority RLIMIT_RTPRIO lets
// an unprivileged process take.
void take_fifo(int wanted, RealTime& rt) {
    sched_param p{};
    p.sched_priority = wanted;
    int err = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p);
    if (err == EPERM) {
        rlimit lim{};
        if (::getrlimit(RLIMIT_RTPRIO, &lim) == 0 && lim.rlim_cur > 0) {
            p.sched_priority = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, static_cast<rlim_t>(wanted)));
            err = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &p);
        }
    }
    if (err == 0) {
        rt.fifo = true;
        rt.priority = p.sched_priority;
    } else {
        rt.fifo_refused = errno_text(err) + (err == EPERM ? ": нет CAP_SYS_NICE, RLIMIT_RTPRIO = 0" : "");
    }
}

// The program's own code, resident and locked now: the stop path's code runs first when a stop
// comes, and must not wait for the disk then. (Libraries' pages the controller uses are locked as
// it touches them.)
[[maybe_unused]] int lock_own_code(dl_phdr_info* info, std::size_t, void* done) {
    if (*static_cast<bool*>(done)) return 1;
    *static_cast<bool*>(done) = true;  // the first object is the program itself
    const long page = ::sysconf(_SC_PAGESIZE);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        const auto start = (info->dlpi_addr + ph.p_vaddr) & ~static_cast<ElfW(Addr)>(page - 1);
        const auto end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
        ::mlock(reinterpret_cast<void*>(start), end - start);
    }
    return 1;
}

void lock_memory(RealTime& rt) {
#ifdef TARNOVIT_SANITIZED
    // The sanitizers map terabytes of shadow memory: locking it all would exhaust the machine.
    rt.lock_refused = "сборка с санитайзерами";
#else
    // Pages are locked as they are touched (MCL_ONFAULT), not every mapping of every library at
    // once; what the controller's thread and its stop path need is touched here and on the thread.
    if (::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0) {
        rt.locked = true;
        bool done = false;
        ::dl_iterate_phdr(lock_own_code, &done);
    } else {
        rt.lock_refused = errno_text(errno);
    }
#endif
}

// The controller thread's stack, touched to this depth before its first event, so that no event
// (a stop among them) takes a page fault for its stack.
[[gnu::noinline]] void prefault_stack() {
    constexpr std::size_t kDepth = 256 * 1024;
    [[maybe_unused]] volatile char frame[kDepth];
    for (std::size_t i = 0; i < kDepth; i += 1024) frame[i] = 0;
}

} // namespace

std::string RealTime::describe() const {
    std::string out = "поток контроллера: ";
    if (fifo) out += "SCHED_FIFO, приоритет " + std::to_string(priority);
    else out += "обычный" + (fifo_refused.empty() ? std::string() : " (SCHED_FIFO не дан: " + fifo_refused + ")");
    out += "; память ";
    if (locked) out += "закреплена (mlockall)";
    else out += "не закреплена" + (lock_refused.empty() ? std::string() : " (" + lock_refused + ")");
    return out;
}

ControllerThread::ControllerThread(Controller& c, const MonoClock* clock, Options options)
    : c_(c), clock_(clock), options_(options) {}

ControllerThread::~ControllerThread() {
    stop();
    for (int fd : {epoll_, timer_, event_})
        if (fd >= 0) ::close(fd);
}

bool ControllerThread::start(std::string& error) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    event_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || timer_ < 0 || event_ < 0) {
        error = "не удалось создать цикл событий контроллера: " + errno_text(errno);
        return false;
    }
    for (int fd : {timer_, event_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            error = "не удалось создать цикл событий контроллера: " + errno_text(errno);
            return false;
        }
    }
    if (options_.lock_memory) lock_memory(rt_);
    std::promise<RealTime> granted;
    auto granted_future = granted.get_future();
    try {
        thread_ = std::thread([this, &granted] {
            name_this_thread("tarnovit-ctl");
            RealTime rt;
            if (options_.fifo) take_fifo(options_.priority, rt);
            if (options_.lock_memory) prefault_stack();
            granted.set_value(rt);
            loop();
        });
    } catch (const std::system_error& e) {
        error = std::string("не удалось запустить поток контроллера: ") + e.what();
        return false;
    }
    const RealTime rt = granted_future.get();
    rt_.fifo = rt.fifo;
    rt_.priority = rt.priority;
    rt_.fifo_refused = rt.fifo_refused;
    wake();  // the first arming
    return true;
}

bool ControllerThread::post(HostEvent event) {
    {
        std::lock_guard lock(mu_);
        if (shut_) return false;
        queue_.push_back(std::move(event));
    }
    wake();
    return true;
}

bool ControllerThread::run_sync(HostEvent event) {
    if (on_thread()) return false;  // it would wait for itself
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // A queue cleared by shut() destroys the event and so breaks the promise: the wait ends.
    if (!post([event = std::move(event), done](Controller& c) {
            event(c);
            done->set_value();
        }))
        return false;
    try {
        future.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

void ControllerThread::shut() {
    std::deque<HostEvent> dropped;
    {
        std::lock_guard lock(mu_);
        shut_ = true;
        dropped.swap(queue_);
    }
    wake();
}

bool ControllerThread::is_shut() const {
    std::lock_guard lock(mu_);
    return shut_;
}

void ControllerThread::stop() {
    shut();
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable() && !on_thread()) thread_.join();
}

void ControllerThread::wake() {
    if (event_ < 0) return;
    const std::uint64_t one = 1;
    ssize_t r = ::write(event_, &one, sizeof one);
    (void)r;  // a full counter wakes the loop all the same
}

void ControllerThread::loop() {
    for (;;) {
        epoll_event evs[2];
        const int n = ::epoll_wait(epoll_, evs, 2, -1);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            std::uint64_t count = 0;
            ssize_t r = ::read(evs[i].data.fd, &count, sizeof count);
            (void)r;
        }
        drain();
        std::lock_guard lock(mu_);
        if (stopping_) break;
    }
}

void ControllerThread::drain() {
    for (;;) {
        HostEvent event;
        {
            std::lock_guard lock(mu_);
            if (shut_) break;
            if (!queue_.empty()) {
                event = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (event) {
            try {
                event(c_);
            } catch (...) {
                // The controller's entry points catch everything; nothing may end the loop.
            }
            continue;
        }
        if (!clock_) break;
        const std::int64_t now = clock_->now_us();
        const auto due = c_.next_due_us();
        if (auto id = c_.timers().take_due_us(now)) {
            c_.fire_timer(*id);
            const auto late = static_cast<std::uint64_t>(due && now > *due ? now - *due : 0);
            const auto took = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_->now_us() - now));
            // One writer: plain load and store keep the readers lock-free.
            timing_.count.store(timing_.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            timing_.duration_us_sum.store(timing_.duration_us_sum.load(std::memory_order_relaxed) + took, std::memory_order_relaxed);
            timing_.lateness_us_sum.store(timing_.lateness_us_sum.load(std::memory_order_relaxed) + late, std::memory_order_relaxed);
            if (took > timing_.duration_us_max.load(std::memory_order_relaxed)) timing_.duration_us_max.store(took, std::memory_order_relaxed);
            if (late > timing_.lateness_us_max.load(std::memory_order_relaxed)) timing_.lateness_us_max.store(late, std::memory_order_relaxed);
            continue;
        }
        break;
    }
    arm();
}

void ControllerThread::arm() {
    itimerspec spec{};
    if (clock_ && !is_shut()) {
        if (auto due = c_.next_due_us()) {
            spec.it_value = clock_->instant(*due);
            // A zero it_value disarms: an instant at the clock's very origin is one nanosecond on.
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        }
    }
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

} // namespace tarnovit::host
