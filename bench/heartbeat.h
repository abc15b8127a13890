// A 50 ms heartbeat timer on the GUI thread: the longest gap between two beats tells how long the event loop
// was held. Shared by the responsiveness measurements.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>

struct Heartbeat
{
    double worst_gap_ms = 0;
    double worst_at_s = 0; // when the worst gap ended, from the start
    int worst_phase = 0;   // what was under way then (the caller's code)
    qint64 beats = 0;
    double elapsed_s = 0;
    bool finished = false;
};

// Runs the event loop with the heartbeat until done() holds (checked on every beat) or the time runs out.
inline Heartbeat run_with_heartbeat(const std::function<void()>& start, const std::function<bool()>& done,
                                    const std::function<int()>& phase = {}, int timeout_ms = 600000)
{
    Heartbeat result;
    QEventLoop loop;
    QTimer beat;
    beat.setInterval(50);
    beat.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since_last;
    QElapsedTimer total;
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const double gap = double(since_last.nsecsElapsed()) / 1e6;
        since_last.restart();
        if (gap > result.worst_gap_ms) {
            result.worst_gap_ms = gap;
            result.worst_at_s = double(total.elapsed()) / 1000;
            result.worst_phase = phase ? phase() : 0;
        }
        ++result.beats;
        if (done()) {
            result.finished = true;
            loop.quit();
        } else if (total.elapsed() > timeout_ms) {
            loop.quit();
        }
    });
    total.start();
    since_last.start();
    beat.start();
    // The work starts from the event loop, so its first synchronous step counts as a gap too.
    QTimer::singleShot(0, &loop, [&] { start(); });
    loop.exec();
    result.elapsed_s = double(total.elapsed()) / 1000;
    return result;
}

inline void report(benchmark::State& state, const char* prefix, const Heartbeat& heartbeat)
{
    const std::string p(prefix);
    state.counters[p + "worst_gap_ms"] = heartbeat.worst_gap_ms;
    state.counters[p + "worst_stall_ms"] = std::max(0.0, heartbeat.worst_gap_ms - 50);
    state.counters[p + "seconds"] = heartbeat.elapsed_s;
    if (!heartbeat.finished)
        state.SkipWithError("the work did not finish in time");
}
