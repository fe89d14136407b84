#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <QObject>
#include <QString>

#include "shell/channel/ConsentStore.h"

class ConsentDialog;

// The user's consent for the page origins that the command line does not allow. An origin the
// user allowed passes, in this run and later ones (it is remembered in the ConsentStore); one the
// user denied, or left unanswered, is refused for the rest of this run. The first time an unknown
// origin is judged, the user is asked in a ConsentDialog, once per origin however many
// connections wait for the answer; decided() tells it. Without a display nobody can be asked and
// unknown origins are refused. Origins are compared without regard to letter case.
//
// judge() may be called from any thread. The object lives on the GUI thread, where the dialogs
// run and decided() and message() are emitted.
class OriginConsent : public QObject {
    Q_OBJECT

public:
    enum class Verdict {
        Allowed,      // remembered, or allowed in this run
        Asking,       // the user is being asked: wait for decided()
        Denied,       // denied in this run
        NobodyToAsk,  // unknown, and there is no display
        Busy,         // unknown, and too many other questions are open
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(60);
    // Questions open at once, so that a page cannot cover the screen with dialogs for made-up
    // origins; a further unknown origin is refused (and asked about when it comes again).
    static constexpr std::size_t kMaxOpenQuestions = 4;

    OriginConsent(ConsentStore store, bool canAsk, QString title,
                  std::chrono::milliseconds timeout = kDefaultTimeout);
    ~OriginConsent() override;
    OriginConsent(const OriginConsent&) = delete;
    OriginConsent& operator=(const OriginConsent&) = delete;

    // False on Qt's "offscreen" and "minimal" platforms, where no dialog can reach the user.
    // Call on the GUI thread once the application exists.
    static bool displayAvailable();

    // The verdict on `origin` as it stands; Asking the first time opens the question.
    Verdict judge(const std::string& origin);

    bool canAsk() const { return m_canAsk; }
    const QString& settingsFile() const { return m_store.fileName(); }

signals:
    // The user answered the question about `origin` (a time-out denies).
    void decided(const QString& origin, bool allowed);
    // One line for the log.
    void message(const QString& text);

private:
    void ask(const std::string& origin);
    void settle(const std::string& origin, const ConsentDialog& dialog, bool allowed);

    ConsentStore m_store;  // GUI thread only
    const bool m_canAsk;
    const QString m_title;
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    // Origins in lower case, guarded by m_mutex.
    std::set<std::string> m_allowed;
    std::set<std::string> m_denied;
    std::set<std::string> m_asking;
    // The open questions by origin in lower case; GUI thread only.
    std::map<std::string, std::unique_ptr<ConsentDialog>> m_dialogs;
};
