/*
 * Decides row by row which issues reach the view: a row must pass the type test, the waiver test
 * and the base class's text test, and a changed criterion has the rows tested again.
 */
#include "IssueFilterModel.h"

#include "IssueTableModel.h"

namespace panel {

IssueFilterModel::IssueFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setFilterKeyColumn(IssueTableModel::MessageColumn);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

void IssueFilterModel::setTypeFilter(std::optional<kyr::log::issue::Category::Type> type) {
    type_ = type;
    invalidateRowsFilter();
}

void IssueFilterModel::setTextFilter(const QString& text) {
    setFilterFixedString(text);
}

void IssueFilterModel::setShowWaived(bool show) {
    showWaived_ = show;
    invalidateRowsFilter();
}

void IssueFilterModel::waiversChanged() {
    // While waived issues are shown, the waiver test is skipped, so a changed triage cannot alter
    // the result.
    if (!showWaived_) {
        invalidateRowsFilter();
    }
}

bool IssueFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (type_ && index.data(IssueTableModel::TypeRole).toInt() != static_cast<int>(*type_)) {
        return false;
    }
    // Only Covered hides a row; any other match value leaves it to the text test.
    if (!showWaived_ && index.data(IssueTableModel::WaiverRole).toInt() ==
                            static_cast<int>(kyr::log::issue::WaiverMatch::Covered)) {
        return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

}  // namespace panel
