// kyr-qt-panel: the issue log in a Qt host. Two checks of a generated plant
// model run on a thread pool and report through a ReportQueue; the GUI thread
// delivers it into the storage in slices, and the panel shows the issues as
// they arrive. With --log FILE the issues are kept across sessions.

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "IssuePanel.h"
#include "PanelSession.h"
#include "PlantModel.h"

int main(int argc, char** argv) {
    // The application first, so that it outlives the session and its window.
    const QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kyr-qt-panel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The issue log of a plant model, in a Qt panel."));
    parser.addHelpOption();
    const QCommandLineOption objects(QStringLiteral("objects"),
                                     QStringLiteral("Generate a plant model of N objects "
                                                    "(1 to 10000000; default 200)."),
                                     QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption exitAfterChecks(
        QStringLiteral("exit-after-checks"),
        QStringLiteral("Exit once the first checks are delivered (for scripts)."));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Keep the issues in the issue log FILE: restored when the panel opens, "
                       "saved when it closes."),
        QStringLiteral("FILE"));
    parser.addOption(objects);
    parser.addOption(exitAfterChecks);
    parser.addOption(log);
    parser.process(app);
    bool number = false;
    const qulonglong count = parser.value(objects).toULongLong(&number);
    if (!number || count == 0 || count > 10'000'000) {
        std::fprintf(stderr, "kyr-qt-panel: --objects needs a whole number from 1 to 10000000\n");
        return 2;
    }

    auto model = panel::PlantModel::generate(count);
    const std::unique_ptr<panel::PanelSession> owned =
        parser.isSet(log)
            ? std::make_unique<panel::PanelSession>(
                  std::move(model), std::filesystem::path(parser.value(log).toStdString()))
            : std::make_unique<panel::PanelSession>(std::move(model));
    panel::PanelSession& session = *owned;
    if (parser.isSet(exitAfterChecks)) {
        QObject::connect(&session, &panel::PanelSession::checksFinished, &app, &QApplication::quit,
                         Qt::QueuedConnection);
    }
    session.window().resize(960, 540);
    session.window().show();
    QTimer::singleShot(0, &session, &panel::PanelSession::runChecks);
    return QApplication::exec();
}
