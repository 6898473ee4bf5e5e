#pragma once

// IssueTableModel shows the issues of a kyr::log::issue::Storage as the rows of
// a Qt item model. It listens to the storage and turns each announcement into
// the model's own signals, so that a view keeps its selection and its scroll
// position while checks report:
// - a new issue appends a row (an issue reported again keeps its row);
// - the issues of one issuesRemoved go in as few row ranges as they form;
// - a change of read flags, or of the objects of issues that stay (a removal
//   by object shortens their lists), updates those rows in place
//   (dataChanged), again in as few ranges as they form.
// It never resets. Rows keep the order in which the issues arrived, which
// keeps the cost of a new row flat at any size; a sort proxy orders them for
// the view.
//
// countsChanged() tells a status bar when to read the storage's counts: once
// per run, when it stops, and at once for changes made outside runs (read
// flags, a removal), not once per report.
//
// Given a triage, the State column says what it says of each issue: its state
// against the baseline, if there is one, and what its waiver says, if it has
// one ("updated, changed since waived"). The states are worked out again when
// they are next shown after the rows changed; while a baseline is set the
// whole column is announced as changed with countsChanged(), since a new or a
// withdrawn issue can change how the others pair with the baseline. Without
// a baseline the rows' waivers change only when the triage does
// (triageChanged()).
//
// The model lives on the storage's thread and must not outlive the storage:
// it unregisters from it when it is destroyed.

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <KyrIssue.h>

namespace panel {

class IssueTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int {
        TypeColumn,
        StateColumn,
        MessageColumn,
        ObjectsColumn,
        SystemColumn,
        CheckColumn,
        ColumnCount
    };
    /// The category type of a row, as an int (any column).
    static constexpr int TypeRole = Qt::UserRole;
    /// What the triage's waiver says of a row, a kyr::log::issue::WaiverMatch
    /// as an int (any column).
    static constexpr int WaiverRole = Qt::UserRole + 1;

    /// Shows what `storage` holds now and what it announces from now on.
    /// `nameOf` names a model object, a system or an action by its Guid.
    IssueTableModel(kyr::log::issue::Storage& storage,
                    std::function<QString(const kyr::Guid&)> nameOf, QObject* parent = nullptr);
    ~IssueTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    /// The storage's own issue in `row`: what updateIssuesReadState takes.
    const std::shared_ptr<kyr::log::issue::IssueInstance>& issueAt(int row) const;

    /// The triage that the State column shows, or none; it must outlive the
    /// model or be unset first.
    void setTriage(const kyr::log::issue::Triage* triage);
    /// The triage's waivers or baseline changed: the State column and the
    /// waiver role of every row are announced as changed.
    void triageChanged();

signals:
    void countsChanged();

private:
    class Listener;
    using Issues = std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>;

    void append(const std::shared_ptr<kyr::log::issue::IssueInstance>& issue);
    void remove(const Issues& issues);
    void updateReadState(const Issues& issues);
    void update(const Issues& issues, int firstColumn, int lastColumn, const QList<int>& roles);
    // The rows of `issues` that the model shows, ascending.
    std::vector<int> rowsOf(const Issues& issues) const;
    void runStarted();
    void runStopped();
    void rowsChanged();
    void announceCounts();
    QString stateText(int row) const;
    kyr::log::issue::WaiverMatch matchOf(const kyr::log::issue::IssueInstance& issue) const;

    const kyr::log::issue::Triage* triage_ = nullptr;
    // The baseline states of rows_, in their order, while not stale.
    mutable std::vector<kyr::log::issue::BaselineState> states_;
    mutable bool statesStale_ = true;

    std::function<QString(const kyr::Guid&)> nameOf_;
    QIcon errorIcon_;
    QIcon warningIcon_;
    QIcon informationIcon_;
    Issues rows_;
    std::unordered_map<const kyr::log::issue::IssueInstance*, int> rowOf_;
    int runsOpen_ = 0;
    // Declared last: it unregisters first.
    std::shared_ptr<Listener> listener_;
    kyr::ScopedListenerRegistration<kyr::log::issue::StorageListenerInterface> registration_;
};

}  // namespace panel
