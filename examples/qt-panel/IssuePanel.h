#pragma once

// IssuePanel is the host's window for the issue log: a table of the issues
// behind type and text filters, "Mark as read" for the selected rows, a
// "Check again" button and a status bar with the storage's counts. It reads
// and changes the storage on the GUI thread, the storage's thread, and must not
// outlive the storage.

#include <QMainWindow>

#include <functional>

#include <KyrIssue.h>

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
    IssuePanel(kyr::log::issue::Storage& storage, std::function<QString(const kyr::Guid&)> nameOf,
               QWidget* parent = nullptr);
    ~IssuePanel() override;

    IssueTableModel& issueModel() const { return *issues_; }
    IssueFilterModel& filterModel() const { return *filter_; }
    QTableView& view() const { return *view_; }

    /// While checks run, "Check again" is off and the status bar says so.
    void setChecking(bool checking);
    /// Reads the storage's counts again, as after a run (a restore is none).
    void refreshCounts();

signals:
    void checkAgainRequested();
    /// The status bar has read the storage's counts again.
    void countsRefreshed();

private:
    void markSelectionRead();

    kyr::log::issue::Storage& storage_;
    IssueTableModel* issues_;
    IssueFilterModel* filter_;
    QTableView* view_;
    QPushButton* checkAgain_;
    QLabel* counts_;
    QLabel* checking_;
};

}  // namespace panel
