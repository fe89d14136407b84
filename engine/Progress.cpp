/*
 * Keeps the byte counters in atomics and the speed calculator behind its own mutex, so counting
 * threads and the timer tick can run together. add() and every tick bring the speed up to date.
 * Each text loads the counters once and formats them through UnitConvert. The saving start()
 * builds on the plain one by running the page report and then the saves' tick.
 */
#include "engine/Progress.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/util/UnitConvert.h"
#include "engine/PeriodicSave.h"

namespace engine {

void Progress::restartAt(std::int64_t bytesDone)
{
    m_done = bytesDone;
    m_speed = 0;
    std::lock_guard<std::mutex> lock(m_calculatorMt);
    m_calculator.all(bytesDone, 0);
}

std::int64_t Progress::add(std::int64_t n)
{
    // The atomic `+=` returns the new total, so each caller gets the count that includes its own
    // bytes even while other threads add.
    const std::int64_t done = m_done += n;
    refreshSpeed();
    return done;
}

void Progress::refreshSpeed()
{
    std::lock_guard<std::mutex> lock(m_calculatorMt);
    // The mutex serialises the calculator between adding threads and the tick; m_done may grow
    // between its load and the next add.
    m_speed = m_calculator.Calculate(m_done.load());
}

std::string Progress::percentText() const
{
    const std::int64_t done = m_done.load();
    const std::int64_t total = m_total.load();
    if (done == 0) return "0%";
    if (done == total) return "100%";
    return UnitConvert::toRational(static_cast<double>(done), static_cast<double>(total));
}

std::string Progress::speedText() const
{
    return UnitConvert::toUnit(m_speed.load()) + "/s";
}

std::string Progress::timeLeftText() const
{
    const std::int64_t done = m_done.load();
    const std::int64_t total = m_total.load();
    const std::int64_t speed = m_speed.load();
    const std::int64_t left = total - done;
    // With more bytes done than the total, Overrun::Finished shows nothing left; OneSecond falls
    // through to the division below.
    const bool finished = left == 0 || (left < 0 && m_overrun == Overrun::Finished);
    if (done == 0 || total == 0 || speed <= 0 || finished) return "00:00:00";
    // max(left, speed) / speed gives at least 1 second: left 300 at speed 1000 gives 1000 / 1000 =
    // 1; left 5000 gives 5; a negative left also gives 1.
    return UnitConvert::toTime(static_cast<long>(std::max(left, speed) / speed));
}

std::string Progress::bytesDoneText() const
{
    const std::int64_t done = m_done.load();
    return done <= 0 ? "0bytes" : UnitConvert::toUnit(done);
}

std::string Progress::elapsedText() const
{
    return UnitConvert::toTime(static_cast<long>(m_timer.elapsedSeconds()));
}

Events::Tick Progress::tick() const
{
    return Events::Tick{percentText(), timeLeftText(), speedText(), bytesDoneText()};
}

void Progress::start(std::function<void()> onTick)
{
    m_timer.start([this, onTick = std::move(onTick)] {
        refreshSpeed();
        onTick();
    });
}

void Progress::start(std::function<void()> report, std::shared_ptr<PeriodicSave> saves)
{
    // `saves` is held by the tick's lambda, so the timer keeps it alive, and the save runs only
    // after the page was reported.
    start([report = std::move(report), saves = std::move(saves)] {
        report();
        saves->tick();
    });
}

}  // namespace engine
