#include "PanelSession.h"

#include <QMetaObject>
#include <QStatusBar>
#include <QString>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include <KyrIssueFile.h>

#include "Checks.h"
#include "IssuePanel.h"

namespace panel {

using namespace kyr::log::issue;

namespace {

kyr::datetime::DateTime now() {
    kyr::datetime::DateTime time;
    time.vSetNow();
    return time;
}

}  // namespace

PanelSession::PanelSession(PlantModel model, std::size_t sliceCalls)
    : model_(std::move(model)),
      sliceCalls_(std::max<std::size_t>(sliceCalls, 1)),
      storage_(std::make_shared<Storage>()),
      receiver_([this] {
          auto queue = std::make_unique<ReportQueue>(storage_);
          queue_ = queue.get();
          return queue;
      }()),
      window_(std::make_unique<IssuePanel>(*storage_, triage_, [this](const kyr::Guid& guid) {
          const std::string_view action = actionName(guid);
          return action.empty()
                     ? QString::fromStdString(model_.nameOf(guid))
                     : QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size()));
      })) {
    // Called on the reporting thread: it only posts the delivery to this
    // object's thread, the GUI thread.
    queue().setOnPending([this] { postDelivery(); });
    connect(window_.get(), &IssuePanel::checkAgainRequested, this, &PanelSession::runChecks);
}

PanelSession::PanelSession(PlantModel model, std::filesystem::path logFile, std::size_t sliceCalls)
    : PanelSession(std::move(model), sliceCalls) {
    logFile_ = std::move(logFile);
    restoreLog();
}

void PanelSession::restoreLog() {
    const QString file = QString::fromStdString(logFile_.string());
    try {
        // The window's item model hears each restored issue as it is stored.
        const RestoreResult restored =
            kyr::log::issue::restoreIssueLog(logFile_, *storage_, &triage_);
        saveLog_ = true;
        logStatus_ = tr("%1 issues restored from %2, %3 of them waived")
                         .arg(restored.stored)
                         .arg(file)
                         .arg(triage_.count(storage_->getAllIssues(), now()).covered);
    } catch (const IssueLogError& error) {
        if (error.kind() == IssueLogError::Kind::System &&
            error.code() == std::errc::no_such_file_or_directory) {
            // The first session: the log comes when it closes.
            saveLog_ = true;
            logStatus_ = tr("No issue log in %1 yet: it is saved when the panel closes").arg(file);
        } else {
            // Saving over it would lose what it holds (a log of a newer
            // release, say).
            logStatus_ = tr("The issue log cannot be read and is left as it is: %1")
                             .arg(QString::fromUtf8(error.what()));
            qWarning("%s", qPrintable(logStatus_));
        }
    }
    window_->refreshTriage();
    window_->statusBar()->showMessage(logStatus_, 10'000);
}

void PanelSession::saveLog() noexcept {
    try {
        kyr::log::issue::saveIssueLog(logFile_, storage_->getAllIssues(), triage_);
    } catch (const std::exception& failure) {
        // The old log, if any, stays whole: the next session finds it.
        qWarning("The issue log was not saved: %s", failure.what());
    }
}

PanelSession::~PanelSession() {
    // Nothing posts to this object any more; the checks that have not begun
    // never do, the others end; the run the GUI thread holds stops; and the
    // storage gets all that was reported, so that the queue goes empty.
    queue().setOnPending({});
    pool_.clear();
    pool_.waitForDone();
    mainRun_.reset();
    queue().deliver();
    if (saveLog_) {
        saveLog();
    }
}

void PanelSession::postDelivery() {
    // One delivery waits in the event queue at most.
    if (!deliveryPosted_.exchange(true)) {
        QMetaObject::invokeMethod(this, &PanelSession::deliverSlice, Qt::QueuedConnection);
    }
}

void PanelSession::deliverSlice() {
    deliveryPosted_ = false;
    const std::size_t calls = queue().deliver(sliceCalls_);
    if (calls == sliceCalls_) {
        // Calls may be left, and they post nothing: the next slice comes after
        // the events that wait now (painting, the user's input).
        postDelivery();
    }
    emit sliceDelivered(calls);
    finishIfIdle();
}

void PanelSession::runChecks() {
    if (checking_) {
        return;
    }
    checking_ = true;
    window_->setChecking(true);
    // "Check names": the whole check on one worker, inside its own run.
    startCheck(
        [this] {
            const ScopedActionRun run({kCheckNames, {}, false});
            checkNames(model_);
        },
        false);
    // "Check connections": the GUI thread holds the run while the pool checks
    // the model in slices and reports into it; the run stops when the last
    // slice has ended.
    mainRun_.emplace(ActionStartParams{kCheckConnections, {}, false});
    const std::size_t objects = model_.objects().size();
    const auto slices = static_cast<std::size_t>(std::max(pool_.maxThreadCount(), 1));
    for (std::size_t slice = 0; slice < slices; ++slice) {
        const std::size_t begin = objects * slice / slices;
        const std::size_t end = objects * (slice + 1) / slices;
        startCheck([this, begin, end] { checkConnections(model_, begin, end); }, true);
    }
}

void PanelSession::startCheck(std::function<void()> check, bool inMainRun) {
    ++checksRunning_;
    slicesRunning_ += inMainRun ? 1 : 0;
    pool_.start([this, check = std::move(check), inMainRun] {
        try {
            check();
        } catch (const std::exception& failure) {
            // A run guard has stopped the check's run; the panel shows what it
            // reported until then.
            qWarning("A check failed: %s", failure.what());
        }
        QMetaObject::invokeMethod(
            this, [this, inMainRun] { checkEnded(inMainRun); }, Qt::QueuedConnection);
    });
}

void PanelSession::checkEnded(bool inMainRun) {
    --checksRunning_;
    if (inMainRun && --slicesRunning_ == 0) {
        mainRun_.reset();
    }
    finishIfIdle();
}

bool PanelSession::isIdle() const {
    return checksRunning_ == 0 && queue().pendingCalls() == 0;
}

void PanelSession::finishIfIdle() {
    if (checking_ && isIdle()) {
        checking_ = false;
        window_->setChecking(false);
        emit checksFinished();
    }
}

}  // namespace panel
