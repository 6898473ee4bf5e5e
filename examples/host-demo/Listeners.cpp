/*
 * Turns issue records into readable text and follows a storage's announcements in two ways. The
 * name helpers look Guids up in the plant model and fall back to "?" or a bare number, so a line
 * can still be printed for an unknown value. The console listener tallies each announcement
 * whether or not it prints it, and callers compare two snapshots of those tallies. The count panel
 * ignores what an announcement carries: it tracks open runs, and when it refreshes it asks the
 * storage for its counts again.
 */
#include "Listeners.h"

#include <cstdint>
#include <cstdio>

#include "Checks.h"

namespace demo {

std::string objectNames(const PlantModel& model, const kyr::log::issue::IssueInstance& issue) {
    std::string names;
    for (const auto& object : issue.associatedObjects) {
        if (!names.empty()) {
            names += ", ";
        }
        // A deleted object keeps its place in the model's index, so an issue that still refers to
        // it shows its name. Only a Guid the model never held gives "?".
        const auto index = model.find(object.objectGuid);
        names += index ? model.objects[*index].name : "?";
    }
    return names;
}

std::string systemName(const PlantModel& model, const kyr::Guid& system) {
    for (const auto& instance : model.systems) {
        if (instance.guid == system) {
            return instance.name;
        }
    }
    return "?";
}

std::string priorityName(kyr::log::issue::Priority priority) {
    switch (priority) {
        case kyr::log::issue::Priority::Low:
            return "Low";
        case kyr::log::issue::Priority::Normal:
            return "Normal";
        case kyr::log::issue::Priority::High:
            return "High";
    }
    // Reached only by a value outside the named ones, since each case returns.
    return std::to_string(static_cast<std::int32_t>(priority));
}

std::string typeName(kyr::log::issue::Category::Type type) {
    using Type = kyr::log::issue::Category::Type;
    switch (type) {
        case Type::Unspecified:
            return "-";
        case Type::Error:
            return "Error";
        case Type::Warning:
            return "Warning";
        case Type::Information:
            return "Information";
    }
    return std::to_string(static_cast<std::int32_t>(type));
}

ConsoleListener::ConsoleListener(const PlantModel& model, bool verbose)
    : model_(model), verbose_(verbose) {}

// The issue must have its category set, because the pointer is dereferenced without a check.
std::string ConsoleListener::describe(const kyr::log::issue::IssueInstance& issue) const {
    return std::string(actionName(issue.category->actionGuid)) + " / " +
           systemName(model_, issue.category->systemInstanceGuid) + ": " + issue.message.text;
}

void ConsoleListener::issueAdded(const std::shared_ptr<kyr::log::issue::IssueInstance>& issue,
                                 bool alreadyStored) {
    // A repeated report counts here as well as in alreadyStored, so the new issues are the
    // difference: 5 added with 3 already stored means 2 new.
    ++counts_.added;
    if (alreadyStored) {
        ++counts_.alreadyStored;
    }
    if (verbose_) {
        std::printf("  %s %s\n",
                    alreadyStored ? "= still there:" : "+ added:      ", describe(*issue).c_str());
    }
}

void ConsoleListener::issuesRemoved(
    const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues) {
    // One announcement can carry many issues, so calls and issues are tallied apart.
    ++counts_.removalAnnouncements;
    counts_.removed += issues.size();
    if (verbose_) {
        std::string line;
        constexpr std::size_t kShown = 3;
        for (std::size_t i = 0; i < issues.size() && i < kShown; ++i) {
            line += (i == 0 ? "" : "; ") + issues[i]->message.text;
        }
        // Five removed issues print three texts and then "; and 2 more".
        if (issues.size() > kShown) {
            line += "; and " + std::to_string(issues.size() - kShown) + " more";
        }
        std::printf("  - removed %zu issue%s: %s\n", issues.size(), issues.size() == 1 ? "" : "s",
                    line.c_str());
    }
}

void ConsoleListener::issuesReadStateUpdated(
    const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& issues, bool isRead) {
    ++counts_.readStateAnnouncements;
    counts_.readStateChanged += issues.size();
    if (verbose_) {
        std::printf("  * marked %s: %zu issue%s\n", isRead ? "read" : "unread", issues.size(),
                    issues.size() == 1 ? "" : "s");
    }
}

IssueCountPanel::IssueCountPanel(const kyr::log::issue::Storage& storage) : storage_(storage) {}

void IssueCountPanel::issueAdded(const std::shared_ptr<kyr::log::issue::IssueInstance>& /*issue*/,
                                 bool /*alreadyStored*/) {
    changedOutsideRun();
}

void IssueCountPanel::issuesRemoved(
    const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& /*issues*/) {
    changedOutsideRun();
}

void IssueCountPanel::issuesReadStateUpdated(
    const std::vector<std::shared_ptr<kyr::log::issue::IssueInstance>>& /*issues*/,
    bool /*isRead*/) {
    changedOutsideRun();
}

void IssueCountPanel::actionStarted(const kyr::log::issue::ActionStartParams& /*params*/) {
    // A count rather than a flag, so that when runs overlap the first stop does not end the
    // waiting for the others.
    ++openRuns_;
}

void IssueCountPanel::actionStopped(const kyr::Guid& /*action*/) {
    // The withdrawal of what the run did not report came just before, while
    // the run was still open.
    if (openRuns_ > 0) {
        // The counter is unsigned: a stop whose start the panel did not see would wrap it to a
        // huge value, and changes outside a run would no longer refresh.
        --openRuns_;
    }
    ++refreshesAtRunEnd_;
    refresh();
}

void IssueCountPanel::changedOutsideRun() {
    // Inside a run the panel waits for its end.
    if (openRuns_ == 0) {
        ++refreshesOutsideRuns_;
        refresh();
    }
}

void IssueCountPanel::refresh() {
    const kyr::log::issue::IssueCounts counts = storage_.countIssues();
    std::string line = std::to_string(counts.total) + (counts.total == 1 ? " issue" : " issues");
    // With three issues the line reads, for example, "3 issues, 2 unread: 1 Error, 2 Warning"; an
    // empty storage gives just "0 issues".
    if (counts.total > 0) {
        line += ", " + std::to_string(counts.unread) + " unread:";
        const char* separator = " ";
        for (const auto& [type, count] : counts.byType) {
            line += separator + std::to_string(count) + " " + typeName(type);
            separator = ", ";
        }
    }
    std::printf("  [issue panel] %s\n", line.c_str());
}

}  // namespace demo
