/*
 * Tests OriginConsent, which judges page origins. Remembered origins in a ConsentStore settings
 * file are allowed. Otherwise, when it may ask, it opens a non-modal ConsentDialog and reports the
 * answer through its decided signal. The fixture gives each test a scratch settings file, builds
 * judges with a chosen timeout and collects their message lines in m_log. Decisions records
 * decided signals, and ConsentAnswer finds and clicks dialogs by origin. TearDown demands that
 * every dialog a test opened is gone, so dialog counts in later tests start from zero.
 */
#include "shell/channel/OriginConsent.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include "shell/channel/ConsentDialog.h"
#include "shell/channel/ConsentStore.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/shell/ConsentAnswer.h"
#include "tests/unit/shell/QtTestApp.h"

namespace {

using Verdict = OriginConsent::Verdict;
using Origins = std::vector<std::string>;
using namespace std::chrono_literals;

// The answers that an OriginConsent reported, in order.
struct Decisions {
    explicit Decisions(OriginConsent& consent)
    {
        QObject::connect(&consent, &OriginConsent::decided,
                         [this](const QString& origin, bool allowed) { list.emplace_back(origin, allowed); });
    }
    std::vector<std::pair<QString, bool>> list;
};

class OriginConsentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QtTestApp::ensure(); }

    void TearDown() override { EXPECT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::openDialogs() == 0; })); }

    // The store lives in each test's own scratch folder, so remembered origins never carry over
    // between tests.
    QString settingsFile() const { return QString::fromStdString(m_scratch.file("config/Lumora/quorel.conf")); }
    ConsentStore store() const { return ConsentStore(settingsFile()); }

    std::unique_ptr<OriginConsent> consent(bool canAsk, std::chrono::milliseconds timeout = 60s)
    {
        // The third argument is the dialog title, checked in
        // AllowedOriginIsAskedOnceAndRemembered.
        auto made = std::make_unique<OriginConsent>(store(), canAsk, "quorel asks", timeout);
        QObject::connect(made.get(), &OriginConsent::message, [this](const QString& line) { m_log << line; });
        return made;
    }

    testsupport::ScratchDir m_scratch;
    QStringList m_log;
};

TEST_F(OriginConsentTest, StoreKeepsTheOriginsInAReadableList)
{
    // A hand-written comma list: blank entries are dropped, spaces trimmed, and the literal "null"
    // kept.
    m_scratch.write("config/Lumora/quorel.conf", "[consent]\nallowedOrigins=https://a.example, null, \n");
    ConsentStore written = store();
    EXPECT_EQ(written.allowedOrigins(), (Origins{"https://a.example", "null"}));
    EXPECT_TRUE(written.allow("http://b.example:8080"));
    // Origins compare ignoring case, so this succeeds without adding a second entry, as the file
    // content below shows.
    EXPECT_TRUE(written.allow("HTTPS://A.EXAMPLE"));
    EXPECT_EQ(testsupport::readFile(settingsFile().toStdString()),
              "[consent]\nallowedOrigins=https://a.example, null, http://b.example:8080\n");
    // A fresh store rereads the file, proving that the new origin was saved.
    EXPECT_EQ(store().allowedOrigins(), (Origins{"https://a.example", "null", "http://b.example:8080"}));
}

TEST_F(OriginConsentTest, StoreFileIsPerProgramUnderTheConfigurationFolder)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The test environment must set XDG_CONFIG_HOME for this check to mean anything.
    ASSERT_FALSE(config.isEmpty());
    // Each program name gets its own file under a fixed subfolder of the configuration folder.
    EXPECT_EQ(ConsentStore::fileFor("quorel"), config + "/Lumora/quorel.conf");
    EXPECT_EQ(ConsentStore::fileFor("brannix"), config + "/Lumora/brannix.conf");
}

TEST_F(OriginConsentTest, StoreThatCannotBeWrittenSaysSo)
{
    // A plain file where the settings folder should be: no permission bit can help.
    const std::string blocker = m_scratch.write("blocker", "");
    // The path runs through a regular file, so the folder can never be created.
    ConsentStore unwritable(QString::fromStdString(blocker + "/Lumora/quorel.conf"));
    EXPECT_FALSE(unwritable.allow("https://a.example"));
}

TEST_F(OriginConsentTest, WithoutADisplayOnlyRememberedOriginsPass)
{
    ASSERT_TRUE(store().allow("https://stored.example"));
    EXPECT_FALSE(OriginConsent::displayAvailable());  // the tests run offscreen
    const auto judge = consent(false);
    // Remembered origins match ignoring case. When the judge cannot ask, every other origin gets
    // NobodyToAsk, including the same host on another port.
    EXPECT_EQ(judge->judge("https://stored.example"), Verdict::Allowed);
    EXPECT_EQ(judge->judge("HTTPS://Stored.Example"), Verdict::Allowed);
    EXPECT_EQ(judge->judge("https://other.example"), Verdict::NobodyToAsk);
    EXPECT_EQ(judge->judge("https://stored.example:8443"), Verdict::NobodyToAsk);
    EXPECT_EQ(judge->judge("null"), Verdict::NobodyToAsk);
    // Running posted events here means a dialog opened by mistake would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(ConsentAnswer::openDialogs(), 0);
}

// Connections of one origin share one question, whichever thread asks; the answer is remembered
// in the settings file, so that the next run lets the origin in without asking.
TEST_F(OriginConsentTest, AllowedOriginIsAskedOnceAndRemembered)
{
    const QString origin = "https://App.example:8443";
    const auto judge = consent(true);
    Decisions decided(*judge);
    // The first judge queues a question; the same origin in other letter case from another thread
    // joins it and also gets Asking.
    EXPECT_EQ(judge->judge(origin.toStdString()), Verdict::Asking);
    Verdict fromServerThread = Verdict::Denied;
    std::thread([&] { fromServerThread = judge->judge("https://app.example:8443"); }).join();
    EXPECT_EQ(fromServerThread, Verdict::Asking);

    ASSERT_TRUE(QtTestApp::pumpUntil([&] { return ConsentAnswer::dialogFor(origin) != nullptr; }));
    // Two judges of one origin give a single dialog.
    EXPECT_EQ(ConsentAnswer::openDialogs(), 1);
    ConsentDialog* dialog = ConsentAnswer::dialogFor(origin);
    // The dialog lives on the GUI thread even though a judge came from a worker thread.
    EXPECT_EQ(dialog->thread(), QApplication::instance()->thread());
    EXPECT_EQ(dialog->windowTitle(), "quorel asks");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto* allow = dialog->findChild<QPushButton*>("allowButton");
    const auto* deny = dialog->findChild<QPushButton*>("denyButton");
    ASSERT_TRUE(allow != nullptr && deny != nullptr);
    EXPECT_EQ(allow->text(), "Allow");
    EXPECT_EQ(deny->text(), "Deny");
    // Deny is the default button, so pressing Enter refuses.
    EXPECT_TRUE(deny->isDefault());
    EXPECT_FALSE(allow->isDefault());
    EXPECT_EQ(judge->judge(origin.toStdString()), Verdict::Asking);

    ConsentAnswer::whenAsked(origin, true);
    ASSERT_TRUE(QtTestApp::pumpUntil([&] { return decided.list.size() == 1; }));
    EXPECT_EQ(decided.list.front(), std::make_pair(origin, true));
    // Once allowed, the lower-case spelling is Allowed too.
    EXPECT_EQ(judge->judge("https://app.example:8443"), Verdict::Allowed);
    // The store keeps the origin in the letter case in which it was first asked.
    EXPECT_EQ(store().allowedOrigins(), (Origins{origin.toStdString()}));
    EXPECT_TRUE(m_log.contains("page origin \"https://App.example:8443\" allowed by the user"))
        << m_log.join("\n").toStdString();
    // A new judge that cannot ask lets the origin in from the file alone.
    EXPECT_EQ(consent(false)->judge("https://app.example:8443"), Verdict::Allowed);
}

// Deny, closing the dialog and not answering in time all deny: the origin is refused for the rest
// of the run without a second question, and nothing is remembered.
TEST_F(OriginConsentTest, DeniedOrUnansweredOriginIsRefusedForTheRun)
{
    struct Case {
        const char* how;
        std::chrono::milliseconds timeout;
        QString logLine;
    } cases[] = {
        {"deny", 60s, "page origin \"null\" denied by the user"},
        {"close", 60s, "page origin \"null\" denied by the user"},
        {"time-out", 50ms, "page origin \"null\" denied: the user did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        m_log.clear();
        const auto judge = consent(true, c.timeout);
        Decisions decided(*judge);
        EXPECT_EQ(judge->judge("null"), Verdict::Asking);
        ASSERT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::dialogFor("null") != nullptr; }));
        if (std::string(c.how) == "deny") ConsentAnswer::whenAsked("null", false);
        // Closing the window without a button counts as a denial.
        if (std::string(c.how) == "close") ConsentAnswer::dialogFor("null")->close();
        ASSERT_TRUE(QtTestApp::pumpUntil([&] { return decided.list.size() == 1; }));
        EXPECT_EQ(decided.list.front(), std::make_pair(QString("null"), false));
        // The denial is kept for this judge's life, so asking again gives Denied at once.
        EXPECT_EQ(judge->judge("null"), Verdict::Denied);
        EXPECT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::openDialogs() == 0; }));
        // Denials are never written to the store.
        EXPECT_TRUE(store().allowedOrigins().empty());
        EXPECT_TRUE(m_log.contains(c.logLine)) << m_log.join("\n").toStdString();
    }
}

TEST_F(OriginConsentTest, AtMostFourQuestionsAreOpenAtOnce)
{
    const auto judge = consent(true);
    Decisions decided(*judge);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(judge->judge("https://" + std::to_string(i) + ".example"), Verdict::Asking);
    // With four questions open, a fifth origin gets Busy and no dialog.
    EXPECT_EQ(judge->judge("https://5.example"), Verdict::Busy);
    ASSERT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::openDialogs() == 4; }));
    ConsentAnswer::whenAsked("https://1.example", false);
    ASSERT_TRUE(QtTestApp::pumpUntil([&] { return decided.list.size() == 1; }));
    // Answering one frees a place, so the fifth origin can now be asked.
    EXPECT_EQ(judge->judge("https://5.example"), Verdict::Asking);
    ASSERT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::dialogFor("https://5.example") != nullptr; }));
}

TEST_F(OriginConsentTest, QuestionsStillOpenEndWithTheirOwnerWithoutAnAnswer)
{
    auto judge = consent(true);
    judge->judge("https://a.example");
    ASSERT_TRUE(QtTestApp::pumpUntil([] { return ConsentAnswer::openDialogs() == 1; }));
    // Destroying the judge closes its open dialogs at once, and nothing is stored.
    judge.reset();
    EXPECT_EQ(ConsentAnswer::openDialogs(), 0);
    EXPECT_TRUE(store().allowedOrigins().empty());
}

}  // namespace
