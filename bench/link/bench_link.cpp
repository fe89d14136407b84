// A distant link between two network namespaces, for benchmarks: a TUN device in each, and this
// one program forwarding the IP packets between them with a one-way delay, a rate and a random
// loss, so that real TCP (handshakes, slow start, loss recovery) runs over it.
//
//   bench_link --netns-a PATH --netns-b PATH [--dev NAME] [--delay-ms 25] [--rate-mbit 100]
//              [--loss 0.005] [--queue-bytes N] [--seed N]
//
// PATH names a network namespace (/run/netns/NAME as `ip netns add` makes it, or
// /proc/PID/ns/net). A TUN device NAME (default "lnk0") is made in each; the caller gives them
// addresses and brings them up once this program printed "ready" on standard output. Each
// direction is a router's output port: a packet is lost at random with the loss rate, else it
// queues for the rate (tail drop when more than --queue-bytes wait; default: 50 ms of the rate),
// leaves when serialized and arrives --delay-ms later. SIGINT or SIGTERM ends the program; it
// prints each direction's packet counts to standard error. Needs root (CAP_NET_ADMIN).

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr std::size_t kMaxPacket = 65536;

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

struct Options {
    std::string netnsA;
    std::string netnsB;
    std::string device = "lnk0";
    double delayMs = 25;
    double rateMbit = 100;
    double loss = 0.005;
    long long queueBytes = -1;
    unsigned long long seed = 1;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "bench_link: %s\nusage: bench_link --netns-a PATH --netns-b PATH [--dev NAME] [--delay-ms MS]"
                 " [--rate-mbit MBIT] [--loss P] [--queue-bytes N] [--seed N]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            usage(("no value for " + name).c_str());
        const char* value = argv[++i];
        if (name == "--netns-a") o.netnsA = value;
        else if (name == "--netns-b") o.netnsB = value;
        else if (name == "--dev") o.device = value;
        else if (name == "--delay-ms") o.delayMs = std::atof(value);
        else if (name == "--rate-mbit") o.rateMbit = std::atof(value);
        else if (name == "--loss") o.loss = std::atof(value);
        else if (name == "--queue-bytes") o.queueBytes = std::atoll(value);
        else if (name == "--seed") o.seed = std::strtoull(value, nullptr, 10);
        else usage(("unknown option " + name).c_str());
    }
    if (o.netnsA.empty() || o.netnsB.empty()) usage("both namespaces are needed");
    if (o.delayMs < 0 || o.rateMbit <= 0 || o.loss < 0 || o.loss > 1 || o.device.size() >= IFNAMSIZ)
        usage("a value is out of range");
    if (o.queueBytes < 0) o.queueBytes = static_cast<long long>(o.rateMbit * 1e6 / 8 * 0.050);
    return o;
}

// An open file descriptor, closed when the object goes.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Enters the network namespace at `path` (the calling thread: this program has one).
void enterNetns(const std::string& path) {
    const Fd ns(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (ns.get() < 0) fail("open " + path);
    if (::setns(ns.get(), CLONE_NEWNET) != 0) fail("setns " + path);
}

// A non-blocking TUN device `name` (IP packets, no extra header) in the current namespace.
Fd openTun(const std::string& name) {
    Fd tun(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (tun.get() < 0) fail("open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) fail("TUNSETIFF " + name);
    return tun;
}

// One direction of the link: an output queue drained at the rate, then the delay.
class Direction {
public:
    Direction(const Options& o, int out, std::mt19937_64& random)
        : m_out(out),
          m_nanosPerByte(8e9 / (o.rateMbit * 1e6)),
          m_delay(static_cast<long long>(o.delayMs * 1e6)),
          m_queueNanos(static_cast<long long>(static_cast<double>(o.queueBytes) * 8e9 / (o.rateMbit * 1e6))),
          m_lose(o.loss),
          m_random(random) {}

    // A packet read from the other side at `now`: lost, dropped at a full queue, or scheduled.
    void arrive(const char* data, std::size_t length, Clock::time_point now) {
        ++m_in;
        if (m_lose(m_random)) {
            ++m_lost;
            return;
        }
        if (m_free < now) m_free = now;
        if (m_free - now > m_queueNanos) {
            ++m_dropped;
            return;
        }
        m_free += Nanos(static_cast<long long>(static_cast<double>(length) * m_nanosPerByte));
        m_flight.push_back(Packet{m_free + m_delay, std::vector<char>(data, data + length)});
    }

    // Writes every packet due by `now` to the far side.
    void deliver(Clock::time_point now) {
        while (!m_flight.empty() && m_flight.front().due <= now) {
            const std::vector<char>& bytes = m_flight.front().bytes;
            if (::write(m_out, bytes.data(), bytes.size()) < 0) ++m_writeFailed;
            else ++m_delivered;
            m_flight.pop_front();
        }
    }

    // When the next packet is due; nothing when none is in flight.
    bool nextDue(Clock::time_point& due) const {
        if (m_flight.empty()) return false;
        due = m_flight.front().due;
        return true;
    }

    void report(const char* name) const {
        std::fprintf(stderr, "%s: in %llu, delivered %llu, lost %llu, queue drops %llu, write failures %llu\n", name,
                     m_in, m_delivered, m_lost, m_dropped, m_writeFailed);
    }

private:
    struct Packet {
        Clock::time_point due;
        std::vector<char> bytes;
    };

    int m_out;
    double m_nanosPerByte;
    Nanos m_delay;
    Nanos m_queueNanos;
    std::bernoulli_distribution m_lose;
    std::mt19937_64& m_random;
    // When the output port has serialized everything queued so far.
    Clock::time_point m_free{};
    std::deque<Packet> m_flight;
    unsigned long long m_in = 0, m_delivered = 0, m_lost = 0, m_dropped = 0, m_writeFailed = 0;
};

// Reads every packet waiting on `in` into `direction`.
void drain(int in, Direction& direction, std::vector<char>& buffer) {
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) return;
        direction.arrive(buffer.data(), static_cast<std::size_t>(n), Clock::now());
    }
}

// The poll time-out until the earliest due packet, -1 (forever) when none.
timespec timeoutUntil(const Direction& ab, const Direction& ba, bool& forever) {
    Clock::time_point first = Clock::time_point::max(), due;
    if (ab.nextDue(due)) first = std::min(first, due);
    if (ba.nextDue(due)) first = std::min(first, due);
    forever = first == Clock::time_point::max();
    const long long wait = forever ? 0 : std::max<long long>(0, Nanos(first - Clock::now()).count());
    return timespec{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
}

void forward(const Options& o, int tunA, int tunB) {
    std::mt19937_64 random(o.seed);
    Direction ab(o, tunB, random), ba(o, tunA, random);
    std::vector<char> buffer(kMaxPacket);
    pollfd fds[2] = {{tunA, POLLIN, 0}, {tunB, POLLIN, 0}};
    while (!g_stop) {
        bool forever = false;
        const timespec wait = timeoutUntil(ab, ba, forever);
        const int ready = ::ppoll(fds, 2, forever ? nullptr : &wait, nullptr);
        if (ready < 0 && errno != EINTR) fail("ppoll");
        if (ready > 0) {
            if (fds[0].revents & POLLIN) drain(tunA, ab, buffer);
            if (fds[1].revents & POLLIN) drain(tunB, ba, buffer);
        }
        const auto now = Clock::now();
        ab.deliver(now);
        ba.deliver(now);
    }
    ab.report("a->b");
    ba.report("b->a");
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        const Fd home(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
        if (home.get() < 0) fail("open /proc/self/ns/net");
        enterNetns(o.netnsA);
        const Fd tunA = openTun(o.device);
        enterNetns(o.netnsB);
        const Fd tunB = openTun(o.device);
        if (::setns(home.get(), CLONE_NEWNET) != 0) fail("setns back");
        struct sigaction action{};
        action.sa_handler = onSignal;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        std::printf("ready\n");
        std::fflush(stdout);
        forward(o, tunA.get(), tunB.get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_link: %s\n", e.what());
        return 1;
    }
    return 0;
}
