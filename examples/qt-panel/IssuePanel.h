#pragma once

// IssuePanel is the host's window for the issue log: a table of the issues
// behind type and text filters, "Mark as read" for the selected rows, a
// "Check again" button and a status bar with the storage's counts. It reads
// and changes the storage on the GUI thread, the storage's thread, and must not
// outlive the storage.
//
// "Waive..." (a button, and the table's context menu) asks why the selected
// issues are accepted and waives them in the triage with that justification;
// it refuses an empty one. Waived issues stay stored: the State column says so,
// and they are hidden unless "Show waived" is ticked. The status bar counts
// what is new since the baseline and what is waived. The panel must not
// outlive the triage either.

#include <QMainWindow>

#include <functional>
#include <memory>
#include <vector>

#include <KyrIssue.h>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace panel {

class IssueFilterModel;
class IssueTableModel;

class IssuePanel final : public QMainWindow {
    Q_OBJECT
public:
    /// `nameOf` names a model object, a system or an action by its Guid.
    IssuePanel(kyr::log::issue::Storage& storage, kyr::log::issue::Triage& triage,
               std::function<QString(const kyr::Guid&)> nameOf, QWidget* parent = nullptr);
    ~IssuePanel() override;

    IssueTableModel& issueModel() const { return *issues_; }
    IssueFilterModel& filterModel() const { return *filter_; }
    QTableView& view() const { return *view_; }

    /// While checks run, "Check again" is off and the status bar says so.
    void setChecking(bool checking);
    /// Reads the storage's counts again, as after a run (a restore is none).
    void refreshCounts();
    /// The triage changed outside the panel (a restore, a new baseline): the
    /// rows, the filter and the counts follow.
    void refreshTriage();
    /// Asks for the justification of waiving the selected issues, in a dialog
    /// that waives them when it is accepted. Does nothing without a selection.
    void waiveSelection();

signals:
    void checkAgainRequested();
    /// The status bar has read the storage's counts again.
    void countsRefreshed();

private:
    void markSelectionRead();
    std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>> selectedIssues() const;
    void waive(const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues,
               const QString& justification);

    kyr::log::issue::Storage& storage_;
    kyr::log::issue::Triage& triage_;
    IssueTableModel* issues_;
    IssueFilterModel* filter_;
    QTableView* view_;
    QPushButton* checkAgain_;
    QLabel* counts_;
    QLabel* triageCounts_;
    QLabel* checking_;
};

}  // namespace panel
