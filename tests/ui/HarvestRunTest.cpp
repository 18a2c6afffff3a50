#include "ui/HarvestRun.h"
#include "http/HttpClient.h"
#include "lists/MemoryLineList.h"
#include "tests/support/ScriptedServer.h"
#include "tests/ui/WindowFixture.h"

#include <QPointer>

using namespace quarrix;
using quarrix::test::ScriptedServer;
using quarrix::test::WindowFixture;

namespace {

using Then = ScriptedServer::Then;

class HarvestRunTest : public WindowFixture {
protected:
    void setSites(const QStringList& paths)
    {
        QString text;
        for (const QString& path : paths)
            text += server.url(path) + "\r\n";
        sites().replaceAll(text);
    }

    bool waitForWorkerEnd()
    {
        return waitFor([this] { return !form->harvestAlive(); });
    }

    // Waits with the event loop running: the worker needs this thread for its list steps.
    bool waitForRequests(std::size_t count)
    {
        return waitFor([&] { return server.requests().size() >= count; });
    }

    ScriptedServer server;
};

const QString kFinished = QStringLiteral("Quarrix Finished...");

TEST_F(HarvestRunTest, ThreePagesOfWhichTheSecondFails)
{
    server.page("<td>1.1.1.1:1</td><td>1.1.1.2:22</td>");
    server.reply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 9\r\n\r\n9.9.9.9:9");
    server.page("3.3.3.3:3");
    setSites({"/one", "/two", "/three"});

    click("sBitBtn2");
    EXPECT_EQ(caption(), "Quarrix Started...");
    // Start sets the counters from the lists at once, without waiting for a tick.
    EXPECT_EQ(labelText("Label9"), "3");
    EXPECT_EQ(labelText("Label4"), "0");
    ASSERT_TRUE(waitForBox());

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Dialogs::Kind::Information);
    EXPECT_EQ(boxes[0].title, "DONE...");
    EXPECT_EQ(boxes[0].text, "FINISHED!");
    EXPECT_EQ(caption(), kFinished);
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n1.1.1.2:22\r\n3.3.3.3:3\r\n");
    EXPECT_TRUE(waitForWorkerEnd()) << "the worker is released after the notice";
    EXPECT_TRUE(waitFor([this] { return labelText("Label4") == "3"; }));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HarvestRunTest, TwoRunsAccumulate)
{
    server.page("1.1.1.1:1");
    server.page("1.1.1.1:1");
    setSites({"/page"});
    for (std::size_t run = 1; run <= 2; ++run) {
        click("sBitBtn2");
        ASSERT_TRUE(waitForBox(run));
        ASSERT_TRUE(waitForWorkerEnd());
    }
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n1.1.1.1:1\r\n");
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(HarvestRunTest, ClearProxyListDuringARun)
{
    server.reply(ScriptedServer::ok("1.1.1.1:1"), Then::Hold);
    setSites({"/one", "/two"});
    click("sBitBtn2");
    ASSERT_TRUE(waitForRequests(2)) << "the second fetch waits for its reply";
    ASSERT_TRUE(waitFor([this] { return labelText("Label4") == "1"; }));

    click("sBitBtn7");
    EXPECT_EQ(results().text(), "");
    EXPECT_TRUE(waitFor([this] { return labelText("Label4") == "0"; }));
    EXPECT_EQ(caption(), "Quarrix Started...") << "the run goes on";

    server.page("2.2.2.2:2");
    server.releaseReplies();
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(results().text(), "2.2.2.2:2\r\n") << "later finds go to the emptied box";
    EXPECT_TRUE(waitFor([this] { return labelText("Label4") == "1"; }));
}

TEST_F(HarvestRunTest, ClearingSitesDuringARunFetchesThePreviousDirectory)
{
    server.reply(ScriptedServer::ok("1.1.1.1:1"), Then::Hold);
    setSites({"/dir/a", "/dir/b", "/dir/c"});
    click("sBitBtn2");
    ASSERT_TRUE(waitForRequests(2));

    click("sBitBtn6");
    server.page("2.2.2.2:2");
    server.page("3.3.3.3:3");
    server.releaseReplies();
    ASSERT_TRUE(waitForBox()) << "the run still ends with its notice";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << "the count was taken once, at the start";
    EXPECT_TRUE(requests[1].raw.startsWith("GET /dir/b HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[2].raw.startsWith("GET /dir/ HTTP/1.1\r\n"))
        << requests[2].raw.toStdString();
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n2.2.2.2:2\r\n3.3.3.3:3\r\n");
}

TEST_F(HarvestRunTest, StopDuringAStalledFetchEndsTheWorkerWithoutNotice)
{
    server.reply(ScriptedServer::ok("1.1.1.1:1"), Then::Hold);
    setSites({"/one", "/two", "/three"});
    click("sBitBtn2");
    ASSERT_TRUE(waitForRequests(2));

    click("sBitBtn3");
    EXPECT_EQ(caption(), kFinished) << "at once, before the worker has ended";
    // The stalled fetch is cancelled: the worker ends long before the client's read time-out.
    // A notice would have arrived before the news of the worker's end.
    EXPECT_TRUE(waitFor([this] { return !form->harvestAlive(); }, 2000));
    EXPECT_TRUE(boxes.empty()) << "a stopped run shows no notice";
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n");
    EXPECT_EQ(server.requests().size(), 2u) << "no further line after Stop";

    // The window stays usable: a new run starts and finishes.
    ScriptedServer next;
    next.page("4.4.4.4:4");
    sites().replaceAll(next.url("/four"));
    click("sBitBtn2");
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n4.4.4.4:4\r\n");
}

TEST_F(HarvestRunTest, StartWhileARunIsAliveIsRefused)
{
    server.reply(ScriptedServer::ok("1.1.1.1:1"), Then::Hold);
    setSites({"/one", "/two"});
    click("sBitBtn2");
    ASSERT_TRUE(waitForRequests(2));

    // The second Start does nothing at all, not even set the caption.
    form->setWindowTitle("running");
    click("sBitBtn2");
    EXPECT_EQ(caption(), "running");
    EXPECT_EQ(form->findChildren<QThread*>().size(), 1) << "no second worker";

    server.page("2.2.2.2:2");
    server.releaseReplies();
    ASSERT_TRUE(waitForBox());
    ASSERT_TRUE(waitForWorkerEnd());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(results().text(), "1.1.1.1:1\r\n2.2.2.2:2\r\n");
}

TEST_F(HarvestRunTest, EmptySitesListEndsAtOnceWithTheNotice)
{
    click("sBitBtn6");
    results().append("5.5.5.5:5");
    click("sBitBtn2");
    ASSERT_TRUE(waitForBox());
    EXPECT_EQ(boxes[0].text, "FINISHED!");
    EXPECT_EQ(caption(), kFinished);
    EXPECT_EQ(results().text(), "5.5.5.5:5\r\n");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HarvestRunTest, StopWithNoRunOnlySetsTheCaption)
{
    const QString sitesBefore = sites().text();
    click("sBitBtn3");
    EXPECT_EQ(caption(), kFinished);
    EXPECT_TRUE(form->findChildren<QThread*>().isEmpty()) << "nothing started";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(sites().text(), sitesBefore);
    EXPECT_EQ(results().text(), "");
    EXPECT_FALSE(form->harvestAlive());
}

TEST_F(HarvestRunTest, DestroyingTheWindowStopsAndWaitsForItsWorker)
{
    const struct {
        const char* name;
        bool waitForTheFetch;
    } cases[] = {
        // Right after Start, with this thread busy: the worker is about to ask, or already
        // waits, for its first list step here.
        {"waiting for a list step", false},
        {"in a stalled fetch", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form) {
            form = std::make_unique<TForm1>();
            form->show();
        }
        ScriptedServer stalled;
        stalled.reply(ScriptedServer::ok("1.1.1.1:1"), Then::Hold);
        sites().replaceAll(stalled.url("/one") + "\n" + stalled.url("/two") + "\n");
        click("sBitBtn2");
        QPointer<QThread> worker = form->findChild<QThread*>();
        ASSERT_TRUE(worker);
        if (c.waitForTheFetch) {
            ASSERT_TRUE(waitFor([&] { return stalled.requests().size() >= 2; }));
        }
        form.reset();
        EXPECT_TRUE(worker.isNull()) << "the worker ended and went with the window";
        EXPECT_TRUE(boxes.empty());
    }
}

TEST(TPotok, NoticesArriveHoweverFastTheRunEnds)
{
    // Lists without a window answer at once, so the thread may end before its maker returns.
    const struct {
        const char* name;
        QString sites;
        bool stopped;
        std::vector<std::string> notices;
    } cases[] = {
        {"no line", "", false, {"finished", "ended"}},
        {"a blank line, which fails without a request", "\n", false, {"finished", "ended"}},
        {"stopped before it began", "\n", true, {"ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            MemoryLineList sites;
            sites.replaceAll(c.sites);
            MemoryLineList results;
            THarvestRun run;
            run.HttpClient = std::make_shared<HttpClient>();
            run.stopRequested = c.stopped;
            QObject receiver;
            std::vector<std::string> notices;
            TPotok* made = nullptr;
            made = new TPotok(
                run, sites, results, &receiver,
                [&](TPotok* worker) {
                    EXPECT_EQ(worker, made);
                    notices.push_back("finished");
                },
                [&](TPotok* worker) {
                    EXPECT_EQ(worker, made);
                    notices.push_back("ended");
                });
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !notices.empty() && notices.back() == "ended"; }, 5000));
            EXPECT_EQ(notices, c.notices);
            EXPECT_FALSE(run.HttpClient) << "the worker released its client";
        }
    }
}

} // namespace
