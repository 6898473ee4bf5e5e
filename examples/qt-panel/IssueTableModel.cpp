/*
 * Turns the storage's announcements into row changes of a Qt table and answers the view's queries
 * from the result. The row list, the map from an issue's address to its row and the cached
 * baseline states describe the same rows and have to move together. Announced issues are first
 * translated into sorted row numbers, then grouped into ranges that go out as Qt signals. Text,
 * icons and waiver verdicts are worked out only when a cell is asked for. A view may query from
 * inside a signal, so the cached states are marked stale before the signal that ends a change.
 */
#include "IssueTableModel.h"

#include <QApplication>
#include <QFont>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace panel {

using kyr::log::issue::BaselineState;
using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::WaiverMatch;

namespace {

// Read afresh for each match, so a waiver is judged as of the query and not as of the last change.
kyr::datetime::DateTime now() {
    kyr::datetime::DateTime time;
    time.vSetNow();
    return time;
}

}  // namespace

// The storage holds its listeners by weak reference; the model, a QObject that
// Qt's object tree owns, holds this forwarder by shared_ptr.
class IssueTableModel::Listener final : public kyr::log::issue::StorageListenerInterface {
public:
    explicit Listener(IssueTableModel& model) : model_(model) {}

    void issueAdded(const std::shared_ptr<IssueInstance>& issue, bool alreadyStored) override {
        // A second row for a stored issue would break the one-to-one link with rowOf_, whose
        // emplace keeps the first row number it was given.
        if (!alreadyStored) {
            model_.append(issue);
        }
    }
    void issuesRemoved(const Issues& issues) override { model_.remove(issues); }
    void issuesReadStateUpdated(const Issues& issues, bool /*isRead*/) override {
        model_.updateReadState(issues);
    }
    void issuesObjectsChanged(const Issues& issues) override {
        // Names only the Objects column; update() widens the range to the State column when the
        // triage has something to say.
        model_.update(issues, ObjectsColumn, ObjectsColumn, {Qt::DisplayRole});
    }
    void actionStarted(const kyr::log::issue::ActionStartParams& /*params*/) override {
        model_.runStarted();
    }
    void actionStopped(const kyr::Guid& /*action*/) override { model_.runStopped(); }

private:
    IssueTableModel& model_;
};

// The snapshot in rows_ is taken before the registration, and both happen on the storage's thread,
// so an issue is either in the snapshot or announced later. The icons come from the application's
// style, so the QApplication has to exist by now.
IssueTableModel::IssueTableModel(kyr::log::issue::Storage& storage,
                                 std::function<QString(const kyr::Guid&)> nameOf, QObject* parent)
    : QAbstractTableModel(parent),
      nameOf_(std::move(nameOf)),
      errorIcon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical)),
      warningIcon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning)),
      informationIcon_(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation)),
      rows_(storage.getAllIssues()),
      listener_(std::make_shared<Listener>(*this)),
      registration_(storage, listener_) {
    for (int row = 0; row < rowCount(); ++row) {
        rowOf_.emplace(rows_[row].get(), row);
    }
}

IssueTableModel::~IssueTableModel() = default;

int IssueTableModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has rows. A count returned for a cell would make the table look like
    // a tree.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int IssueTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant IssueTableModel::data(const QModelIndex& index, int role) const {
    // Also rejects an index of another model or one past the end, so rows_ can be indexed below
    // without a check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const IssueInstance& issue = *rows_[index.row()];
    const Category::Type type = issue.category->type;
    switch (role) {
        case TypeRole:
            return static_cast<int>(type);
        case WaiverRole:
            return static_cast<int>(matchOf(issue));
        case Qt::ToolTipRole: {
            // The reason the issue was waived, where it was.
            const kyr::log::issue::Waiver* waiver =
                index.column() == StateColumn && triage_ != nullptr
                    ? triage_->waiverOf(kyr::log::issue::IssueKey::of(issue))
                    : nullptr;
            if (waiver == nullptr) {
                return {};
            }
            // Both texts go in with one arg() call: chained calls would take a "%2" inside the
            // author's name for a placeholder.
            return tr("Waived by %1: %2")
                .arg(QString::fromStdString(waiver->author),
                     QString::fromStdString(waiver->justification));
        }
        case Qt::FontRole: {
            QFont font;
            // Applies to every column, which is why a change of read flags is announced for the
            // whole row.
            font.setBold(!issue.isRead);
            return font;
        }
        case Qt::DecorationRole:
            if (index.column() != TypeColumn) {
                return {};
            }
            return type == Category::Type::Error     ? errorIcon_
                   : type == Category::Type::Warning ? warningIcon_
                                                     : informationIcon_;
        case Qt::DisplayRole:
            break;
        default:
            return {};
    }
    switch (index.column()) {
        case TypeColumn:
            return type == Category::Type::Error     ? tr("Error")
                   : type == Category::Type::Warning ? tr("Warning")
                                                     : tr("Information");
        case StateColumn:
            return stateText(index.row());
        case MessageColumn:
            return QString::fromStdString(issue.message.text);
        case ObjectsColumn: {
            QStringList names;
            for (const kyr::log::issue::ObjectIdentifier& object : issue.associatedObjects) {
                names << nameOf_(object.objectGuid);
            }
            return names.join(QStringLiteral(", "));
        }
        case SystemColumn:
            return nameOf_(issue.category->systemInstanceGuid);
        case CheckColumn:
            return nameOf_(issue.category->actionGuid);
        default:
            return {};
    }
}

QVariant IssueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers fall to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case TypeColumn:
            return tr("Type");
        case StateColumn:
            return tr("State");
        case MessageColumn:
            return tr("Message");
        case ObjectsColumn:
            return tr("Objects");
        case SystemColumn:
            return tr("System");
        case CheckColumn:
            return tr("Check");
        default:
            return {};
    }
}

// Throws std::out_of_range for a bad row; a negative one becomes a huge index and throws too. The
// reference points into rows_, so copy the pointer if rows may come or go while it is in use.
const std::shared_ptr<IssueInstance>& IssueTableModel::issueAt(int row) const {
    return rows_.at(static_cast<std::size_t>(row));
}

// Serves both WaiverRole and the State text, so a filter on the role and the text follow the same
// rule.
WaiverMatch IssueTableModel::matchOf(const IssueInstance& issue) const {
    // Without waivers no key need be made: the proxy asks for every new row.
    if (triage_ == nullptr || triage_->waivers().empty()) {
        return WaiverMatch::None;
    }
    return triage_->match(issue, now());
}

void IssueTableModel::setTriage(const kyr::log::issue::Triage* triage) {
    triage_ = triage;
    triageChanged();
}

void IssueTableModel::triageChanged() {
    statesStale_ = true;
    // An empty table has no last row to name in the range; the stale mark above is still set for
    // rows that come later.
    if (rowCount() > 0) {
        emit dataChanged(index(0, StateColumn), index(rowCount() - 1, StateColumn),
                         {Qt::DisplayRole, Qt::ToolTipRole, WaiverRole});
    }
}

// Joins the baseline part and the waiver part, in that order; either may be missing, and without a
// triage the text is empty. Though const, it refills the mutable cache when that is stale.
QString IssueTableModel::stateText(int row) const {
    if (triage_ == nullptr) {
        return {};
    }
    QStringList parts;
    if (triage_->baseline()) {
        if (statesStale_) {
            // One comparison for all rows, the next time any is shown.
            states_ = triage_->compare(rows_).states;
            statesStale_ = false;
        }
        // Relies on compare() giving one state per issue in the order of rows_.
        switch (states_[static_cast<std::size_t>(row)]) {
            case BaselineState::New:
                parts << tr("new");
                break;
            case BaselineState::Unchanged:
                parts << tr("unchanged");
                break;
            case BaselineState::Updated:
                parts << tr("updated");
                break;
            case BaselineState::Absent:
                break;
        }
    }
    switch (matchOf(*rows_[static_cast<std::size_t>(row)])) {
        case WaiverMatch::Covered:
            parts << tr("waived");
            break;
        case WaiverMatch::Changed:
            parts << tr("changed since waived");
            break;
        case WaiverMatch::Expired:
            parts << tr("waiver expired");
            break;
        case WaiverMatch::Rejected:
            parts << tr("waiver rejected");
            break;
        case WaiverMatch::None:
            break;
    }
    return parts.join(QStringLiteral(", "));
}

// Only sets the mark and emits nothing. Call it after rows_ has changed and before the end signal,
// or a view that repaints at once would index states_ with the new row numbers.
void IssueTableModel::rowsChanged() {
    statesStale_ = true;
}

void IssueTableModel::announceCounts() {
    // With a baseline, a row that comes or goes can change how the others
    // pair with it.
    if (triage_ != nullptr && triage_->baseline()) {
        triageChanged();
    }
    // Sent with or without a baseline, after the State column has been announced.
    emit countsChanged();
}

// The new row's number is the row count before the push, so no other row moves and rowOf_ needs
// just one entry.
void IssueTableModel::append(const std::shared_ptr<IssueInstance>& issue) {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.push_back(issue);
    rowOf_.emplace(issue.get(), row);
    rowsChanged();
    endInsertRows();
    // While a run is open the counts wait for runStopped(), which spares a fresh baseline
    // comparison for each report.
    if (runsOpen_ == 0) {
        announceCounts();
    }
}

// Issues that have no row are skipped and repeated ones collapse: rows 5, 3, 5 come back as 3, 5.
// The grouping in remove() and update() needs this strictly ascending order.
std::vector<int> IssueTableModel::rowsOf(const Issues& issues) const {
    std::vector<int> rows;
    rows.reserve(issues.size());
    for (const auto& issue : issues) {
        if (const auto found = rowOf_.find(issue.get()); found != rowOf_.end()) {
            rows.push_back(found->second);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Removing rows 2, 3 and 7 of ten takes out 7 first, then 2 to 3 as one range. Afterwards old row
// 4 is row 2 and old row 8 is row 5.
void IssueTableModel::remove(const Issues& issues) {
    const std::vector<int> rows = rowsOf(issues);
    if (rows.empty()) {
        return;
    }
    // Done first, while the row numbers still fit rows_ and lead to the right keys.
    for (const int row : rows) {
        rowOf_.erase(rows_[row].get());
    }
    // One range for each run of consecutive rows, the last range first, so
    // that the rows above a range keep their numbers.
    for (auto end = rows.end(); end != rows.begin();) {
        auto first = std::prev(end);
        while (first != rows.begin() && *std::prev(first) == *first - 1) {
            --first;
        }
        const int last = *std::prev(end);
        beginRemoveRows({}, *first, last);
        rows_.erase(rows_.begin() + *first, rows_.begin() + last + 1);
        // Needed for every range: a view that reacts to one endRemoveRows() can refill states_ and
        // clear the mark before the next range goes.
        rowsChanged();
        endRemoveRows();
        end = first;
    }
    // Rows above the first removed one kept their numbers, so renumbering starts there.
    for (int row = rows.front(); row < rowCount(); ++row) {
        rowOf_[rows_[row].get()] = row;
    }
    if (runsOpen_ == 0) {
        announceCounts();
    }
}

void IssueTableModel::updateReadState(const Issues& issues) {
    // The range takes in the Objects column, so update() marks the baseline states stale here as
    // well.
    update(issues, 0, ColumnCount - 1, {Qt::FontRole});
    // A user's change: the counts follow at once, also while a run is open.
    emit countsChanged();
}

void IssueTableModel::update(const Issues& issues, int firstColumn, int lastColumn,
                             const QList<int>& roles) {
    const std::vector<int> rows = rowsOf(issues);
    QList<int> changedRoles = roles;
    if (firstColumn <= ObjectsColumn && ObjectsColumn <= lastColumn) {
        // Other objects, another key: what the triage says of the row changes.
        rowsChanged();
        // With a waiver set, a change of objects alone grows from column 3 to columns 1 to 3, and
        // WaiverRole joins the roles so that a proxy filtering on it looks again.
        if (triage_ != nullptr && (triage_->baseline() || !triage_->waivers().empty())) {
            firstColumn = std::min(firstColumn, static_cast<int>(StateColumn));
            changedRoles << WaiverRole;
        }
    }
    // Rows 1, 2 and 5 give two signals, one for 1 to 2 and one for 5.
    for (auto first = rows.begin(); first != rows.end();) {
        auto last = first;
        while (std::next(last) != rows.end() && *std::next(last) == *last + 1) {
            ++last;
        }
        emit dataChanged(index(*first, firstColumn), index(*last, lastColumn), changedRoles);
        first = std::next(last);
    }
}

void IssueTableModel::runStarted() {
    // A count and not a flag, since runs can overlap.
    ++runsOpen_;
}

void IssueTableModel::runStopped() {
    // A model made while a run was open sees that run's stop without its start.
    runsOpen_ = std::max(runsOpen_ - 1, 0);
    // Announced at each stop, also while another run is still open.
    announceCounts();
}

}  // namespace panel
