#pragma once

// IssueFilterModel stands between an IssueTableModel and the view: it shows
// the issues of one type, or of all types, whose message contains a text in
// any case, and sorts by the column the user clicks. Unsorted, it keeps the
// source's order. Issues that a waiver covers are hidden unless the user asks
// to see them; a waiver that no longer fits its issue shows it again.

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
    /// Shows the issues that a waiver covers too; off at first.
    void setShowWaived(bool show);
    /// The triage changed: which issues a waiver covers is asked again.
    void waiversChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<kyr::log::issue::Category::Type> type_;
    bool showWaived_ = false;
};

}  // namespace panel
