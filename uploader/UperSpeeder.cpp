#include "uploader/UperSpeeder.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/util/UnitConvert.h"

namespace quorel {

UperSpeeder::~UperSpeeder()
{
    stop();
}

void UperSpeeder::setLenSvr(std::int64_t len)
{
    m_lenSvr = len;
    m_speed = 0;
    std::lock_guard<std::mutex> lock(m_speederMt);
    m_speeder.all(len, 0);
}

void UperSpeeder::update(std::int64_t n)
{
    m_lenSvr += n;
    calculateSpeed();
}

void UperSpeeder::calculateSpeed()
{
    std::lock_guard<std::mutex> lock(m_speederMt);
    m_speed = m_speeder.Calculate(m_lenSvr.load());
}

std::string UperSpeeder::percent() const
{
    const std::int64_t sent = m_lenSvr.load();
    if (sent == 0) return "0%";
    if (sent == m_lenLoc.load()) return "100%";
    return UnitConvert::toRational(static_cast<double>(sent), static_cast<double>(m_lenLoc.load()));
}

std::string UperSpeeder::speed() const
{
    return UnitConvert::toUnit(m_speed.load()) + "/s";
}

std::string UperSpeeder::time() const
{
    const std::int64_t total = m_lenLoc.load();
    const std::int64_t sent = m_lenSvr.load();
    const std::int64_t speed = m_speed.load();
    const std::int64_t remaining = total - sent;
    if (total == 0 || sent == 0 || speed <= 0 || remaining == 0) return "00:00:00";
    const double seconds = static_cast<double>(std::max(remaining, speed)) / static_cast<double>(speed);
    return UnitConvert::toTime(static_cast<long>(seconds));
}

std::string UperSpeeder::lenSend() const
{
    const std::int64_t sent = m_lenSvr.load();
    return sent <= 0 ? "0bytes" : UnitConvert::toUnit(sent);
}

void UperSpeeder::start()
{
    stop();
    m_stopRequested = false;
    m_worker = std::thread([this] { run(); });
}

void UperSpeeder::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_timerMt);
        m_stopRequested = true;
    }
    m_timerCv.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

void UperSpeeder::run()
{
    try {
        std::unique_lock<std::mutex> lock(m_timerMt);
        while (!m_stopRequested) {
            lock.unlock();
            calculateSpeed();
            entTick();
            lock.lock();
            m_timerCv.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopRequested; });
        }
    } catch (const std::exception& e) {
        std::cerr << "progress timer ended: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "progress timer ended by an unknown exception" << std::endl;
    }
}

}  // namespace quorel
