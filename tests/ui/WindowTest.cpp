#include "tests/ui/WindowFixture.h"
#include "ui/ButtonIcons.h"

#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

using namespace quarrix;
using quarrix::test::WindowFixture;

namespace {

using WindowTest = WindowFixture;

TEST_F(WindowTest, WindowSettings)
{
    EXPECT_EQ(caption(), "Quarrix" + QString(58, u' ') + "-=Zelloran=-");
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->size(), QSize(618, 276));
    EXPECT_EQ(form->minimumSize(), QSize(618, 276)) << "no resizing";
    EXPECT_EQ(form->maximumSize(), QSize(618, 276)) << "no resizing";
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->font().bold());
    EXPECT_FALSE(form->windowIcon().isNull());
}

TEST_F(WindowTest, ControlsSitWhereTheirSettingsSay)
{
    struct Control {
        const char* name;
        const char* parent;
        QRect geometry;
        QString text;
    };
    const Control controls[] = {
        {"GroupBox1", "Form1", {384, 8, 226, 260}, ""},
        {"sBitBtn7", "GroupBox1", {7, 218, 212, 35}, "Clear Proxy List"},
        {"GroupBox2", "Form1", {7, 8, 252, 260}, ""},
        {"sMemo1", "GroupBox2", {7, 7, 238, 208}, ""},
        {"sBitBtn6", "GroupBox2", {7, 218, 238, 35}, "Clear Sites"},
        {"GroupBox3", "Form1", {265, 8, 113, 185}, ""},
        {"sBitBtn1", "GroupBox3", {6, 7, 100, 40}, "Open"},
        {"sBitBtn2", "GroupBox3", {6, 51, 100, 40}, " Start"},
        {"sBitBtn3", "GroupBox3", {6, 95, 100, 40}, " Stop"},
        {"sBitBtn5", "GroupBox3", {6, 139, 100, 40}, "Save"},
        {"GroupBox5", "Form1", {265, 199, 113, 69}, ""},
        {"sMemo2", "Form1", {391, 15, 212, 208}, ""},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = child<QWidget>(c.name);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text(), c.text);
        }
        if (auto* g = qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), "") << "frames have no caption";
        }
    }

    struct Label {
        const char* name;
        QPoint at;
        QString text;
        int pixels;
        QColor color;
    };
    const Label labels[] = {
        {"Label3", {7, 8}, "Grab:", 13, Qt::white},
        {"Label4", {52, 10}, "0", 11, QColor(0, 128, 0)},
        {"Label8", {7, 40}, "Sites: ", 13, Qt::white},
        {"Label9", {52, 42}, "0", 11, Qt::white},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.name);
        auto* w = child<QLabel>(l.name);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->parentWidget()->objectName(), "GroupBox5");
        EXPECT_EQ(w->pos(), l.at);
        EXPECT_EQ(w->text(), l.text);
        EXPECT_EQ(w->font().pixelSize(), l.pixels);
        EXPECT_TRUE(w->font().bold());
        EXPECT_EQ(w->palette().color(QPalette::WindowText), l.color);
        EXPECT_EQ(w->size(), w->sizeHint()) << "labels size themselves to their text";
    }
}

TEST_F(WindowTest, FontsAndColours)
{
    for (const char* name : {"sMemo1", "sMemo2"}) {
        SCOPED_TRACE(name);
        auto* box = child<QPlainTextEdit>(name);
        EXPECT_EQ(box->font().family(), "Tahoma");
        EXPECT_EQ(box->font().pixelSize(), 12);
        EXPECT_TRUE(box->font().bold());
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::black));
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    EXPECT_EQ(child<QPlainTextEdit>("sMemo1")->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(child<QPlainTextEdit>("sMemo2")->palette().color(QPalette::Text), QColor(0, 255, 0));

    // Buttons take their frame's font, except Open.
    for (const char* name :
         {"sBitBtn2", "sBitBtn3", "sBitBtn5", "sBitBtn6", "sBitBtn7", "GroupBox1"}) {
        SCOPED_TRACE(name);
        const QFont font = child<QWidget>(name)->font();
        EXPECT_EQ(font.family(), "MS Sans Serif");
        EXPECT_EQ(font.pixelSize(), 13);
        EXPECT_TRUE(font.bold());
    }
    const QFont open = child<QWidget>("sBitBtn1")->font();
    EXPECT_EQ(open.family(), "Microsoft Sans Serif");
    EXPECT_EQ(open.pixelSize(), 13);
    EXPECT_TRUE(open.bold());
}

TEST_F(WindowTest, TabOrderWithinEachFrame)
{
    // The focus chain visits the frames in their order and each frame's controls in theirs;
    // sMemo2 is the window's last stop.
    const QStringList expected = {"sBitBtn7", "sMemo1",   "sBitBtn6", "sBitBtn1",
                                  "sBitBtn2", "sBitBtn3", "sBitBtn5", "sMemo2"};
    QStringList chain;
    QWidget* w = child<QWidget>("sBitBtn7");
    for (int i = 0; i < 64 && chain.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            chain.append(w->objectName());
    }
    EXPECT_EQ(chain, expected);
}

TEST_F(WindowTest, TabInATextBoxMovesTheFocus)
{
    // The text boxes take no Tab, as standard ones do not: a tab typed into a sites line
    // would change what is fetched.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct {
        const char* box;
        const char* next;
        const char* previous;
    } cases[] = {{"sMemo1", "sBitBtn6", "sBitBtn7"}, {"sMemo2", "sBitBtn7", "sBitBtn5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto* box = child<QPlainTextEdit>(c.box);
        const QString before = LineList(box).text();
        box->setFocus();
        box->moveCursor(QTextCursor::Start);
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(c.next));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(c.previous));
        EXPECT_EQ(LineList(box).text(), before);
    }
}

TEST_F(WindowTest, ReturnAndEnterPressTheFocusedButton)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        form->setWindowTitle("before");
        auto* stop = child<QPushButton>("sBitBtn3");
        stop->setFocus();
        QTest::keyClick(stop, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(caption(), "Quarrix Finished...");

        sites().replaceAll("http://127.0.0.1/a\r\n");
        auto* clearSites = child<QPushButton>("sBitBtn6");
        clearSites->setFocus();
        QTest::keyClick(clearSites, key);
        EXPECT_EQ(sites().text(), "");
    }
    // Return with a modifier is no press.
    auto* clearSites = child<QPushButton>("sBitBtn6");
    sites().replaceAll("kept");
    QTest::keyClick(clearSites, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sites().text(), "kept");
}

TEST_F(WindowTest, ScrollBarsKeepTheirOwnColours)
{
    for (const auto& [name, text] :
         {std::pair{"sMemo1", QColor(Qt::white)}, std::pair{"sMemo2", QColor(0, 255, 0)}}) {
        SCOPED_TRACE(name);
        auto* box = child<QPlainTextEdit>(name);
        EXPECT_EQ(box->palette().color(QPalette::Text), text);
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(Qt::black));
        for (QScrollBar* bar : {box->verticalScrollBar(), box->horizontalScrollBar()}) {
            const QPalette standard = QApplication::palette(bar);
            for (const QPalette::ColorRole role :
                 {QPalette::ButtonText, QPalette::WindowText, QPalette::Button, QPalette::Window,
                  QPalette::Text, QPalette::Base})
                EXPECT_EQ(bar->palette().color(role), standard.color(role)) << role;
        }
    }
}

TEST_F(WindowTest, PicturesAreDrawnForEveryPixelRatio)
{
    QList<QIcon> icons = {windowIcon(), form->windowIcon()};
    for (const char* name :
         {"sBitBtn1", "sBitBtn2", "sBitBtn3", "sBitBtn5", "sBitBtn6", "sBitBtn7"})
        icons.append(child<QPushButton>(name)->icon());
    for (const QIcon& icon : icons) {
        for (const qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
            SCOPED_TRACE(ratio);
            const QPixmap sharp = icon.pixmap(QSize(32, 32), ratio);
            const int pixels = qRound(32 * ratio);
            EXPECT_EQ(sharp.size(), QSize(pixels, pixels));
            EXPECT_EQ(sharp.devicePixelRatio(), ratio);
            EXPECT_EQ(sharp.toImage(), icon.pixmap(pixels).toImage()) << "drawn at that size";
            if (ratio > 1.0) {
                const QImage blown = icon.pixmap(32).toImage().scaled(pixels, pixels);
                EXPECT_NE(sharp.toImage().convertToFormat(blown.format()), blown)
                    << "not the small picture blown up";
            }
        }
    }
}

TEST_F(WindowTest, ButtonPicturesAreGreysWithAlpha)
{
    QImage clear;
    for (const char* name :
         {"sBitBtn1", "sBitBtn2", "sBitBtn3", "sBitBtn5", "sBitBtn6", "sBitBtn7"}) {
        SCOPED_TRACE(name);
        auto* b = child<QPushButton>(name);
        EXPECT_EQ(b->iconSize(), QSize(32, 32));
        const QImage image =
            b->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(32, 32));
        int transparent = 0, opaque = 0, coloured = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                transparent += c.alpha() == 0;
                opaque += c.alpha() == 255;
                coloured += c.alpha() > 0 && (std::abs(c.red() - c.green()) > 1 ||
                                              std::abs(c.green() - c.blue()) > 1);
            }
        }
        EXPECT_GT(transparent, 0);
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(coloured, 0);
        if (QLatin1String(name) == QLatin1String("sBitBtn6"))
            clear = image;
        if (QLatin1String(name) == QLatin1String("sBitBtn7")) {
            EXPECT_EQ(image, clear) << "both clear buttons share one picture";
        }
    }
    EXPECT_NE(startIcon().pixmap(32).toImage(), stopIcon().pixmap(32).toImage());
}

TEST_F(WindowTest, PlacedAtTheCentreOfTheDesktop)
{
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    const QSize outer = form->frameGeometry().size();
    const QPoint expected(
        std::max(desktop.left() + desktop.width() / 2 - outer.width() / 2, desktop.left()),
        std::max(desktop.top() + desktop.height() / 2 - outer.height() / 2, desktop.top()));
    EXPECT_EQ(form->frameGeometry().topLeft(), expected);
    // Only once: a later show keeps where the user put it.
    form->hide();
    form->move(expected + QPoint(5, 7));
    form->show();
    EXPECT_EQ(form->frameGeometry().topLeft(), expected + QPoint(5, 7));
}

TEST_F(WindowTest, DefaultSitesList)
{
    const LineList list = sites();
    ASSERT_EQ(list.count(), 134);
    EXPECT_TRUE(list.text().endsWith("\r\n"));
    QStringList seen;
    for (int i = 0; i < list.count(); ++i) {
        const QString line = list.line(i);
        EXPECT_TRUE(line.startsWith("http://")) << line.toStdString();
        EXPECT_FALSE(line.contains(u' ')) << line.toStdString();
        EXPECT_FALSE(seen.contains(line)) << "twice: " << line.toStdString();
        seen.append(line);
    }
}

TEST_F(WindowTest, CountersFollowAtTheNextTick)
{
    // Before the first tick both read 0.
    EXPECT_EQ(labelText("Label4"), "0");
    EXPECT_EQ(labelText("Label9"), "0");
    EXPECT_TRUE(waitFor([this] { return labelText("Label9") == "134"; }));
    EXPECT_EQ(labelText("Label4"), "0");

    // With nothing changing, the timer rests; any change wakes it.
    auto* timer = form->findChild<QTimer*>("Timer1");
    ASSERT_TRUE(timer);
    EXPECT_TRUE(waitFor([timer] { return !timer->isActive(); }));

    // A line typed at the end, without a final break, counts.
    auto* box = child<QPlainTextEdit>("sMemo1");
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box, "http://127.0.0.1:9/typed");
    EXPECT_TRUE(waitFor([this] { return labelText("Label9") == "135"; }));

    results().append("1.2.3.4:5");
    EXPECT_TRUE(waitFor([this] { return labelText("Label4") == "1"; }));

    click("sBitBtn6");
    click("sBitBtn7");
    EXPECT_TRUE(
        waitFor([this] { return labelText("Label9") == "0" && labelText("Label4") == "0"; }));
    EXPECT_EQ(sites().text(), "");
    EXPECT_EQ(results().text(), "");
    EXPECT_EQ(caption(), "Quarrix" + QString(58, u' ') + "-=Zelloran=-")
        << "clears touch nothing else";
}

} // namespace
