#include "downloader/Speeder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>

#include "core/util/DateTime.h"
#include "core/util/UnitConvert.h"

namespace brannix {

namespace {

constexpr std::uint64_t kTickIntervalMs = 1000;

bool isSet(const std::shared_ptr<std::atomic<bool>>& flag)
{
    return flag && flag->load();
}

}  // namespace

Speeder::~Speeder()
{
    stop();
}

void Speeder::setLenLoc(std::int64_t len)
{
    m_lenLoc = len;
    std::lock_guard<std::mutex> lock(m_speederMt);
    m_speeder.all(len, 0);
}

void Speeder::setStopBiz(std::shared_ptr<std::atomic<bool>> flag)
{
    std::lock_guard<std::mutex> lock(m_timerMt);
    m_stopedBiz = std::move(flag);
}

void Speeder::update(std::int64_t n)
{
    m_lenLoc += n;
    calculateSpeed();
}

void Speeder::calculateSpeed()
{
    std::lock_guard<std::mutex> lock(m_speederMt);
    m_speed = m_speeder.Calculate(m_lenLoc.load());
}

std::string Speeder::percent() const
{
    const std::int64_t loc = m_lenLoc.load();
    const std::int64_t svr = m_lenSvr.load();
    if (loc == 0) return "0%";
    if (loc == svr) return "100%";
    return UnitConvert::toRational(static_cast<double>(loc), static_cast<double>(svr));
}

std::string Speeder::speed() const
{
    return UnitConvert::toUnit(m_speed.load()) + "/s";
}

std::string Speeder::time() const
{
    const std::int64_t loc = m_lenLoc.load();
    const std::int64_t svr = m_lenSvr.load();
    const std::int64_t speed = m_speed.load();
    const std::int64_t remaining = svr - loc;
    if (loc == 0 || svr == 0 || speed <= 0 || remaining <= 0) return "00:00:00";
    const std::int64_t seconds = std::max(remaining, speed) / speed;
    return UnitConvert::toTime(static_cast<long>(seconds));
}

std::string Speeder::elapsed() const
{
    return UnitConvert::toTime(static_cast<long>(m_elapsedSeconds.load()));
}

std::string Speeder::lenSend() const
{
    const std::int64_t loc = m_lenLoc.load();
    return loc <= 0 ? "0bytes" : UnitConvert::toUnit(loc);
}

void Speeder::start()
{
    stop();
    std::lock_guard<std::mutex> lock(m_timerMt);
    m_stoped = std::make_shared<std::atomic<bool>>(false);
    m_timePrev = 0;
    m_elapsedSeconds = 0;
    m_worker = std::thread([this, stoped = m_stoped, stopedBiz = m_stopedBiz] { run(stoped, stopedBiz); });
}

void Speeder::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_timerMt);
        if (m_stoped) *m_stoped = true;
    }
    m_timerCv.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void Speeder::run(std::shared_ptr<std::atomic<bool>> stoped, std::shared_ptr<std::atomic<bool>> stopedBiz)
{
    const auto stopping = [&] { return isSet(stoped) || isSet(stopedBiz); };
    try {
        const auto begin = std::chrono::steady_clock::now();
        while (!stopping()) {
            const std::uint64_t now = Vantor::System::DateTime::getTickCount();
            if (now - m_timePrev.load() >= kTickIntervalMs) {
                tick(now, begin);
                if (stopping()) break;
            }
            std::unique_lock<std::mutex> lock(m_timerMt);
            m_timerCv.wait_for(lock, std::chrono::milliseconds(kTickIntervalMs), stopping);
        }
    } catch (const std::exception& e) {
        std::cerr << "download progress timer ended: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "download progress timer ended by an unknown exception" << std::endl;
    }
}

void Speeder::tick(std::uint64_t now, std::chrono::steady_clock::time_point begin)
{
    calculateSpeed();
    m_timePrev = now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    m_elapsedSeconds = seconds.count();
    entTick();
}

}  // namespace brannix
