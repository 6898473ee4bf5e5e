/*
 * Builds the window in the constructor and wires its chain: issues_ follows the storage, filter_
 * narrows and sorts issues_, and view_ shows filter_. The filter widgets act on filter_ alone,
 * while marking rows as read maps them back to issues_ and changes the storage, whose announcement
 * then returns through the item model. The counts come from the storage and not from the filtered
 * rows, so a filter leaves them as they are.
 */
#include "IssuePanel.h"

#include <QComboBox>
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

// The two models are children of the window. The widgets start without a parent and get one when
// they enter the central widget's layout or the status bar, so the raw pointers need no delete.
IssuePanel::IssuePanel(kyr::log::issue::Storage& storage,
                       std::function<QString(const kyr::Guid&)> nameOf, QWidget* parent)
    : QMainWindow(parent),
      storage_(storage),
      issues_(new IssueTableModel(storage, std::move(nameOf), this)),
      filter_(new IssueFilterModel(this)),
      view_(new QTableView),
      checkAgain_(new QPushButton(tr("Check again"))),
      counts_(new QLabel),
      checking_(new QLabel) {
    setWindowTitle(tr("Issues"));
    filter_->setSourceModel(issues_);

    auto* type = new QComboBox;
    type->setObjectName(QStringLiteral("typeFilter"));
    type->addItem(tr("All types"));
    type->addItem(tr("Errors"), static_cast<int>(Category::Type::Error));
    type->addItem(tr("Warnings"), static_cast<int>(Category::Type::Warning));
    type->addItem(tr("Information"), static_cast<int>(Category::Type::Information));
    // Connected after the items are in: the first addItem moves the current index from -1 to 0 and
    // would otherwise already set the filter.
    connect(type, &QComboBox::currentIndexChanged, this, [this, type] {
        // "All types" was added without data, so its QVariant is invalid and becomes std::nullopt.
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
    checkAgain_->setObjectName(QStringLiteral("checkAgain"));
    // Signal to signal: the panel starts no check itself but passes the request to its owner.
    connect(checkAgain_, &QPushButton::clicked, this, &IssuePanel::checkAgainRequested);

    view_->setModel(filter_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
    // Unsorted (arrival order) until the user clicks a column, and back again.
    view_->horizontalHeader()->setSortIndicatorClearable(true);
    view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorts at once by the header's current indicator, so section -1 has to be set before
    // this call.
    view_->setSortingEnabled(true);
    view_->horizontalHeader()->setStretchLastSection(true);
    // Widths can be set only after setModel, which gives the header its columns. The last column,
    // CheckColumn, gets none because it stretches.
    view_->setColumnWidth(IssueTableModel::TypeColumn, 110);
    view_->setColumnWidth(IssueTableModel::MessageColumn, 330);
    view_->setColumnWidth(IssueTableModel::ObjectsColumn, 130);
    view_->setColumnWidth(IssueTableModel::SystemColumn, 70);

    auto* filters = new QHBoxLayout;
    filters->addWidget(type);
    filters->addWidget(text, 1);
    filters->addWidget(markRead);
    filters->addWidget(checkAgain_);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(filters);
    layout->addWidget(view_);
    setCentralWidget(central);

    counts_->setObjectName(QStringLiteral("counts"));
    statusBar()->addWidget(counts_, 1);
    statusBar()->addPermanentWidget(checking_);
    connect(issues_, &IssueTableModel::countsChanged, this, &IssuePanel::refreshCounts);
    // countsChanged reports later changes only; this call shows what the storage holds already.
    refreshCounts();
}

IssuePanel::~IssuePanel() = default;

void IssuePanel::setChecking(bool checking) {
    checkAgain_->setEnabled(!checking);
    checking_->setText(checking ? tr("Checking…") : QString());
}

// The selection is in filter_'s row numbers, while issueAt takes those of issues_. If the filter
// hides source rows 0 and 1, the first row in the view maps to source row 2. The list holds the
// issues themselves, so it stays valid whatever happens to the rows during the storage call.
void IssuePanel::markSelectionRead() {
    std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>> selected;
    for (const QModelIndex& row : view_->selectionModel()->selectedRows()) {
        selected.push_back(issues_->issueAt(filter_->mapToSource(row).row()));
    }
    if (!selected.empty()) {
        storage_.updateIssuesReadState(selected, true);
    }
}

void IssuePanel::refreshCounts() {
    const kyr::log::issue::IssueCounts counts = storage_.countIssues();
    const auto ofType = [&counts](Category::Type type) {
        // A type without an entry in byType counts as 0.
        const auto found = counts.byType.find(type);
        return found == counts.byType.end() ? 0 : static_cast<int>(found->second);
    };
    counts_->setText(tr("%1 issues: %2 errors, %3 warnings, %4 information; %5 unread")
                         .arg(counts.total)
                         .arg(ofType(Category::Type::Error))
                         .arg(ofType(Category::Type::Warning))
                         .arg(ofType(Category::Type::Information))
                         .arg(counts.unread));
    // Emitted after setText, so that a receiver finds the new text in the label.
    emit countsRefreshed();
}

}  // namespace panel
