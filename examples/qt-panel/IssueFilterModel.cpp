/*
 * A source row passes when both conditions hold: its type, compared here through the source's
 * TypeRole, and its message text, which the base class tests.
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
    // A fixed string, so that characters such as . or * match themselves.
    setFilterFixedString(text);
}

bool IssueFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (type_) {
        // Column 0 will do, because the source answers TypeRole alike in each column.
        const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
        if (index.data(IssueTableModel::TypeRole).toInt() != static_cast<int>(*type_)) {
            return false;
        }
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

}  // namespace panel
