// The Qt panel against the storage it shows: the checks run on the pool and
// the view ends up with exactly the storage's issues; re-runs, read flags and
// filters change only what they should, through row signals, never a reset; a
// session's issue log gives the next session its issues and read flags at once;
// waived issues stay stored but leave the view until "Show waived" is ticked,
// and a waiver needs a justification; and a delivery of 100 000 issues keeps
// the event loop turning between slices.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <KyrIssue.h>

#include "Checks.h"
#include "IssueFilterModel.h"
#include "IssuePanel.h"
#include "IssueTableModel.h"
#include "PanelSession.h"
#include "PlantModel.h"

using namespace kyr::log::issue;
using namespace kyr::literals;
using panel::IssueTableModel;
using panel::PanelSession;
using Issues = std::vector<std::shared_ptr<IssueInstance>>;

Q_DECLARE_METATYPE(std::set<Category::Type>)

namespace {

// Runs the checks and waits until all they reported has been delivered.
bool runChecks(PanelSession& session) {
    QSignalSpy finished(&session, &PanelSession::checksFinished);
    session.runChecks();
    return finished.wait(300'000) && session.isIdle();
}

// The storage's issues as the view shows them: the proxy's rows, in its order.
Issues shownIssues(const panel::IssuePanel& window) {
    Issues shown;
    const auto& filter = window.filterModel();
    for (int row = 0; row < filter.rowCount(); ++row) {
        shown.push_back(
            window.issueModel().issueAt(filter.mapToSource(filter.index(row, 0)).row()));
    }
    return shown;
}

std::set<const IssueInstance*> identities(const Issues& issues) {
    std::set<const IssueInstance*> result;
    for (const auto& issue : issues) {
        result.insert(issue.get());
    }
    return result;
}

std::vector<IssueInstance> values(const Issues& issues) {
    std::vector<IssueInstance> result;
    for (const auto& issue : issues) {
        result.push_back(*issue);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<IssueInstance> difference(const std::vector<IssueInstance>& a,
                                      const std::vector<IssueInstance>& b) {
    std::vector<IssueInstance> result;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(result));
    return result;
}

// The sum of the rows in the (parent, first, last) signals a spy recorded.
// The read ones among `issues`, by value, sorted.
std::vector<IssueInstance> readOnes(const Issues& issues) {
    Issues read;
    std::copy_if(issues.begin(), issues.end(), std::back_inserter(read),
                 [](const auto& issue) { return issue->isRead; });
    return values(read);
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int rowsIn(const QSignalSpy& spy) {
    int rows = 0;
    for (const QList<QVariant>& signal : spy) {
        rows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    }
    return rows;
}

// The dialog that "Waive..." opened, if one is open.
QDialog* waiverDialog(const panel::IssuePanel& window) {
    // A dialog closed before is deleted later: it goes first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("waiverDialog"));
    return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
}

// Selects the rows of `issues` in the view.
void select(panel::IssuePanel& window, const Issues& issues) {
    window.view().clearSelection();
    const auto& filter = window.filterModel();
    for (int row = 0; row < filter.rowCount(); ++row) {
        const auto& issue =
            window.issueModel().issueAt(filter.mapToSource(filter.index(row, 0)).row());
        if (std::find(issues.begin(), issues.end(), issue) != issues.end()) {
            window.view().selectionModel()->select(
                filter.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Clicks "Waive...", types the justification and clicks its OK button; whether
// the dialog closed.
bool waiveSelected(panel::IssuePanel& window, const QString& justification) {
    window.findChild<QPushButton*>(QStringLiteral("waive"))->click();
    QDialog* dialog = waiverDialog(window);
    if (dialog == nullptr) {
        return false;
    }
    dialog->findChild<QLineEdit*>(QStringLiteral("justification"))->setText(justification);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return waiverDialog(window) == nullptr;
}

// The State cell of an issue in the panel's model.
QString stateOf(const panel::IssuePanel& window, const std::shared_ptr<IssueInstance>& issue) {
    const IssueTableModel& model = window.issueModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.issueAt(row) == issue) {
            return model.index(row, IssueTableModel::StateColumn).data().toString();
        }
    }
    return QStringLiteral("(no row)");
}

// The stored issue of a key, if any.
std::shared_ptr<IssueInstance> issueWithKey(const Storage& storage, const IssueKey& key) {
    for (const auto& issue : storage.getAllIssues()) {
        if (IssueKey::of(*issue) == key) {
            return issue;
        }
    }
    return nullptr;
}

// A baseline of what is stored now.
Baseline baselineOf(const Storage& storage, const std::string& name) {
    Baseline baseline{kyr::createGuid(), name, {}, {}};
    baseline.time.vSetNow();
    for (const auto& issue : storage.getAllIssues()) {
        baseline.issues.push_back(*issue);
    }
    return baseline;
}

QString triageCounts(const panel::IssuePanel& window) {
    return window.findChild<QLabel*>(QStringLiteral("triageCounts"))->text();
}

IssueInstance issueOf(const kyr::Guid& action, int number) {
    IssueInstance issue;
    issue.category = makeSharedCategory(Category({}, action, {}, {},
                                                 "{0F6C1D7E-2A3B-4C5D-8E9F-A0B1C2D3E4F5}"_guid,
                                                 Category::Type::Warning));
    issue.message.text = "finding " + std::to_string(number);
    return issue;
}

}  // namespace

class QtPanelTest : public QObject {
    Q_OBJECT

private slots:
    // Every report of the library counts as a failure of the test at hand.
    void init() {
        reports_.clear();
        previousHandler_ =
            kyr::assert::Assert::setHandler([this](const kyr::assert::AssertInfo& info) {
                const std::lock_guard lock(reportsMutex_);
                reports_.emplace_back(info.description);
            });
    }
    void cleanup() {
        kyr::assert::Assert::setHandler(std::move(previousHandler_));
        for (const std::string& report : reports_) {
            qWarning("library report: %s", report.c_str());
        }
        QVERIFY(reports_.empty());
    }

    void checksReachTheViewAsTheStorageHoldsThem() {
        PanelSession session(panel::PlantModel::generate(200));
        QSignalSpy refreshed(&session.window(), &panel::IssuePanel::countsRefreshed);
        QVERIFY(runChecks(session));

        const Issues stored = session.storage().getAllIssues();
        QVERIFY(!stored.empty());
        // The model's own faults, counted independently: each missing link
        // leaves one connection open at each of its ends.
        const IssueCounts counts = session.storage().countIssues();
        QCOMPARE(counts.byType.at(Category::Type::Error),
                 2 * session.model().missingLinks().size());

        // Unsorted, the view shows the source's rows: each stored issue once.
        const Issues shown = shownIssues(session.window());
        QCOMPARE(shown.size(), stored.size());
        QVERIFY(identities(shown) == identities(stored));
        for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
            QCOMPARE(shown[row], session.window().issueModel().issueAt(row));
        }

        // Sorted by message, the view's rows come in the order of the texts.
        session.window().view().sortByColumn(IssueTableModel::MessageColumn, Qt::AscendingOrder);
        std::vector<std::string> texts;
        for (const auto& issue : shownIssues(session.window())) {
            texts.push_back(issue->message.text);
        }
        std::vector<std::string> expected;
        for (const auto& issue : stored) {
            expected.push_back(issue->message.text);
        }
        std::sort(expected.begin(), expected.end());
        QVERIFY(texts == expected);

        // The status bar read the counts once per run: "check names" and
        // "check connections".
        QCOMPARE(refreshed.count(), 2);
        const auto* status = session.window().findChild<QLabel*>("counts");
        QVERIFY(status->text().startsWith(QString::number(counts.total) + " issues"));
        QVERIFY(status->text().endsWith(QString::number(counts.unread) + " unread"));
    }

    // The model's row signals for one storage, without the queue: what one
    // announcement does to the rows.
    void announcementsChangeRowsInFewestRanges() {
        const auto storage = std::make_shared<Storage>();
        IssueTableModel model(*storage, [](const kyr::Guid&) { return QString(); });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        const kyr::Guid action = "{3C9A8B7D-6E5F-4A1B-9C2D-0E1F2A3B4C5D}"_guid;
        std::vector<IssueInstance> issues;
        {
            const ScopedActionRun run(*storage, {action, {}, false});
            for (int number = 0; number < 6; ++number) {
                issues.push_back(issueOf(action, number));
                storage->addIssue(issues.back());
            }
        }
        QCOMPARE(model.rowCount(), 6);

        // Read flags of rows 1, 2 and 4: two ranges, in place.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        storage->updateIssuesReadState({model.issueAt(4), model.issueAt(1), model.issueAt(2)},
                                       true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 4);
        QCOMPARE(changed.at(1).at(1).toModelIndex().row(), 4);
        for (int row = 0; row < 6; ++row) {
            const bool read = row == 1 || row == 2 || row == 4;
            QCOMPARE(model.index(row, 0).data(Qt::FontRole).value<QFont>().bold(), !read);
        }

        // A re-run that reports rows 1 and 4 only withdraws rows 0, 2-3 and 5
        // in one announcement: three ranges, the last first.
        QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
        const auto kept1 = model.issueAt(1);
        const auto kept4 = model.issueAt(4);
        {
            const ScopedActionRun run(*storage, {action, {}, false});
            storage->addIssue(issues[1]);
            storage->addIssue(issues[4]);
        }
        QCOMPARE(removing.count(), 3);
        const std::vector<std::pair<int, int>> ranges = {{5, 5}, {2, 3}, {0, 0}};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(removing.at(i).at(1).toInt(), ranges[i].first);
            QCOMPARE(removing.at(i).at(2).toInt(), ranges[i].second);
        }
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.issueAt(0), kept1);
        QCOMPARE(model.issueAt(1), kept4);

        // The row numbers were renewed: a read-flag change finds row 1.
        changed.clear();
        storage->updateIssuesReadState({kept4}, false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);

        // A removal by object that shortens an issue's list changes its
        // Objects cell in place.
        const kyr::Guid other = "{8E2D4C6B-1A3F-4E5D-9B7C-6A5F4E3D2C1B}"_guid;
        IssueInstance pair = issueOf(other, 9);
        pair.associatedObjects = {ObjectIdentifier{"{D1E2F3A4-B5C6-4D7E-8F90-A1B2C3D4E5F6}"_guid},
                                  ObjectIdentifier{"{E1F2A3B4-C5D6-4E7F-8091-A2B3C4D5E6F7}"_guid}};
        {
            const ScopedActionRun run(*storage, {other, {}, false});
            storage->addIssue(pair);
        }
        changed.clear();
        storage->removeIssuesFromObject(pair.associatedObjects[0], std::nullopt);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.issueAt(2)->associatedObjects.size(), std::size_t{1});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(),
                 model.index(2, IssueTableModel::ObjectsColumn));
        QCOMPARE(changed.at(0).at(1).toModelIndex(),
                 model.index(2, IssueTableModel::ObjectsColumn));

        // A panel opened later shows what is stored.
        const IssueTableModel late(*storage, [](const kyr::Guid&) { return QString(); });
        QCOMPARE(late.rowCount(), 3);

        storage->removeAllIssues();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(late.rowCount(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(layouts.count(), 0);
    }

    void reRunChangesOnlyTheRowsThatChanged() {
        PanelSession session(panel::PlantModel::generate(200));
        QVERIFY(runChecks(session));
        IssueTableModel& model = session.window().issueModel();
        const std::vector<IssueInstance> before = values(session.storage().getAllIssues());

        // The designer draws a missing link (two errors go) and renames an
        // object that no issue names to a name outside the plant code (one
        // issue comes).
        panel::PlantModel& plant = session.model();
        const auto [a, b] = plant.missingLinks().front();
        plant.connect(a, b);
        std::set<kyr::Guid> named;
        for (const auto& issue : session.storage().getAllIssues()) {
            for (const ObjectIdentifier& object : issue->associatedObjects) {
                named.insert(object.objectGuid);
            }
        }
        const auto unnamed =
            std::find_if(plant.objects().begin(), plant.objects().end(),
                         [&named](const panel::PlantObject& o) { return !named.contains(o.guid); });
        QVERIFY(unnamed != plant.objects().end());
        plant.rename(static_cast<std::size_t>(unnamed - plant.objects().begin()),
                     "x" + unnamed->name);

        // A row that the re-run leaves alone: an issue of "check names".
        int keptRow = 0;
        while (model.issueAt(keptRow)->category->actionGuid != panel::kCheckNames) {
            ++keptRow;
        }
        const QPersistentModelIndex kept = model.index(keptRow, 0);
        const auto keptIssue = model.issueAt(keptRow);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy proxyResets(&session.window().filterModel(), &QAbstractItemModel::modelReset);
        QVERIFY(runChecks(session));

        const std::vector<IssueInstance> after = values(session.storage().getAllIssues());
        QCOMPARE(difference(before, after).size(), std::size_t{2});
        QCOMPARE(difference(after, before).size(), std::size_t{1});
        QCOMPARE(rowsIn(removed), 2);
        QCOMPARE(rowsIn(inserted), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(layouts.count(), 0);
        QCOMPARE(proxyResets.count(), 0);
        QCOMPARE(model.rowCount(), static_cast<int>(after.size()));
        QVERIFY(kept.isValid());
        QCOMPARE(model.issueAt(kept.row()), keptIssue);

        // Nothing changed, nothing moves.
        inserted.clear();
        removed.clear();
        QVERIFY(runChecks(session));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
    }

    void theIssueLogKeepsTheIssuesAndReadFlagsAcrossSessions() {
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::filesystem::path log =
            folder.filePath(QStringLiteral("issues.json")).toStdString();
        const panel::PlantModel plant = panel::PlantModel::generate(200);
        std::vector<IssueInstance> all;
        std::vector<IssueInstance> read;
        {
            // The first session: no log yet, so the panel starts empty.
            PanelSession first(plant, log);
            QVERIFY(first.logStatus().contains(QStringLiteral("No issue log")));
            QCOMPARE(first.window().statusBar()->currentMessage(), first.logStatus());
            QCOMPARE(first.window().issueModel().rowCount(), 0);
            QVERIFY(runChecks(first));
            panel::IssuePanel& window = first.window();
            window.view().sortByColumn(IssueTableModel::MessageColumn, Qt::AscendingOrder);
            window.view().selectRow(0);
            window.view().selectionModel()->select(
                window.filterModel().index(2, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            window.findChild<QPushButton*>("markRead")->click();
            all = values(first.storage().getAllIssues());
            read = readOnes(first.storage().getAllIssues());
            QCOMPARE(read.size(), std::size_t{2});
        }
        QVERIFY(std::filesystem::exists(log));

        // The next session over the same model shows them at once, read
        // flags included, before any check runs; the checks find the same
        // issues again and keep the rows and the flags.
        PanelSession second(plant, log);
        QVERIFY(second.logStatus().contains(QStringLiteral("restored")));
        const auto expectAsSaved = [&] {
            const Issues stored = second.storage().getAllIssues();
            QCOMPARE(values(stored), all);
            QCOMPARE(readOnes(stored), read);
            const Issues shown = shownIssues(second.window());
            QVERIFY(identities(shown) == identities(stored));
            QCOMPARE(second.storage().countIssues().unread, all.size() - read.size());
            QVERIFY(second.window().findChild<QLabel*>("counts")->text().endsWith(
                QStringLiteral("%1 unread").arg(all.size() - read.size())));
        };
        expectAsSaved();
        QSignalSpy inserted(&second.window().issueModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&second.window().issueModel(), &QAbstractItemModel::rowsRemoved);
        QVERIFY(runChecks(second));
        expectAsSaved();
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
    }

    void aBadIssueLogIsSaidLeftAsItIsAndThePanelStartsEmpty() {
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::filesystem::path log =
            folder.filePath(QStringLiteral("issues.json")).toStdString();
        const std::string bad = R"({"format": "KyrIssue issue log", "version": 2})";
        {
            std::ofstream out(log, std::ios::binary);
            out << bad;
        }
        {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("cannot be read.*version")));
            PanelSession session(panel::PlantModel::generate(200), log);
            QVERIFY(session.logStatus().contains(QStringLiteral("cannot be read")));
            QCOMPARE(session.window().statusBar()->currentMessage(), session.logStatus());
            QCOMPARE(session.window().issueModel().rowCount(), 0);
            QVERIFY(runChecks(session));
            QVERIFY(session.window().issueModel().rowCount() > 0);
        }
        // Not saved over: a newer release's log keeps what it holds.
        QCOMPARE(contents(log), bad);
    }

    void markAsReadUpdatesTheRowsAndTheCounts() {
        PanelSession session(panel::PlantModel::generate(200));
        QVERIFY(runChecks(session));
        panel::IssuePanel& window = session.window();
        const IssueCounts before = session.storage().countIssues();
        QCOMPARE(before.unread, before.total);

        // The user selects three rows, sorted by message, and marks them read.
        window.view().sortByColumn(IssueTableModel::MessageColumn, Qt::AscendingOrder);
        window.view().selectRow(0);
        window.view().selectionModel()->select(
            QItemSelection(window.filterModel().index(4, 0), window.filterModel().index(5, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const Issues shown = shownIssues(window);
        const std::set<const IssueInstance*> selected = {shown[0].get(), shown[4].get(),
                                                         shown[5].get()};
        QSignalSpy changed(&window.issueModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy refreshed(&window, &panel::IssuePanel::countsRefreshed);
        window.findChild<QPushButton*>("markRead")->click();

        for (const auto& issue : session.storage().getAllIssues()) {
            QCOMPARE(issue->isRead, selected.contains(issue.get()));
        }
        int changedRows = 0;
        for (const QList<QVariant>& signal : changed) {
            changedRows +=
                signal.at(1).toModelIndex().row() - signal.at(0).toModelIndex().row() + 1;
        }
        QCOMPARE(changedRows, 3);
        QCOMPARE(refreshed.count(), 1);
        const IssueCounts after = session.storage().countIssues();
        QCOMPARE(after.unread, before.total - 3);
        const auto* status = window.findChild<QLabel*>("counts");
        QVERIFY(status->text().endsWith(QString::number(after.unread) + " unread"));

        // The flags survive a re-run: the checks report the same issues,
        // under message Guids that stay the same.
        QVERIFY(runChecks(session));
        QCOMPARE(session.storage().countIssues().unread, before.total - 3);
        const IssueTableModel& model = window.issueModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            QCOMPARE(model.index(row, 0).data(Qt::FontRole).value<QFont>().bold(),
                     !selected.contains(model.issueAt(row).get()));
        }
    }

    void filterShowsWhatTheCriteriaSelect_data() {
        QTest::addColumn<int>("typeChoice");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::set<Category::Type>>("types");
        QTest::newRow("errors") << 1 << "" << std::set{Category::Type::Error};
        QTest::newRow("warnings about DN 80") << 2 << "dn 80" << std::set{Category::Type::Warning};
        QTest::newRow("information") << 3 << "" << std::set{Category::Type::Information};
        QTest::newRow("all types, text in another case")
            << 0 << "PUMP" << std::set<Category::Type>{};
        QTest::newRow("nothing matches") << 1 << "no such text" << std::set{Category::Type::Error};
    }
    void filterShowsWhatTheCriteriaSelect() {
        QFETCH(int, typeChoice);
        QFETCH(QString, text);
        QFETCH(std::set<Category::Type>, types);
        PanelSession session(panel::PlantModel::generate(200));
        QVERIFY(runChecks(session));
        session.window().findChild<QComboBox*>("typeFilter")->setCurrentIndex(typeChoice);
        session.window().findChild<QLineEdit*>("textFilter")->setText(text);

        IssueCollectCriteria criteria;
        criteria.types = types;
        Issues expected;
        for (const auto& issue : session.storage().getIssuesSatisfyingCriteria(criteria)) {
            if (QString::fromStdString(issue->message.text).contains(text, Qt::CaseInsensitive)) {
                expected.push_back(issue);
            }
        }
        const Issues shown = shownIssues(session.window());
        QCOMPARE(shown.size(), expected.size());
        QVERIFY(identities(shown) == identities(expected));
        QCOMPARE(text == "no such text", expected.empty());
    }

    // Waived issues stay stored and leave the view; "Show waived" brings them
    // back with their state, and a waiver whose issue changed shows it again.
    void waivingHidesTheRowsAndShowWaivedShowsThemWithTheirState() {
        PanelSession session(panel::PlantModel::generate(200));
        QVERIFY(runChecks(session));
        panel::IssuePanel& window = session.window();
        auto* showWaived = window.findChild<QCheckBox*>(QStringLiteral("showWaived"));
        QVERIFY(!showWaived->isChecked());
        // Without waivers or a baseline there is nothing to say.
        for (const auto& issue : session.storage().getAllIssues()) {
            QCOMPARE(stateOf(window, issue), QString());
        }
        QCOMPARE(triageCounts(window), QStringLiteral("0 waived"));

        // The last review's baseline: every issue is as it was then.
        session.triage().setBaseline(baselineOf(session.storage(), "review 41"));
        window.refreshTriage();
        const Issues stored = session.storage().getAllIssues();
        for (const auto& issue : stored) {
            QCOMPARE(stateOf(window, issue), QStringLiteral("unchanged"));
        }
        QCOMPARE(triageCounts(window), QStringLiteral("0 new since review 41; 0 waived"));

        // Two size changes are waived.
        Issues sizeChanges;
        std::copy_if(stored.begin(), stored.end(), std::back_inserter(sizeChanges),
                     [](const auto& issue) {
                         return issue->message.text.find(" meets ") != std::string::npos;
                     });
        // The first, and the first after it that names none of its objects.
        const auto apart =
            std::find_if(sizeChanges.begin() + 1, sizeChanges.end(), [&](const auto& other) {
                return std::none_of(
                    other->associatedObjects.begin(), other->associatedObjects.end(),
                    [&](const ObjectIdentifier& object) {
                        const auto& first = sizeChanges.front()->associatedObjects;
                        return std::find(first.begin(), first.end(), object) != first.end();
                    });
            });
        QVERIFY(apart != sizeChanges.end());
        const Issues waived{sizeChanges.front(), *apart};
        select(window, waived);
        QVERIFY(
            waiveSelected(window, QStringLiteral("  DN 100 meets DN 80 by design, review 42 ")));
        QCOMPARE(session.triage().waivers().size(), std::size_t{2});
        for (const auto& issue : waived) {
            const Waiver* waiver = session.triage().waiverOf(IssueKey::of(*issue));
            QVERIFY(waiver != nullptr);
            QCOMPARE(waiver->justification, "DN 100 meets DN 80 by design, review 42");
            QCOMPARE(waiver->waivedText, issue->message.text);
        }
        // Still stored, no longer shown.
        QCOMPARE(session.storage().getAllIssues(), stored);
        Issues shown = shownIssues(window);
        QCOMPARE(shown.size(), stored.size() - 2);
        for (const auto& issue : waived) {
            QVERIFY(std::find(shown.begin(), shown.end(), issue) == shown.end());
        }
        QCOMPARE(triageCounts(window), QStringLiteral("0 new since review 41; 2 waived"));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("2 issues waived"));

        showWaived->setChecked(true);
        shown = shownIssues(window);
        QVERIFY(identities(shown) == identities(stored));
        for (const auto& issue : waived) {
            QCOMPARE(stateOf(window, issue), QStringLiteral("unchanged, waived"));
        }
        showWaived->setChecked(false);
        QCOMPARE(shownIssues(window).size(), stored.size() - 2);

        // The designer renames an object of the first waived size change: its
        // text changes, so the waiver no longer covers it and the row shows
        // again, updated; a name that another issue never had is new.
        const IssueKey changedKey = IssueKey::of(*waived[0]);
        const IssueKey coveredKey = IssueKey::of(*waived[1]);
        panel::PlantModel& plant = session.model();
        const auto& objects = plant.objects();
        const auto renamed = std::find_if(objects.begin(), objects.end(), [&](const auto& object) {
            return object.guid == changedKey.objectGuids.front();
        });
        QVERIFY(renamed != objects.end());
        QVERIFY(std::find(coveredKey.objectGuids.begin(), coveredKey.objectGuids.end(),
                          renamed->guid) == coveredKey.objectGuids.end());
        plant.rename(static_cast<std::size_t>(renamed - objects.begin()), "x" + renamed->name);
        QVERIFY(runChecks(session));

        const auto changed = issueWithKey(session.storage(), changedKey);
        const auto covered = issueWithKey(session.storage(), coveredKey);
        QVERIFY(changed != nullptr && covered != nullptr);
        QCOMPARE(stateOf(window, changed), QStringLiteral("updated, changed since waived"));
        QCOMPARE(stateOf(window, covered), QStringLiteral("unchanged, waived"));
        shown = shownIssues(window);
        QVERIFY(std::find(shown.begin(), shown.end(), changed) != shown.end());
        QVERIFY(std::find(shown.begin(), shown.end(), covered) == shown.end());
        const TriageCounts counts = session.triage().count(session.storage().getAllIssues(), {});
        QVERIFY(counts.newIssues > 0);
        QCOMPARE(counts.covered, std::size_t{1});
        QCOMPARE(counts.changed, std::size_t{1});
        QCOMPARE(triageCounts(window),
                 QStringLiteral("%1 new since review 41; 1 waived, 1 changed since waived")
                     .arg(counts.newIssues));
        for (const auto& issue : session.storage().getAllIssues()) {
            const BaselineState state = session.triage().compare({issue}).states.front();
            if (state == BaselineState::New) {
                QVERIFY(stateOf(window, issue).startsWith(QStringLiteral("new")));
            }
        }
    }

    void aWaiverNeedsAJustification() {
        PanelSession session(panel::PlantModel::generate(200));
        QVERIFY(runChecks(session));
        panel::IssuePanel& window = session.window();
        const std::size_t shown = shownIssues(window).size();

        // Nothing selected: no dialog, and the status bar says why.
        window.view().clearSelection();
        window.findChild<QPushButton*>(QStringLiteral("waive"))->click();
        QVERIFY(waiverDialog(window) == nullptr);
        QCOMPARE(window.statusBar()->currentMessage(),
                 QStringLiteral("Select the issues to waive"));

        // The context menu's action opens the same dialog.
        window.view().selectRow(0);
        window.view().findChild<QAction*>(QStringLiteral("waiveAction"))->trigger();
        QDialog* dialog = waiverDialog(window);
        QVERIFY(dialog != nullptr);
        auto* text = dialog->findChild<QLineEdit*>(QStringLiteral("justification"));
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // Empty or blank: OK is off, and accepting anyway is refused.
        for (const QString& blank : {QString(), QStringLiteral("   ")}) {
            text->setText(blank);
            QVERIFY(!ok->isEnabled());
            dialog->accept();
            QVERIFY(dialog->isVisible());
        }
        text->setText(QStringLiteral("accepted"));
        QVERIFY(ok->isEnabled());
        // Cancelled: nothing is waived.
        dialog->reject();
        QVERIFY(waiverDialog(window) == nullptr);
        QVERIFY(session.triage().waivers().empty());
        QCOMPARE(shownIssues(window).size(), shown);
    }

    void theIssueLogKeepsTheWaiversAcrossSessions() {
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::filesystem::path log =
            folder.filePath(QStringLiteral("issues.json")).toStdString();
        const panel::PlantModel plant = panel::PlantModel::generate(200);
        IssueKey waived;
        std::size_t stored = 0;
        {
            PanelSession first(plant, log);
            QVERIFY(runChecks(first));
            first.window().view().selectRow(3);
            waived = IssueKey::of(*shownIssues(first.window())[3]);
            QVERIFY(waiveSelected(first.window(), QStringLiteral("accepted on review")));
            stored = first.storage().countIssues().total;
        }

        // The next session has the waiver at once: the issue is stored, hidden
        // and counted, and the checks find it again, still covered.
        PanelSession second(plant, log);
        QVERIFY(second.logStatus().contains(QStringLiteral("1 of them waived")));
        const auto expectWaived = [&] {
            QCOMPARE(second.triage().waivers().size(), std::size_t{1});
            QCOMPARE(second.triage().waivers().front().justification, "accepted on review");
            const auto issue = issueWithKey(second.storage(), waived);
            QVERIFY(issue != nullptr);
            const Issues shown = shownIssues(second.window());
            QVERIFY(std::find(shown.begin(), shown.end(), issue) == shown.end());
            QCOMPARE(shown.size(), stored - 1);
            QCOMPARE(triageCounts(second.window()), QStringLiteral("1 waived"));
        };
        expectWaived();
        QVERIFY(runChecks(second));
        expectWaived();
    }

    // 100 000 issues from the pool reach the view in slices of at most
    // sliceCalls calls, with a turn of the event loop between any two, and
    // every new row is appended, in the model and in the proxy: a row costs
    // the same at any size. Prints the longest gap between two turns of the
    // event loop, and of the first and the last tenth of the slices the median
    // time per delivered call and the median work of the model, the proxy and
    // the view per new row.
    void hundredThousandIssuesKeepTheEventLoopTurning() {
        constexpr std::size_t kSlice = 1000;
        PanelSession session(panel::PlantModel::generate(250'000), kSlice);
        session.window().show();
        IssueTableModel& model = session.window().issueModel();
        const QAbstractItemModel& proxy = session.window().filterModel();

        struct Slice {
            std::size_t calls = 0;
            qint64 time = 0;  // since the turn before it
            int rows = 0;
            qint64 rowWork = 0;  // from each rowsAboutToBeInserted to its rowsInserted
        };
        QElapsedTimer clock;
        clock.start();
        qint64 lastTurn = 0;
        qint64 longestGap = 0;
        std::string sequence;  // 'T' for a turn of the event loop, 'S' for a slice
        std::vector<Slice> slices;
        Slice current;
        qint64 rowStart = 0;
        int notAppended = 0;
        bool turning = true;
        std::function<void()> turn;
        // The context of the watchers below: declared after what they refer to,
        // it goes first, and their connections and posted events with it.
        QObject watcher;

        // A turn of the event loop: an event that posts itself again each time
        // it is handled waits behind the slice posted before it, as the user's
        // input and the painting do.
        turn = [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTurn);
            lastTurn = now;
            sequence += 'T';
            if (turning) {
                QMetaObject::invokeMethod(&watcher, turn, Qt::QueuedConnection);
            }
        };
        connect(&session, &PanelSession::sliceDelivered, &watcher, [&](std::size_t calls) {
            if (calls > 0) {
                current.calls = calls;
                current.time = clock.nsecsElapsed() - lastTurn;
                slices.push_back(current);
                sequence += 'S';
            }
            current = {};
        });
        // Connected after the proxy's own handlers, these see the proxy's and
        // the view's work of each new row inside the bracket.
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &watcher,
                [&] { rowStart = clock.nsecsElapsed(); });
        connect(&model, &QAbstractItemModel::rowsInserted, &watcher,
                [&](const QModelIndex&, int first, int last) {
                    current.rowWork += clock.nsecsElapsed() - rowStart;
                    current.rows += last - first + 1;
                    notAppended += last + 1 == model.rowCount() ? 0 : 1;
                });
        connect(&proxy, &QAbstractItemModel::rowsInserted, &watcher,
                [&](const QModelIndex&, int, int last) {
                    notAppended += last + 1 == proxy.rowCount() ? 0 : 1;
                });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        lastTurn = clock.nsecsElapsed();
        QMetaObject::invokeMethod(&watcher, turn, Qt::QueuedConnection);
        QVERIFY(runChecks(session));
        turning = false;

        const std::size_t issues = session.storage().countIssues().total;
        QVERIFY(issues >= 100'000);
        QCOMPARE(model.rowCount(), static_cast<int>(issues));
        QCOMPARE(proxy.rowCount(), static_cast<int>(issues));
        QCOMPARE(notAppended, 0);
        QCOMPARE(resets.count(), 0);
        QVERIFY(std::all_of(slices.begin(), slices.end(),
                            [](const Slice& slice) { return slice.calls <= kSlice; }));
        QVERIFY(slices.size() >= issues / kSlice);
        QVERIFY2(sequence.find("SS") == std::string::npos,
                 "two slices were delivered without a turn of the event loop between them");

        // The median of `cost` over the slices of one tenth, in microseconds;
        // the median leaves out the few slices that also pay for a run's stop.
        const std::size_t tenth = slices.size() / 10;
        const auto median = [&slices, tenth](bool last, auto cost) {
            std::vector<double> costs;
            const std::size_t begin = last ? slices.size() - tenth : 0;
            for (std::size_t i = begin; i < begin + tenth; ++i) {
                costs.push_back(cost(slices[i]) / 1e3);
            }
            const auto middle = costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2);
            std::nth_element(costs.begin(), middle, costs.end());
            return *middle;
        };
        const auto perCall = [](const Slice& slice) {
            return static_cast<double>(slice.time) / static_cast<double>(slice.calls);
        };
        const auto perRow = [](const Slice& slice) {
            return slice.rows == 0 ? 0.0 : static_cast<double>(slice.rowWork) / slice.rows;
        };
        std::printf(
            "%zu issues in %zu slices of at most %zu calls; longest gap between two turns of "
            "the event loop %.1f ms; first and last tenth of the slices: %.2f and %.2f us per "
            "delivered call, of which the model, the proxy and the view %.2f and %.2f us per "
            "new row\n",
            issues, slices.size(), kSlice, static_cast<double>(longestGap) / 1e6,
            median(false, perCall), median(true, perCall), median(false, perRow),
            median(true, perRow));
    }

    // The README's picture: the panel after a re-run against the last review's
    // baseline, sorted by system, with two issues waived and shown, one read
    // and one selected.
    void screenshot() {
        PanelSession session(panel::PlantModel::generate(200));
        panel::IssuePanel& window = session.window();
        window.resize(960, 540);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(runChecks(session));
        session.triage().setBaseline(baselineOf(session.storage(), "review 41"));
        window.refreshTriage();
        window.view().sortByColumn(IssueTableModel::SystemColumn, Qt::AscendingOrder);
        window.view().selectRow(2);
        window.view().selectionModel()->select(
            window.filterModel().index(4, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(waiveSelected(window, QStringLiteral("Accepted on review 41")));
        // The designer renames the first object that an issue names: its
        // issues are updated, and the new name breaks the plant code.
        panel::PlantModel& plant = session.model();
        const kyr::Guid named = shownIssues(window).front()->associatedObjects.front().objectGuid;
        for (std::size_t i = 0; i < plant.objects().size(); ++i) {
            if (plant.objects()[i].guid == named) {
                plant.rename(i, plant.objects()[i].name + "b");
            }
        }
        QVERIFY(runChecks(session));
        window.findChild<QCheckBox*>(QStringLiteral("showWaived"))->setChecked(true);
        window.view().selectRow(1);
        window.findChild<QPushButton*>("markRead")->click();
        window.view().selectRow(3);
        window.statusBar()->clearMessage();

        const QPixmap picture = window.grab();
        QVERIFY(!picture.isNull());
        const QString path = qEnvironmentVariable("KYR_QT_PANEL_SCREENSHOT");
        if (!path.isEmpty()) {
            QVERIFY(picture.save(path));
            std::printf("screenshot saved as %s\n", qPrintable(path));
        }
    }

private:
    kyr::assert::Assert::Handler previousHandler_;
    std::mutex reportsMutex_;
    std::vector<std::string> reports_;
};

QTEST_MAIN(QtPanelTest)
#include "QtPanelTest.moc"
