/*
 * Builds the issue window and turns its clicks into changes of the storage and the triage. Rows
 * run from the storage through the table model and the filter model to the view, so a selected row
 * is mapped back through the filter before its issue is fetched. Marking as read goes to the
 * storage. Waiving goes through a dialog to the triage, after which the panel itself makes the
 * table, the filter and the counts follow. The counts come from the storage and the triage, not
 * from the rows shown, so filters do not alter them.
 */
#include "IssuePanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <optional>
#include <utility>
#include <vector>

#include "IssueFilterModel.h"
#include "IssueTableModel.h"

namespace panel {

using kyr::log::issue::Category;
using kyr::log::issue::IssueInstance;

namespace {

// Asks why issues are accepted. OK stays off, and accepting is refused, while
// the justification is empty or blank: a waiver without a reason is none.
class WaiverDialog final : public QDialog {
public:
    WaiverDialog(int issues, QWidget* parent) : QDialog(parent), text_(new QLineEdit) {
        setObjectName(QStringLiteral("waiverDialog"));
        setWindowTitle(issues == 1 ? tr("Waive 1 issue") : tr("Waive %1 issues").arg(issues));
        text_->setObjectName(QStringLiteral("justification"));
        text_->setPlaceholderText(tr("Why the deviation is accepted (a review, a decision)"));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        ok_->setText(tr("Waive"));
        // The field starts empty and textChanged fires only on a change, so the button's first
        // state has to be set by hand.
        ok_->setEnabled(false);
        connect(text_, &QLineEdit::textChanged, this,
                [this] { ok_->setEnabled(!justification().isEmpty()); });
        // The call is virtual: OK runs the override below, which tests the justification before
        // the base class closes the dialog and emits accepted.
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(tr("Justification:")));
        layout->addWidget(text_);
        layout->addWidget(buttons);
        resize(420, sizeHint().height());
    }

    // Trimmed for the test and for the stored reason alike: three blanks count as empty, and "
    // agreed " becomes "agreed".
    QString justification() const { return text_->text().trimmed(); }

    void accept() override {
        if (!justification().isEmpty()) {
            QDialog::accept();
        }
    }

private:
    QLineEdit* text_;
    QPushButton* ok_ = nullptr;
};

// Who gives a waiver: the user logged in.
std::string author() {
    // USER wins over USERNAME; a variable that is unset or empty is passed over, and with neither
    // the waiver is given by "unknown".
    for (const char* variable : {"USER", "USERNAME"}) {
        if (const QString name = qEnvironmentVariable(variable); !name.isEmpty()) {
            return name.toStdString();
        }
    }
    return "unknown";
}

kyr::datetime::DateTime now() {
    kyr::datetime::DateTime time;
    time.vSetNow();
    return time;
}

}  // namespace

// Widgets created here without a parent get one when they enter a layout or the status bar, and
// are deleted with it. The storage and the triage are only referenced.
IssuePanel::IssuePanel(kyr::log::issue::Storage& storage, kyr::log::issue::Triage& triage,
                       std::function<QString(const kyr::Guid&)> nameOf, QWidget* parent)
    : QMainWindow(parent),
      storage_(storage),
      triage_(triage),
      issues_(new IssueTableModel(storage, std::move(nameOf), this)),
      filter_(new IssueFilterModel(this)),
      view_(new QTableView),
      checkAgain_(new QPushButton(tr("Check again"))),
      counts_(new QLabel),
      triageCounts_(new QLabel),
      checking_(new QLabel) {
    setWindowTitle(tr("Issues"));
    issues_->setTriage(&triage_);
    filter_->setSourceModel(issues_);

    auto* type = new QComboBox;
    type->setObjectName(QStringLiteral("typeFilter"));
    // Carries no data, so currentData() is invalid for this entry and the handler below passes
    // std::nullopt, which lets all types through.
    type->addItem(tr("All types"));
    type->addItem(tr("Errors"), static_cast<int>(Category::Type::Error));
    type->addItem(tr("Warnings"), static_cast<int>(Category::Type::Warning));
    type->addItem(tr("Information"), static_cast<int>(Category::Type::Information));
    // Connected after the entries are in, because adding the first one moves the index from -1 to
    // 0 and would already run the handler.
    connect(type, &QComboBox::currentIndexChanged, this, [this, type] {
        const QVariant chosen = type->currentData();
        filter_->setTypeFilter(chosen.isValid()
                                   ? std::optional(static_cast<Category::Type>(chosen.toInt()))
                                   : std::nullopt);
    });

    auto* text = new QLineEdit;
    text->setObjectName(QStringLiteral("textFilter"));
    text->setPlaceholderText(tr("Filter messages"));
    text->setClearButtonEnabled(true);
    connect(text, &QLineEdit::textChanged, filter_, &IssueFilterModel::setTextFilter);

    auto* markRead = new QPushButton(tr("Mark as read"));
    markRead->setObjectName(QStringLiteral("markRead"));
    connect(markRead, &QPushButton::clicked, this, &IssuePanel::markSelectionRead);
    auto* waive = new QPushButton(tr("Waive…"));
    waive->setObjectName(QStringLiteral("waive"));
    connect(waive, &QPushButton::clicked, this, &IssuePanel::waiveSelection);
    auto* showWaived = new QCheckBox(tr("Show waived"));
    showWaived->setObjectName(QStringLiteral("showWaived"));
    connect(showWaived, &QCheckBox::toggled, filter_, &IssueFilterModel::setShowWaived);
    checkAgain_->setObjectName(QStringLiteral("checkAgain"));
    connect(checkAgain_, &QPushButton::clicked, this, &IssuePanel::checkAgainRequested);

    // Has to come before the column widths, which the header ignores for columns it does not have
    // yet. It also gives the view the selection model that selectedIssues() reads.
    view_->setModel(filter_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
    // Unsorted (arrival order) until the user clicks a column, and back again.
    view_->horizontalHeader()->setSortIndicatorClearable(true);
    // Section -1 means no sort column. It is set before sorting is enabled, since enabling sorts
    // at once by the indicator's current section.
    view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setColumnWidth(IssueTableModel::TypeColumn, 110);
    view_->setColumnWidth(IssueTableModel::StateColumn, 150);
    view_->setColumnWidth(IssueTableModel::MessageColumn, 330);
    view_->setColumnWidth(IssueTableModel::ObjectsColumn, 130);
    view_->setColumnWidth(IssueTableModel::SystemColumn, 70);

    auto* filters = new QHBoxLayout;
    filters->addWidget(type);
    filters->addWidget(text, 1);
    filters->addWidget(showWaived);
    filters->addWidget(markRead);
    filters->addWidget(waive);
    filters->addWidget(checkAgain_);
    // The same on the rows themselves.
    auto* markReadAction = new QAction(tr("Mark as read"), view_);
    connect(markReadAction, &QAction::triggered, this, &IssuePanel::markSelectionRead);
    auto* waiveAction = new QAction(tr("Waive…"), view_);
    waiveAction->setObjectName(QStringLiteral("waiveAction"));
    connect(waiveAction, &QAction::triggered, this, &IssuePanel::waiveSelection);
    view_->addAction(markReadAction);
    view_->addAction(waiveAction);
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(filters);
    layout->addWidget(view_);
    setCentralWidget(central);

    counts_->setObjectName(QStringLiteral("counts"));
    triageCounts_->setObjectName(QStringLiteral("triageCounts"));
    statusBar()->addWidget(counts_, 1);
    statusBar()->addPermanentWidget(triageCounts_);
    statusBar()->addPermanentWidget(checking_);
    connect(issues_, &IssueTableModel::countsChanged, this, &IssuePanel::refreshCounts);
    // The signal reports only later changes, so the first counts are read here.
    refreshCounts();
}

IssuePanel::~IssuePanel() = default;

void IssuePanel::setChecking(bool checking) {
    checkAgain_->setEnabled(!checking);
    checking_->setText(checking ? tr("Checking…") : QString());
}

// The view's rows are the filter's, not the table's: if the filter hides the first two source
// rows, view row 0 maps to source row 2. The shared pointers keep the issues alive even if their
// rows go away.
std::vector<std::shared_ptr<IssueInstance>> IssuePanel::selectedIssues() const {
    std::vector<std::shared_ptr<IssueInstance>> selected;
    for (const QModelIndex& row : view_->selectionModel()->selectedRows()) {
        selected.push_back(issues_->issueAt(filter_->mapToSource(row).row()));
    }
    return selected;
}

void IssuePanel::markSelectionRead() {
    const auto selected = selectedIssues();
    if (!selected.empty()) {
        // Unlike waive(), this refreshes nothing itself; the counts are read again when the table
        // model emits countsChanged.
        storage_.updateIssuesReadState(selected, true);
    }
}

void IssuePanel::waiveSelection() {
    // The issues as selected now: a re-run while the dialog is open changes
    // the rows, not what the user chose.
    auto selected = selectedIssues();
    if (selected.empty()) {
        statusBar()->showMessage(tr("Select the issues to waive"), 5'000);
        return;
    }
    auto* dialog = new WaiverDialog(static_cast<int>(selected.size()), this);
    // open() returns at once, so the dialog has to free itself after either answer. The deletion
    // is deferred to the event loop, which leaves the dialog valid while the accepted handler
    // reads its justification.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, selected = std::move(selected)] {
        waive(selected, dialog->justification());
    });
    // Window-modal, not a nested event loop: the checks' deliveries go on.
    dialog->open();
}

void IssuePanel::waive(const std::vector<std::shared_ptr<IssueInstance>>& issues,
                       const QString& justification) {
    // Reason, author and time are taken once, so all waivers of one action carry the same values.
    const std::string reason = justification.toStdString();
    const std::string by = author();
    const kyr::datetime::DateTime time = now();
    for (const auto& issue : issues) {
        triage_.waive(*issue, reason, by, time);
    }
    refreshTriage();
    statusBar()->showMessage(
        issues.size() == 1 ? tr("1 issue waived") : tr("%1 issues waived").arg(issues.size()),
        10'000);
}

// The table goes first because the filter reads each row's waiver state from it.
void IssuePanel::refreshTriage() {
    issues_->triageChanged();
    filter_->waiversChanged();
    refreshCounts();
}

void IssuePanel::refreshCounts() {
    const kyr::log::issue::IssueCounts counts = storage_.countIssues();
    const auto ofType = [&counts](Category::Type type) {
        const auto found = counts.byType.find(type);
        // A type without an entry in the map counts as 0.
        return found == counts.byType.end() ? 0 : static_cast<int>(found->second);
    };
    counts_->setText(tr("%1 issues: %2 errors, %3 warnings, %4 information; %5 unread")
                         .arg(counts.total)
                         .arg(ofType(Category::Type::Error))
                         .arg(ofType(Category::Type::Warning))
                         .arg(ofType(Category::Type::Information))
                         .arg(counts.unread));
    // An empty triage has nothing to count (and every issue would be new).
    const kyr::log::issue::TriageCounts triaged =
        triage_.waivers().empty() && !triage_.baseline()
            ? kyr::log::issue::TriageCounts{}
            : triage_.count(storage_.getAllIssues(), now());
    // With 3 covered, 1 changed and 2 new since a baseline named "R1", the label reads "2 new
    // since R1; 3 waived, 1 changed since waived".
    QString triage = tr("%1 waived").arg(triaged.covered);
    if (triaged.changed > 0) {
        triage += tr(", %1 changed since waived").arg(triaged.changed);
    }
    if (const auto& baseline = triage_.baseline()) {
        // The baseline's name is filled in last, so a "%1" inside it is not taken for a
        // placeholder.
        triage = tr("%1 new since %2; ")
                     .arg(triaged.newIssues)
                     .arg(QString::fromStdString(baseline->name)) +
                 triage;
    }
    triageCounts_->setText(triage);
    // Sent once both labels hold their new text, so a receiver can read them.
    emit countsRefreshed();
}

}  // namespace panel
