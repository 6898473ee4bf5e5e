#pragma once

// PanelSession is the host application in miniature: it owns the plant model,
// the storage, the process-wide receiver, the pool that runs the checks and
// the window. The GUI thread is the storage's thread. The checks report from
// the pool into a ReportQueue installed as the process-wide receiver; a report
// made while the queue held nothing deliverable posts one event to the GUI
// thread, which delivers a slice of at most sliceCalls calls and posts the next
// slice itself while calls are left, so that the event loop turns between
// slices however much the checks report.
//
// The members die in reverse order of their declaration: the window first
// (its item model unregisters from the storage), then the pool, the receiver
// and the storage last. The destructor first stops what could still reach
// them: no more posted deliveries, the checks finish, the run that the GUI
// thread holds stops, and what is queued is delivered.
//
// A session given an issue log keeps its issues across sessions: it restores
// the log before any check runs, so that the panel shows the last session's
// issues at once, read flags and triage (waivers, baseline) included, and
// saves the storage's issues and the triage into it when it closes. A missing log (the first
// session) or a bad one is said in the status bar and the panel starts empty; a log that exists but
// cannot be read is left as it is, not saved over.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <KyrIssue.h>

#include "PlantModel.h"

namespace panel {

class IssuePanel;

class PanelSession final : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kSliceCalls = 1000;

    explicit PanelSession(PlantModel model, std::size_t sliceCalls = kSliceCalls);
    /// A session that keeps its issues in the issue log `logFile`.
    PanelSession(PlantModel model, std::filesystem::path logFile,
                 std::size_t sliceCalls = kSliceCalls);
    ~PanelSession() override;

    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    /// Runs both checks (what "Check again" does); does nothing until the
    /// last ones are finished.
    void runChecks();
    /// No check runs and everything they reported has reached the storage.
    bool isIdle() const;

    /// The host changes the model only while the session is idle.
    PlantModel& model() { return model_; }
    kyr::log::issue::Storage& storage() const { return *storage_; }
    /// The waivers and the baseline that the panel shows; after changing them
    /// outside the panel, call IssuePanel::refreshTriage().
    kyr::log::issue::Triage& triage() { return triage_; }
    kyr::log::issue::ReportQueue& queue() const { return *queue_; }
    IssuePanel& window() const { return *window_; }
    /// What became of the issue log when the session opened, as the status
    /// bar said it; empty without a log.
    const QString& logStatus() const { return logStatus_; }

signals:
    /// One delivery slice forwarded `calls` calls to the storage.
    void sliceDelivered(std::size_t calls);
    /// The checks have ended and all they reported is delivered.
    void checksFinished();

private:
    void postDelivery();
    void deliverSlice();
    void startCheck(std::function<void()> check, bool inMainRun);
    void checkEnded(bool inMainRun);
    void finishIfIdle();
    void restoreLog();
    void saveLog() noexcept;

    PlantModel model_;
    std::size_t sliceCalls_;
    std::shared_ptr<kyr::log::issue::Storage> storage_;
    kyr::log::issue::Triage triage_;
    // The process-wide receiver while the session lives, owned by receiver_.
    kyr::log::issue::ReportQueue* queue_ = nullptr;
    kyr::log::issue::ScopedReceiver receiver_;
    QThreadPool pool_;
    std::unique_ptr<IssuePanel> window_;
    // The run of "check connections", which the GUI thread holds while the
    // pool checks the model's slices.
    std::optional<kyr::log::issue::ScopedActionRun> mainRun_;
    std::atomic<bool> deliveryPosted_ = false;
    bool checking_ = false;  // from runChecks until all is delivered
    int checksRunning_ = 0;
    int slicesRunning_ = 0;
    std::filesystem::path logFile_;
    bool saveLog_ = false;  // the log was restored, or there was none yet
    QString logStatus_;
};

}  // namespace panel
