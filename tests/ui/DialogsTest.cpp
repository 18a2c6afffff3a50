#include "ui/Dialogs.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace quarrix;

namespace {

TEST(Dialogs, ApplicationTitle)
{
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/quarrix", "quarrix"},
        {"/opt/QUARRIX.EXE", "Quarrix"},
        {"/opt/QuArRiX.tar.gz", "Quarrix"},
        {"x", "x"},
        {"/opt/.hidden", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(applicationTitle(path), title) << path.toStdString();
}

TEST(Dialogs, ErrorBoxTextEndsInAFullStop)
{
    const std::pair<QString, QString> cases[] = {
        {"Stream write error", "Stream write error."},
        {"Already stopped.", "Already stopped."},
        {"Is it?", "Is it?."},
        {"Wait!", "Wait!"}, // '!' sorts before '.'
        {"Cannot open file \"/a b\". No such file or directory",
         "Cannot open file \"/a b\". No such file or directory."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message.toStdString();
}

TEST(Dialogs, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    std::vector<std::tuple<Dialogs::Kind, QString, QString>> shown;
    Dialogs::setHook([&](Dialogs::Kind kind, const QString& title, const QString& text) {
        shown.emplace_back(kind, title, text);
    });
    guarded(nullptr, [] { throw std::runtime_error("Text exceeds memo capacity"); });
    guarded(nullptr, [] { throw 42; });
    bool ran = false;
    guarded(nullptr, [&] { ran = true; });
    Dialogs::setHook({});

    EXPECT_TRUE(ran);
    ASSERT_EQ(shown.size(), 2u);
    const QString title = applicationTitle(QCoreApplication::applicationFilePath());
    EXPECT_EQ(shown[0],
              std::make_tuple(Dialogs::Kind::Error, title, QString("Text exceeds memo capacity.")));
    EXPECT_EQ(std::get<0>(shown[1]), Dialogs::Kind::Error);
    EXPECT_FALSE(std::get<2>(shown[1]).isEmpty());
}

} // namespace
