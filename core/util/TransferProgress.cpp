#include "core/util/TransferProgress.h"

#include <algorithm>

#include "core/util/UnitConvert.h"

void TransferProgress::restart(std::int64_t done)
{
    m_done = done;
    m_speed = 0;
    std::lock_guard<std::mutex> lock(m_calculatorMt);
    m_calculator.all(done, 0);
}

void TransferProgress::add(std::int64_t n)
{
    m_done += n;
    refreshSpeed();
}

void TransferProgress::refreshSpeed()
{
    std::lock_guard<std::mutex> lock(m_calculatorMt);
    m_speed = m_calculator.Calculate(m_done.load());
}

std::string TransferProgress::percent() const
{
    const std::int64_t done = m_done.load();
    const std::int64_t total = m_total.load();
    if (done == 0) return "0%";
    if (done == total) return "100%";
    return UnitConvert::toRational(static_cast<double>(done), static_cast<double>(total));
}

std::string TransferProgress::speed() const
{
    return UnitConvert::toUnit(m_speed.load()) + "/s";
}

std::string TransferProgress::remaining() const
{
    const std::int64_t done = m_done.load();
    const std::int64_t total = m_total.load();
    const std::int64_t speed = m_speed.load();
    const std::int64_t left = total - done;
    const bool finished = left == 0 || (left < 0 && m_overrun == Overrun::Finished);
    if (done == 0 || total == 0 || speed <= 0 || finished) return "00:00:00";
    return UnitConvert::toTime(static_cast<long>(std::max(left, speed) / speed));
}

std::string TransferProgress::doneText() const
{
    const std::int64_t done = m_done.load();
    return done <= 0 ? "0bytes" : UnitConvert::toUnit(done);
}
