/*
 * Three lower-cased sets, allowed, denied and asking, are read and changed under one mutex, so
 * judge() works from any thread. An origin seen for the first time is marked asking, and ask() is
 * queued onto this object's thread to show a ConsentDialog, which is kept in m_dialogs. The
 * dialog's queued finished signal calls settle(). settle() moves the origin into allowed or
 * denied, saves an allowed origin in the store, drops the dialog and emits decided().
 */
#include "shell/channel/OriginConsent.h"

#include <utility>

#include <QGuiApplication>

#include <boost/algorithm/string/case_conv.hpp>

#include "core/util/LogText.h"
#include "shell/channel/ConsentDialog.h"

namespace {

std::string keyOf(const std::string& origin)
{
    return boost::algorithm::to_lower_copy(origin);
}

QString quoted(const std::string& origin)
{
    return "\"" + QString::fromStdString(LogText::clip(origin)) + "\"";
}

}  // namespace

OriginConsent::OriginConsent(ConsentStore store, bool canAsk, QString title, std::chrono::milliseconds timeout)
    : m_store(std::move(store)), m_canAsk(canAsk), m_title(std::move(title)), m_timeout(timeout)
{
    for (const std::string& origin : m_store.allowedOrigins()) m_allowed.insert(keyOf(origin));
}

OriginConsent::~OriginConsent()
{
    // Questions still open end unanswered, without reporting a decision.
    for (const auto& entry : m_dialogs) entry.second->disconnect(this);
}

bool OriginConsent::displayAvailable()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

OriginConsent::Verdict OriginConsent::judge(const std::string& origin)
{
    const std::string key = keyOf(origin);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Known answers come before the cap, so an allowed or denied origin is answered even when four
    // questions are open.
    if (m_allowed.count(key) != 0) return Verdict::Allowed;
    if (m_denied.count(key) != 0) return Verdict::Denied;
    if (m_asking.count(key) != 0) return Verdict::Asking;
    if (!m_canAsk) return Verdict::NobodyToAsk;
    // A fifth unknown origin gets Busy and is not recorded, so it is judged afresh when it comes
    // again.
    if (m_asking.size() >= kMaxOpenQuestions) return Verdict::Busy;
    m_asking.insert(key);
    // The queued call runs ask() later on this object's thread, so the dialog is never built on
    // the calling thread.
    QMetaObject::invokeMethod(this, [this, origin] { ask(origin); }, Qt::QueuedConnection);
    return Verdict::Asking;
}

void OriginConsent::ask(const std::string& origin)
{
    auto dialog = std::make_unique<ConsentDialog>(QString::fromStdString(origin), m_title, m_timeout);
    const ConsentDialog* shown = dialog.get();
    // Queued, so that settle() may delete the dialog once its own signal has returned.
    connect(
        shown, &QDialog::finished, this,
        [this, origin, shown](int result) { settle(origin, *shown, result == QDialog::Accepted); },
        Qt::QueuedConnection);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    m_dialogs.emplace(keyOf(origin), std::move(dialog));
    emit message("asking the user whether page origin " + quoted(origin) + " may connect");
}

void OriginConsent::settle(const std::string& origin, const ConsentDialog& dialog, bool allowed)
{
    const std::string key = keyOf(origin);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asking.erase(key);
        (allowed ? m_allowed : m_denied).insert(key);
    }
    if (allowed) {
        emit message("page origin " + quoted(origin) + " allowed by the user");
        // A failed write still leaves the origin in m_allowed for the rest of this run.
        if (!m_store.allow(origin))
            emit message("page origin " + quoted(origin) + " is allowed for this run only: " + m_store.fileName() +
                         " cannot be written");
    } else {
        emit message("page origin " + quoted(origin) +
                     (dialog.timedOut() ? " denied: the user did not answer in time" : " denied by the user"));
    }
    m_dialogs.erase(key);
    emit decided(QString::fromStdString(origin), allowed);
}
