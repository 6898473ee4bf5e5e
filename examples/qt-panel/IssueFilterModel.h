#pragma once

// IssueFilterModel stands between an IssueTableModel and the view: it shows
// the issues of one type, or of all types, whose message contains a text in
// any case, and sorts by the column the user clicks. Unsorted, it keeps the
// source's order.

#include <QSortFilterProxyModel>
#include <QString>

#include <optional>

#include <KyrIssue.h>

namespace panel {

class IssueFilterModel final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit IssueFilterModel(QObject* parent = nullptr);

    /// Shows the issues of `type` only; std::nullopt shows every type.
    void setTypeFilter(std::optional<kyr::log::issue::Category::Type> type);
    /// Shows the issues whose message contains `text`, in any case; empty
    /// shows all.
    void setTextFilter(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<kyr::log::issue::Category::Type> type_;
};

}  // namespace panel
