// The routing fuzz target: the layer above the storage. Its input is read as a
// sequence of host calls: the nine reporting functions, the classification
// hooks installed and taken away, the process-wide receiver installed,
// replaced and uninstalled (a fan-out Broadcaster with the library's storage
// registered through a kyr::ScopedListenerRegistration, or nothing), scoped
// runs and batches on the process-wide receiver, opened and closed in any
// order, lambda visits, and Guid texts. Beside each call the target works out
// by hand what it must do: which hook answers, what the classified issue is,
// whether a receiver takes the call or the fallback reports it, and hands that
// to the storage written the plain way (Support/LiteralStorage.h). After
// every step the two must agree: the reports (kind, message, function), the
// announcements to a listener on each storage, what the visits saw, and the
// stored issues by value (all but their time stamps, which the reporting
// function sets to now). Guid texts are checked against a reader of the text
// form written here, and must read back what toString writes.
//
// The first byte picks the hooks' answers; every following step is an
// operation byte and its arguments from small alphabets. A byte past the end
// reads as zero. Built with -fsanitize=fuzzer this is the fuzzer; linked with
// StorageFuzzReplay.cpp it replays its corpus as an ordinary test.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/Broadcaster.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Application/Log/Issue/Broadcaster/IssueFunctions.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/ScopedOperations.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Core/Utilities/Template/ScopedListenerRegistration.h"
#include "FuzzInput.h"
#include "Platform/KyrAssert/Assert.h"
#include "Support/FuzzFailure.h"
#include "Support/IssueBuilders.h"
#include "Support/LiteralStorage.h"

namespace {

using namespace kyr::log::issue;
using kyr::test::guid;
using kyr::test::LiteralStorage;
using kyr::test::object;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;

// --- the hooks' answers ------------------------------------------------------

/// What the hooks answer, by the Data1 of the Guid asked about: message Guids
/// 1 to 3, category Guids 1 to 7.
struct Answers {
    // Slot 0 of these arrays is for a Guid without an answer: the constructor of Run fills only
    // slots from 1 up, so slot 0 keeps its default, which hides nothing and changes nothing.
    bool hidden[4] = {};
    std::optional<std::int32_t> priority[4];
    std::optional<std::uint32_t> categoryGuid[4];
    std::optional<std::int32_t> type[8];

    // Maps a Guid to a slot of an array of `size` entries. A Data1 outside the array falls back to
    // slot 0, so it reads as unanswered instead of past the end: with size 4, a Data1 of 3 gives
    // slot 3, and 4 gives slot 0.
    static std::size_t at(const kyr::Guid& g, std::size_t size) {
        return g.Data1 < size ? g.Data1 : 0;
    }
};

// Looks its answers up in the Run's table, the one reportPlainly reads too, so that both sides
// classify from the same answers. It keeps only a reference, so it must be uninstalled before that
// table goes.
class InstanceHook final : public IssueInstanceClassificationInterface {
public:
    explicit InstanceHook(const Answers& answers) : answers_(answers) {}
    std::optional<Priority> getPriorityImpl(const kyr::Guid& messageGuid) const override {
        // An empty slot must reach the library as nullopt and not as some default priority,
        // because reportPlainly then leaves the issue its own priority.
        const auto& p = answers_.priority[Answers::at(messageGuid, 4)];
        return p ? std::optional<Priority>(static_cast<Priority>(*p)) : std::nullopt;
    }
    bool boShouldBeAddedImpl(const kyr::Guid& messageGuid) const override {
        // The table holds what is hidden, so the answer is its opposite; a Guid that falls to slot
        // 0 is let through.
        return !answers_.hidden[Answers::at(messageGuid, 4)];
    }
    // Takes a message Guid and answers with a category Guid, whatever the name suggests:
    // reportPlainly expects the answer in the category of the classified issue.
    std::optional<kyr::Guid> getMessageGuidImpl(const kyr::Guid& messageGuid) const override {
        const auto& c = answers_.categoryGuid[Answers::at(messageGuid, 4)];
        return c ? std::optional<kyr::Guid>(guid(*c)) : std::nullopt;
    }

private:
    const Answers& answers_;
};

// Answers by category Guid, from the same table and under the same lifetime rule as InstanceHook.
// reportPlainly expects it to be asked about the Guid that the instance hook put in place, not the
// one the caller gave.
class TypeHook final : public IssueTypeClassificationInterface {
public:
    explicit TypeHook(const Answers& answers) : answers_(answers) {}
    std::optional<Category::Type> getTypeImpl(const kyr::Guid& categoryGuid) const override {
        const auto& t = answers_.type[Answers::at(categoryGuid, 8)];
        return t ? std::optional<Category::Type>(static_cast<Category::Type>(*t)) : std::nullopt;
    }

private:
    const Answers& answers_;
};

// --- what each side was seen to do ----------------------------------------------

/// Announcements, as kind, flag and the values of the issues.
class Recorder final : public StorageListenerInterface {
public:
    // The log must outlive the recorder, which writes straight into it. The library's storage and
    // the plain one have a recorder and a log each, so that announcements become lines that can be
    // compared in order.
    explicit Recorder(std::vector<std::string>& log) : log_(log) {}
    void issueAdded(const IssuePtr& issue, bool alreadyStored) override {
        log_.push_back("issueAdded " + text(*issue) + (alreadyStored ? " again" : ""));
    }
    void issuesRemoved(const Issues& issues) override {
        log_.push_back("issuesRemoved" + text(issues));
    }
    void issuesReadStateUpdated(const Issues& issues, bool isRead) override {
        log_.push_back("issuesReadStateUpdated" + text(issues) + (isRead ? " read" : " unread"));
    }
    void actionStarted(const ActionStartParams& params) override {
        // Only the action's Guid goes into the line; the other start parameters take no part in
        // the comparison.
        log_.push_back("actionStarted a" + std::to_string(params.actionGuid.Data1));
    }
    void actionStopped(const kyr::Guid& action) override {
        log_.push_back("actionStopped a" + std::to_string(action.Data1));
    }

    /// Everything the issue equality compares, and the type, flags and read
    /// flag; not the time stamp.
    static std::string text(const IssueInstance& issue) {
        std::ostringstream out;
        // The category must be set, since it is read unchecked. That is why step tests for one
        // before it writes an issue into the notes.
        const Category& c = *issue.category;
        // Guids are written by their Data1 alone. An issue built from zero bytes reads [t11 a0 s21
        // x0 c1 type 0 o "text" m1 p-1]; its objects, if it had some, would follow the o, each
        // with a comma.
        out << "[t" << c.systemTypeGuid.Data1 << " a" << c.actionGuid.Data1 << " s"
            << c.systemInstanceGuid.Data1 << " x" << c.auxiliaryGuid.Data1 << " c"
            << c.categoryGuid.Data1 << " type " << static_cast<std::int32_t>(c.type) << " o";
        for (const ObjectIdentifier& o : issue.associatedObjects) {
            out << o.objectGuid.Data1 << ",";
        }
        out << " \"" << issue.message.text << "\" m" << issue.message.messageGuid.Data1 << " p"
            << static_cast<std::int32_t>(issue.message.priority)
            << (issue.message.extraFlag ? " x" : "") << (issue.isRead ? " read" : "") << "]";
        return out.str();
    }
    // An empty list gives an empty text. The order of the issues is kept, so the same issues in
    // another order count as a difference.
    static std::string text(const Issues& issues) {
        std::string result;
        for (const IssuePtr& issue : issues) {
            // Appended in two steps: GCC 12 at -O3 warns, wrongly, of an
            // overlapping copy in " " + text(...) (-Wrestrict).
            result += ' ';
            result += text(*issue);
        }
        return result;
    }

private:
    std::vector<std::string>& log_;
};

/// For its lifetime, notes every report into the log it is pointed at.
class Reports {
public:
    // Turns reporting on and puts its own handler in, keeping what was there for the destructor to
    // put back. The handler captures this object's address, so a copy would not receive the
    // reports; copying is therefore ruled out below.
    Reports()
        : previousEnabled_(kyr::assert::Assert::setEnabled(true)),
          previousHandler_(
              kyr::assert::Assert::setHandler([this](const kyr::assert::AssertInfo& info) {
                  // With no log set the report is dropped, as happens between steps and while a
                  // Run is torn down.
                  if (log_ != nullptr) {
                      log_->push_back(report(info.kind, info.description, info.functionName));
                  }
              })) {}
    ~Reports() {
        kyr::assert::Assert::setHandler(std::move(previousHandler_));
        kyr::assert::Assert::setEnabled(previousEnabled_);
    }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // Decides which side a report counts for: step points it at the library's log before the
    // library's call, and at the plain log before most of the plain ones. The log is not owned and
    // must stay alive until another, or null, is set.
    void to(std::vector<std::string>* log) { log_ = log; }
    // The handler and the plain side's hand-made reports both get their lines here, so that equal
    // kind, text and function give equal lines.
    static std::string report(std::int32_t kind, std::string_view what, std::string_view function) {
        return "report " + std::to_string(kind) + " \"" + std::string(what) + "\" in " +
               std::string(function);
    }

private:
    bool previousEnabled_;
    kyr::assert::Assert::Handler previousHandler_;
    std::vector<std::string>* log_ = nullptr;
};

// --- a reader of the Guid text form, written the plain way -----------------------

std::optional<kyr::Guid> readGuid(std::string_view text) {
    // Braces are accepted only as a pair. A text of 38 characters that lacks one of them keeps its
    // length and is refused by the next test, as is one of 37.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) {
        return std::nullopt;
    }
    // Filled in the order in which the digits are written. The 36 characters less 4 hyphens leave
    // 32 digits, so digits / 2 runs from 0 to 15 and stays inside the array.
    std::uint8_t bytes[16] = {};
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The hyphens part groups of 8, 4, 4, 4 and 12 digits. A hyphen anywhere else is no hex
        // digit and is refused further down.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return std::nullopt;
            }
            continue;
        }
        // Both cases in one string, so that the position modulo 16 is the digit's value: 'a' is
        // found at 10 and 'A' at 26, and both give 10. The terminating zero is not part of the
        // view, so a zero character is refused too.
        const std::string_view hex = "0123456789abcdef0123456789ABCDEF";
        const std::size_t at = hex.find(c);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        // The first digit of a pair is moved up by 16 when the second arrives: "1f" gives 1, then
        // 1 * 16 + 15 = 31.
        bytes[digits / 2] = static_cast<std::uint8_t>(bytes[digits / 2] * 16 + at % 16);
        ++digits;
    }
    kyr::Guid g{};
    // The first three fields are read as numbers, highest byte first, whatever the machine's byte
    // order: the digits 00000102 give a Data1 of 258. Data4 takes its eight bytes as they are
    // written.
    g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
              static_cast<std::uint32_t>(bytes[1]) << 16 |
              static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        g.Data4[i] = bytes[8 + i];
    }
    return g;
}

// --- a run ------------------------------------------------------------------------

/// The fallback's function names, as its reports give them.
std::string fallback(const char* operation) {
    // The operation is the name of the fallback's own function, which may differ from the
    // reporting function called: removal by action and object is reported under
    // removeIssuesFromObject.
    return std::string("kyr::log::issue::`anonymous-namespace'::DummyIssueBroadcaster::") +
           operation;
}

// Drives one input through both sides. The library's storage is reached through the process-wide
// receiver, the plain one through deliver, and a few flags model what is installed. Since the
// receiver, the hooks and the report handler belong to the whole process, two Runs must not be
// alive at once.
class Run {
public:
    Run(const std::uint8_t* data, std::size_t size) : input_(data, size) {
        // One byte settles the answers for the messages, so some of its bits serve twice. A setup
        // of 40 has bits 3 and 5 set: bit 3 hides message 3 and gives message 1 the priority -1,
        // bit 5 gives message 3 the priority 1 and message 1 the category Guid 5.
        const std::uint8_t setup = input_.byte();
        for (std::uint32_t m = 1; m < 4; ++m) {
            // Only message 3 can be hidden, by bit 3; messages 1 and 2 get through under every
            // setup.
            answers_.hidden[m] = (setup >> m & 1) != 0 && m == 3;
            if ((setup >> (m + 2) & 1) != 0) {
                answers_.priority[m] = static_cast<std::int32_t>(m) - 2;
            }
            if ((setup >> (m + 4) & 1) != 0) {
                answers_.categoryGuid[m] = 4 + m;
            }
        }
        // The types do not depend on the input: category Guids 1 and 5 get type 1, Guids 3 and 7
        // get type 3, and even ones get no answer, so their issues keep the type they came with.
        for (std::uint32_t c = 1; c < 8; c += 2) {
            answers_.type[c] = static_cast<std::int32_t>(c % 4);
        }
        // A new fan-out takes its first listener.
        (void)library_->registerListener(libraryRecorder_);
        literal_.registerListener(literalRecorder_);
        // Nothing of another run is installed: each input starts from the
        // fallback and no hooks.
        BroadcasterInstance::set(nullptr);
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(nullptr);
        IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(nullptr);
    }
    ~Run() {
        // Guards first: they close on the receiver still installed.
        reports_.to(nullptr);
        runs_.clear();
        batches_.clear();
        registration_.reset();
        BroadcasterInstance::set(nullptr);
        // The hooks refer to answers_, so they have to be taken away here in the body, before the
        // members are destroyed.
        IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(nullptr);
        IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(nullptr);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    /// The steps, then whether the two sides agreed; prints the difference.
    bool run() {
        // Every step takes at least its operation byte, so the loop ends; an empty input makes no
        // step and counts as agreement. It stops at the first difference, because after that the
        // two sides no longer start a step from the same state.
        while (!input_.done() && difference_.empty()) {
            step();
        }
        if (!difference_.empty()) {
            std::fprintf(stderr, "Steps:\n%sDifference: %s\n", steps_.c_str(), difference_.c_str());
        }
        return difference_.empty();
    }

private:
    // --- reading the input -------------------------------------------------------

    Category category() {
        // A single byte gives the whole category, with fields that share bits. A byte of 42 gives
        // system type 11, action 0, system instance 23, category Guid 2 and type 2.
        const std::uint8_t c = input_.byte();
        return Category(guid(11 + (c & 1)), guid((c >> 1) % 3), guid(21 + (c >> 3) % 3), guid(0),
                        guid(1 + (c >> 5) % 7), static_cast<Category::Type>((c >> 4) & 3));
    }
    std::vector<ObjectIdentifier> objects() {
        // None, one or two objects, with Guids 31 to 34; the same object may come twice.
        std::vector<ObjectIdentifier> result(input_.below(3));
        for (ObjectIdentifier& entry : result) {
            entry = object(31 + input_.below(4));
        }
        return result;
    }
    IssueInstance issue() {
        IssueInstance value;
        // One byte sets the category's presence and the message. 111 leaves the category out (111
        // % 16 is 15) and gives "text", message 1, priority 0, and both flags set. Priorities run
        // from -1 to 2.
        const std::uint8_t how = input_.byte();
        // The category stays null for one value in sixteen, which leads to the missing-category
        // report. No category byte is read then, so the next byte goes to the objects.
        if (how % 16 != 15) {
            value.category = makeSharedCategory(category());
        }
        value.associatedObjects = objects();
        value.message.text = (how & 16) != 0 ? "other" : "text";
        value.message.messageGuid = guid(1 + (how >> 5) % 3);
        value.message.priority = static_cast<Priority>(static_cast<std::int32_t>(how >> 6) - 1);
        value.message.extraFlag = (how & 32) != 0;
        value.isRead = (how & 64) != 0;
        return value;
    }
    ActionStartParams parameters() {
        // The actions are 0 to 2, the same ones category() hands out, so a run can concern issues
        // that are already stored.
        const std::uint8_t p = input_.byte();
        return ActionStartParams{guid(p % 3), {}, (p & 4) != 0};
    }

    // --- the plain way ---------------------------------------------------------

    /// Where the plain side's calls go: the literal storage, nowhere (a fan-out
    /// with nobody registered), or the fallback, which reports issue
    /// operations as `operation`.
    template <class Call>
    void deliver(const char* operation, Call&& call) {
        // Goes by what is installed at the moment of the call. A guard opened under one receiver
        // is therefore expected to close on whatever is installed by then, the fallback included.
        if (!installed_) {
            literalLog_.push_back(
                Reports::report(0, "Issue broadcaster instance not set.", fallback(operation)));
        } else if (registered_) {
            call(literal_);
        }
    }
    void deliverMarker(void (LiteralStorage::*marker)()) {
        // Unlike the operations that go through deliver, a batch marker is expected to leave no
        // report when nothing is installed.
        if (installed_ && registered_) {
            (literal_.*marker)();
        }
    }

    /// What addIssue does: asks the hooks and hands the classified copy on.
    void reportPlainly(const IssueInstance& issue) {
        const std::size_t m = Answers::at(issue.message.messageGuid, 4);
        // Asked before the category is looked at: a hidden message without a category is dropped
        // silently, with no report of the missing category.
        if (instanceHook_ && answers_.hidden[m]) {
            return;
        }
        if (!issue.category) {
            // This report comes from addIssue itself and not from the fallback, so it is expected
            // whether or not a receiver is installed, and nothing is delivered after it.
            literalLog_.push_back(Reports::report(0, "Issue category object must always be set.",
                                                  "kyr::log::issue::addIssue"));
            return;
        }
        IssueInstance classified = issue;
        const Category& c = *issue.category;
        kyr::Guid categoryGuid = c.categoryGuid;
        Category::Type type = c.type;
        // The Guid must be settled before the type, which is looked up by the new Guid. With both
        // hooks on and setup bit 5 set, an issue with message 1 and category Guid 2 becomes
        // category Guid 5 and so takes type 1; Guid 2 itself would have had no answer.
        if (instanceHook_ && answers_.categoryGuid[m]) {
            categoryGuid = guid(*answers_.categoryGuid[m]);
        }
        if (typeHook_ && answers_.type[Answers::at(categoryGuid, 8)]) {
            type = static_cast<Category::Type>(*answers_.type[Answers::at(categoryGuid, 8)]);
        }
        // A new category is made because the copied issue still shares the caller's category
        // object, which must stay as it was.
        classified.category =
            makeSharedCategory(Category(c.systemTypeGuid, c.actionGuid, c.systemInstanceGuid,
                                        c.auxiliaryGuid, categoryGuid, type));
        if (instanceHook_ && answers_.priority[m]) {
            classified.message.priority = static_cast<Priority>(*answers_.priority[m]);
        }
        // A reported issue is expected to arrive unread, even when the caller's copy had the flag
        // set.
        classified.isRead = false;
        deliver("addIssue", [&](LiteralStorage& s) { s.addIssue(classified); });
    }

    // --- a step ------------------------------------------------------------------

    void note(const std::string& what) { steps_ += "  " + what + "\n"; }

    void step() {
        // The low four bits pick the operation, and operations 6 to 9 take options from the bits
        // above. A byte of 57 is operation 9 with bits 4 and 5 set, which turns both hooks on.
        const std::uint8_t op = input_.byte();
        // The library goes first in the reporting steps, so reports count as its own until the log
        // is switched for the plain side.
        reports_.to(&libraryLog_);
        switch (op % 16) {
            case 0:
            case 1:
            case 2: {
                // Built once, before either side is called, so that both get the same issue and
                // the input is read only once.
                const IssueInstance value = issue();
                note("addIssue " +
                     (value.category ? Recorder::text(value) : std::string("without category")));
                addIssue(value);
                reports_.to(&literalLog_);
                reportPlainly(value);
                break;
            }
            case 3: {
                // All arguments are read whichever function is picked, so the choice does not
                // shift the bytes of the steps that follow. A byte of 129 picks case 5, with
                // action 0, system instance 23 and object 31.
                const std::uint8_t a = input_.byte();
                const kyr::Guid action = guid(a % 3);
                const kyr::Guid instance = guid(21 + (a >> 2) % 3);
                const ObjectIdentifier struck = object(31 + (a >> 4) % 4);
                const Category given = category();
                const std::vector<ObjectIdentifier> named = objects();
                const IssueInstance value = issue();
                note("withdrawal " + std::to_string(a % 8));
                // Each reporting function, and the call the plain way makes.
                const auto both = [&](auto&& library, const char* operation, auto&& plain) {
                    // The switch of logs has to fall between the two calls; otherwise a report
                    // from one side would be entered for the other.
                    library();
                    reports_.to(&literalLog_);
                    deliver(operation, plain);
                };
                // The top two bits and the lowest one make a number from 0 to 7, so the default
                // stands for 7 alone.
                switch ((a >> 6) * 2 + (a & 1)) {
                    case 0:
                        both([&] { removeIssuesFromActionAndSystem(action, instance); },
                             "removeIssuesFromActionAndSystem",
                             [&](LiteralStorage& s) {
                                 s.removeIssuesFromActionAndSystem(action, instance);
                             });
                        break;
                    case 1:
                        both(
                            [&] { removeIssuesFromSystemInstance(instance); },
                            "removeIssuesFromSystemInstance",
                            [&](LiteralStorage& s) { s.removeIssuesFromSystemInstance(instance); });
                        break;
                    case 2:
                        both([&] { removeIssuesFromObject(struck); }, "removeIssuesFromObject",
                             [&](LiteralStorage& s) {
                                 s.removeIssuesFromObject(struck, std::nullopt);
                             });
                        break;
                    case 3:
                        // The operation named here is removeIssuesFromObject, as in case 2: the
                        // two removals are expected to meet in one receiver function, which takes
                        // the action as an optional argument.
                        both([&] { removeIssuesFromActionAndObject(action, struck); },
                             "removeIssuesFromObject",
                             [&](LiteralStorage& s) { s.removeIssuesFromObject(struck, action); });
                        break;
                    case 4:
                        both([&] { removeIssuesFromCategory(given); }, "removeIssuesFromCategory",
                             [&](LiteralStorage& s) { s.removeIssuesFromCategory(given); });
                        break;
                    case 5:
                        both([&] { removeIssue(given, named); }, "removeIssue",
                             [&](LiteralStorage& s) { s.removeIssue(given, named); });
                        break;
                    case 6:
                        // The issue may lack a category here, since issue() leaves it out at
                        // times; both sides are handed the same one.
                        both([&] { removeIssueInstances({value}); }, "removeIssueInstances",
                             [&](LiteralStorage& s) { s.removeIssueInstances({value}); });
                        break;
                    default:
                        both([] { removeAllIssues(); }, "removeAllIssues",
                             [](LiteralStorage& s) { s.removeAllIssues(); });
                        break;
                }
                break;
            }
            case 4:
            case 5: {
                const ActionStartParams params = parameters();
                note("open a ScopedActionRun of a" + std::to_string(params.actionGuid.Data1));
                // Constructing the guard is what makes the library's start call, so it has to
                // happen while reports still go to the library's log.
                runs_.push_back(std::make_unique<ScopedActionRun>(params));
                reports_.to(&literalLog_);
                deliver("actionStart", [&](LiteralStorage& s) { s.actionStart(params); });
                // Kept in step with runs_: entry i is the action of the guard at i, which the
                // plain side needs once that guard is gone.
                runActions_.push_back(params.actionGuid);
                break;
            }
            case 6:
            case 7: {
                // With no run open there is nothing to close, and below() would divide by zero.
                if (runs_.empty()) {
                    break;
                }
                // Any open run, not only the innermost: a stop out of order is
                // refused and reported.
                const std::size_t at = input_.below(static_cast<std::uint32_t>(runs_.size()));
                const bool explicitly = (op & 16) != 0;
                note(std::string("close run ") + std::to_string(at) +
                     (explicitly ? " by stop()" : ""));
                // The guard is destroyed right after this, yet the plain side makes one actionStop
                // call only: a guard that was stopped by hand must not stop a second time.
                if (explicitly) {
                    runs_[at]->stop();
                }
                // Destroys the chosen guard, which closes its run unless stop() did so already.
                // The later entries move down as pointers, so their guards are not closed by it.
                runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(at));
                reports_.to(&literalLog_);
                const kyr::Guid action = runActions_[at];
                runActions_.erase(runActions_.begin() + static_cast<std::ptrdiff_t>(at));
                deliver("actionStop", [&](LiteralStorage& s) { s.actionStop(action); });
                break;
            }
            case 8: {
                // Bit 4 asks for a new batch even when some are open, so batches can nest; without
                // it the latest is closed, or a first one is opened if there is none.
                if ((op & 16) != 0 || batches_.empty()) {
                    note("open a ScopedRemovalBatch");
                    batches_.push_back(std::make_unique<ScopedRemovalBatch>());
                    reports_.to(&literalLog_);
                    deliverMarker(&LiteralStorage::removeSeveralIssuesStart);
                } else {
                    note("close the latest ScopedRemovalBatch");
                    batches_.pop_back();
                    reports_.to(&literalLog_);
                    deliverMarker(&LiteralStorage::removeSeveralIssuesStop);
                }
                break;
            }
            case 9: {
                const bool instance = (op & 16) != 0;
                const bool type = (op & 32) != 0;
                note(std::string("hooks: instance ") + (instance ? "on" : "off") + ", type " +
                     (type ? "on" : "off"));
                // Replaces the hook installed before or, with null, takes it away. The answers
                // stay those of the setup byte, so the two flags set below are all that the plain
                // side has to follow.
                IssueInstanceClassificationInterface::issueInstanceClassificationInterfaceSet(
                    instance ? std::make_unique<InstanceHook>(answers_) : nullptr);
                IssueTypeClassificationInterface::issueTypeClassificationInterfaceSet(
                    type ? std::make_unique<TypeHook>(answers_) : nullptr);
                instanceHook_ = instance;
                typeHook_ = type;
                break;
            }
            case 10: {
                const std::uint32_t how = input_.below(3);
                // The registration with a fan-out goes before the fan-out does.
                registration_.reset();
                if (how == 0) {
                    note("uninstall the receiver");
                    BroadcasterInstance::set(nullptr);
                    installed_ = false;
                } else {
                    note(how == 1 ? "install a new fan-out with the storage"
                                  : "install a new fan-out without the storage");
                    auto fanOut = std::make_unique<Broadcaster>();
                    if (how == 1) {
                        // The registration refers to the Broadcaster object itself, which stays
                        // where it is when its unique_ptr is moved into set() below. It gets a
                        // weak_ptr, as library_ is what keeps the storage alive.
                        registration_ = kyr::ScopedListenerRegistration<ListenerInterface>(
                            *fanOut, std::weak_ptr<ListenerInterface>(library_));
                    }
                    BroadcasterInstance::set(std::move(fanOut));
                    installed_ = true;
                }
                // Set for all three choices, so that an uninstall or a fan-out without the storage
                // clears it too. The stored issues stay on both sides and are met again after a
                // later install.
                registered_ = how == 1;
                break;
            }
            case 11: {
                const kyr::Guid action = guid(input_.below(3));
                note("visit the issues of a" + std::to_string(action.Data1));
                // Visits go straight to the two storages, not through the receiver, so they must
                // find the same issues even while nothing is installed.
                library_->vForEachIssuesWithAction(action, [this](const IssueInstance& issue) {
                    libraryLog_.push_back("visited " + Recorder::text(issue));
                });
                // The plain storage is handed a std::function while the library gets the bare
                // lambda, so the library's way of taking a lambda is held against the plain call.
                std::function<void(const IssueInstance&)> plain =
                    [this](const IssueInstance& issue) {
                        literalLog_.push_back("visited " + Recorder::text(issue));
                    };
                literal_.vForEachIssuesWithAction(action, plain);
                break;
            }
            case 12: {
                const kyr::Guid instance = guid(21 + input_.below(3));
                note("visit the issues of s" + std::to_string(instance.Data1));
                library_->vForEachIssuesWithSystemInstance(
                    instance, [this](const IssueInstance& issue) {
                        libraryLog_.push_back("visited " + Recorder::text(issue));
                    });
                std::function<void(const IssueInstance&)> plain =
                    [this](const IssueInstance& issue) {
                        literalLog_.push_back("visited " + Recorder::text(issue));
                    };
                literal_.vForEachIssuesWithSystemInstance(instance, plain);
                break;
            }
            default:
                guidText();
                break;
        }
        reports_.to(nullptr);
        compare();
    }

    /// A text of 36 or 38 characters, mostly a Guid's, with a few bytes
    /// changed: parseGuid must read exactly what the plain reader reads, and
    /// toString must write back what it read.
    void guidText() {
        // Three of the sixteen bytes vary: the highest and the lowest of Data1, and the last of
        // Data4. The rest stay zero.
        kyr::Guid made{};
        made.Data1 = static_cast<std::uint32_t>(input_.byte()) << 24 | input_.byte();
        made.Data4[7] = input_.byte();
        std::string text = kyr::toString(made);
        // The bits of this byte choose the changes: bit 0 drops the braces, bit 1 makes the
        // letters small, bits 2 and 3 say how many characters are overwritten, and bit 6 cuts off
        // the last one.
        const std::uint8_t form = input_.byte();
        if ((form & 1) != 0) {
            text = text.substr(1, 36);
        }
        if ((form & 2) != 0) {
            for (char& c : text) {
                c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
            }
        }
        // From none to three characters, with any byte value, and possibly the same place twice. A
        // form of 13 drops the braces and overwrites three characters.
        for (std::uint32_t n = (form >> 2) % 4; n > 0; --n) {
            const std::size_t at = input_.below(static_cast<std::uint32_t>(text.size()));
            text[at] = static_cast<char>(input_.byte());
        }
        // Leaves 35 or 37 characters, a length that the plain reader refuses, so parseGuid must
        // refuse it as well.
        if ((form & 64) != 0) {
            text.pop_back();
        }
        note("parseGuid \"" + text + "\"");
        const std::optional<kyr::Guid> parsed = kyr::parseGuid(text);
        const std::optional<kyr::Guid> expected = readGuid(text);
        // A refusal counts as a result too: both must refuse the same texts. What toString writes
        // is then read back and compared as a Guid, not as text, since the text read may have had
        // small letters or no braces.
        if (parsed != expected) {
            differ("parseGuid read \"" + text + "\" otherwise than the plain reader");
        } else if (parsed && readGuid(kyr::toString(*parsed)) != parsed) {
            differ("toString did not write back what parseGuid read of \"" + text + "\"");
        }
    }

    void differ(const std::string& what) {
        // Keeps the first difference of a step, as a later one may only follow from it.
        if (difference_.empty()) {
            difference_ = what;
        }
    }

    void compare() {
        // The lines must match in order as well as in content, so a report that comes before an
        // announcement on one side and after it on the other is a difference.
        if (libraryLog_ != literalLog_) {
            std::string both = "the library was seen to do:\n";
            for (const std::string& line : libraryLog_) {
                both += "    " + line + "\n";
            }
            both += "  the plain way:\n";
            for (const std::string& line : literalLog_) {
                both += "    " + line + "\n";
            }
            differ(both);
        }
        libraryLog_.clear();
        literalLog_.clear();
        const StorageInterface& libraryRead = *library_;
        const StorageInterface& literalRead = literal_;
        // Compared after every step, so a storage that went wrong without announcing it is caught
        // at the step that did it. The order of the stored issues counts.
        const std::string stored = Recorder::text(libraryRead.getAllIssues());
        if (stored != Recorder::text(literalRead.getAllIssues())) {
            differ("stored:" + stored +
                   "\n  against:" + Recorder::text(literalRead.getAllIssues()));
        }
    }

    kyr::test::FuzzInput input_;
    Answers answers_;
    bool instanceHook_ = false;
    bool typeHook_ = false;
    // What the plain side believes of the process-wide receiver: whether one is installed, and
    // whether the library's storage is registered with it. Both must change together with the real
    // calls in step, or deliver would expect the wrong outcome.
    bool installed_ = false;
    bool registered_ = false;
    Reports reports_;
    std::vector<std::string> libraryLog_;
    std::vector<std::string> literalLog_;
    // Lives as long as the Run, through every change of receiver, so issues stored under one
    // fan-out are still there under the next.
    std::shared_ptr<Storage> library_ = std::make_shared<Storage>();
    LiteralStorage literal_;
    // The recorders keep references to the logs, which are therefore declared before them: they
    // are built first and destroyed last.
    std::shared_ptr<Recorder> libraryRecorder_ = std::make_shared<Recorder>(libraryLog_);
    std::shared_ptr<Recorder> literalRecorder_ = std::make_shared<Recorder>(literalLog_);
    kyr::ScopedListenerRegistration<ListenerInterface> registration_;
    std::vector<std::unique_ptr<ScopedActionRun>> runs_;
    std::vector<kyr::Guid> runActions_;
    std::vector<std::unique_ptr<ScopedRemovalBatch>> batches_;
    std::string steps_;
    std::string difference_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The result is carried out of the block, so that the Run is gone before a failure aborts: its
    // guards are closed, the hooks and the receiver are taken away, and the earlier report handler
    // is back.
    bool agreed = false;
    {
        Run run(data, size);
        agreed = run.run();
    }
    if (!agreed) {
        kyr::test::abortWithInput(data, size);
    }
    return 0;
}
