#pragma once

// What the differential test and the storage fuzz target share when they run
// the library's storage beside the literal one: the derived storages that
// hide part of their read side, the outcome of a call, the pairing of the two
// storages' records, the comparison of two lists of announced or stored
// issues, their descriptions for a failure's message, and the generator of a
// background of many issues. It needs nothing of GoogleTest.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"
#include "Application/Log/Issue/Model/Category.h"
#include "Application/Log/Issue/Model/IssueInstance.h"
#include "Application/Log/Issue/Model/ObjectIdentifier.h"
#include "Application/Log/Issue/Model/Priority.h"
#include "Application/Log/Issue/Storage/ActionStartParams.h"
#include "Application/Log/Issue/Storage/IssueCollectCriteria.h"
#include "Application/Log/Issue/Storage/Storage.h"
#include "Application/Log/Issue/Storage/StorageInterface.h"
#include "Application/Log/Issue/Storage/StorageListenerInterface.h"
#include "Core/Utilities/Guid/Guid.h"
#include "Platform/KyrAssert/Assert.h"
#include "Platform/KyrDateTime/DateTime.h"
#include "Support/IssueBuilders.h"
#include "Support/LiteralStorage.h"

namespace kyr::test::comparison {

// The names both comparisons use, for a using-directive.
using kyr::log::issue::ActionStartParams;
using kyr::log::issue::Category;
using kyr::log::issue::IssueCollectCriteria;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::ListenerInterface;
using kyr::log::issue::ObjectIdentifier;
using kyr::log::issue::Storage;
using kyr::log::issue::StorageInterface;
using kyr::log::issue::StorageListenerInterface;
using kyr::test::guid;
using kyr::test::LiteralStorage;
using IssuePtr = std::shared_ptr<IssueInstance>;
using Issues = std::vector<IssuePtr>;
using Visitor = std::function<void(const IssueInstance&)>;

// --- the derived storages --------------------------------------------------------

/// What a derived storage hides from its read side.
enum class Hide : std::uint8_t { Nothing, HighPriority, Read, SeveralObjects };

inline const char* nameOf(Hide rule) {
    switch (rule) {
        case Hide::Nothing:
            return "nothing";
        case Hide::HighPriority:
            return "high priority";
        case Hide::Read:
            return "read issues";
        case Hide::SeveralObjects:
            return "issues of several objects";
    }
    return "?";
}

inline bool hides(Hide rule, const IssueInstance& issue) {
    switch (rule) {
        case Hide::Nothing:
            return false;
        case Hide::HighPriority:
            return issue.message.priority == kyr::log::issue::Priority::High;
        case Hide::Read:
            return issue.isRead;
        case Hide::SeveralObjects:
            return issue.associatedObjects.size() >= 2;
    }
    return false;
}

/// A storage whose listing and visit by action leave out what `rule` hides.
/// The storage's own stop of an action and its removal of everything must go
/// through these, so both storages of a pair get the same derived class.
template <class Base>
class HidingStorage final : public Base {
public:
    explicit HidingStorage(Hide rule) : rule_(rule) {}

    Issues getAllIssues() const override {
        Issues shown;
        for (const IssuePtr& issue : Base::getAllIssues()) {
            if (!hides(rule_, *issue)) {
                shown.push_back(issue);
            }
        }
        return shown;
    }

    void vForEachIssuesWithAction(const kyr::Guid& action, Visitor& callback) override {
        Visitor shown = [this, &callback](const IssueInstance& issue) {
            if (!hides(rule_, issue)) {
                callback(issue);
            }
        };
        Base::vForEachIssuesWithAction(action, shown);
    }

private:
    Hide rule_;
};

/// For its lifetime, switches reports on and hands each to `route`; restores
/// the previous handler and setting afterwards.
class ReportScope {
public:
    explicit ReportScope(kyr::assert::Assert::Handler route)
        : previousEnabled_(kyr::assert::Assert::setEnabled(true)),
          previousHandler_(kyr::assert::Assert::setHandler(std::move(route))) {}
    ~ReportScope() {
        kyr::assert::Assert::setHandler(std::move(previousHandler_));
        kyr::assert::Assert::setEnabled(previousEnabled_);
    }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    bool previousEnabled_;
    kyr::assert::Assert::Handler previousHandler_;
};

/// For its lifetime, switches reports on and hands each to the side whose step
/// is running, through its `heard(info)`; restores the previous handler and
/// setting afterwards. A report while no side runs a step is counted as stray.
template <class Side>
class ReportRouter {
public:
    ReportRouter() = default;
    ReportRouter(const ReportRouter&) = delete;
    ReportRouter& operator=(const ReportRouter&) = delete;

    void to(Side* side) { side_ = side; }
    std::size_t stray() const { return stray_; }

private:
    Side* side_ = nullptr;
    std::size_t stray_ = 0;
    // Last: the handler it installs reads the members above.
    ReportScope scope_{[this](const kyr::assert::AssertInfo& info) {
        if (side_ == nullptr) {
            ++stray_;
        } else {
            side_->heard(info);
        }
    }};
};

// --- how a call ended ------------------------------------------------------------

enum class Outcome : std::uint8_t {
    Returned,
    ListenerFailed,
    ReportFailed,
    EmptyCallback,
    OtherException
};

inline const char* nameOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Returned:
            return "returned";
        case Outcome::ListenerFailed:
            return "threw the listener's failure";
        case Outcome::ReportFailed:
            return "threw the assertion handler's failure";
        case Outcome::EmptyCallback:
            return "threw std::bad_function_call";
        case Outcome::OtherException:
            return "threw something else";
    }
    return "?";
}

/// Thrown by the assertion handler when a side asked it to fail.
class ReportFailure : public std::runtime_error {
public:
    ReportFailure() : std::runtime_error("assertion handler failed") {}
};

/// How `operation` ended; ListenerFailure is what the side's listeners throw.
template <class ListenerFailure, class Operation>
Outcome outcomeOf(Operation operation) {
    try {
        operation();
        return Outcome::Returned;
    } catch (const ListenerFailure&) {
        return Outcome::ListenerFailed;
    } catch (const ReportFailure&) {
        return Outcome::ReportFailed;
    } catch (const std::bad_function_call&) {
        return Outcome::EmptyCallback;
    } catch (...) {
        return Outcome::OtherException;
    }
}

// --- describing ------------------------------------------------------------------

inline std::string describe(const Category& c) {
    std::ostringstream out;
    out << "a" << c.actionGuid.Data1 << " t" << c.systemTypeGuid.Data1 << " s"
        << c.systemInstanceGuid.Data1 << " x" << c.auxiliaryGuid.Data1 << " c"
        << c.categoryGuid.Data1 << " type" << static_cast<int>(c.type);
    return out.str();
}

inline std::string describe(const std::vector<ObjectIdentifier>& objects) {
    std::string result = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        result += (i == 0 ? "o" : " o") + std::to_string(objects[i].objectGuid.Data1);
    }
    return result + "]";
}

inline std::string describe(const IssueInstance& value) {
    if (!value.category) {
        return "{no category " + describe(value.associatedObjects) + "}";
    }
    std::ostringstream out;
    out << "{" << describe(*value.category) << " " << describe(value.associatedObjects) << " '"
        << value.message.text << "' m" << value.message.messageGuid.Data1 << " p"
        << static_cast<int>(value.message.priority) << (value.isRead ? " read" : "")
        << (value.message.extraFlag ? " extra" : "") << " @" << value.timeStamp.value();
    if (!value.message.callbacks.empty()) {
        out << " +" << value.message.callbacks.size() << " callbacks";
    }
    out << "}";
    return out.str();
}

inline std::string describe(const Issues& issues) {
    std::string result = "[";
    for (const IssuePtr& issue : issues) {
        result += (result.size() > 1 ? ", " : "") + (issue ? describe(*issue) : "null");
    }
    return result + "]";
}

inline std::string describe(const kyr::log::issue::IssueCollectCriteria& c) {
    std::ostringstream out;
    if (c.actionGuid) {
        out << " a" << c.actionGuid->Data1;
    }
    if (c.systemTypeGuid) {
        out << " t" << c.systemTypeGuid->Data1;
    }
    if (c.systemInstanceGuid) {
        out << " s" << c.systemInstanceGuid->Data1;
    }
    if (c.auxiliaryGuid) {
        out << " x" << c.auxiliaryGuid->Data1;
    }
    if (c.categoryGuid) {
        out << " c" << c.categoryGuid->Data1;
    }
    for (const Category::Type type : c.types) {
        out << " type" << static_cast<int>(type);
    }
    return out.str();
}

// --- what an announcement showed -------------------------------------------------

/// What a storage may still change in a record it keeps: the read flag and
/// the objects. The rest of a record never changes, so its value when the step
/// is compared will do.
struct Snapshot {
    bool isRead = false;
    std::vector<kyr::Guid> objects;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline Snapshot snapshotOf(const IssueInstance& issue) {
    Snapshot result{issue.isRead, {}};
    result.objects.reserve(issue.associatedObjects.size());
    for (const ObjectIdentifier& named : issue.associatedObjects) {
        result.objects.push_back(named.objectGuid);
    }
    return result;
}

/// The record as the snapshot saw it.
inline IssueInstance asSeen(const IssueInstance& record, const Snapshot& snapshot) {
    IssueInstance value = record;
    value.isRead = snapshot.isRead;
    value.associatedObjects.clear();
    for (const kyr::Guid& named : snapshot.objects) {
        ObjectIdentifier id;
        id.objectGuid = named;
        value.associatedObjects.push_back(id);
    }
    return value;
}

// --- comparing -------------------------------------------------------------------

/// The first field but the objects and the read flag in which two issues
/// differ; empty when none does. The category must be the very same shared
/// object.
inline std::string fixedFieldDifference(const IssueInstance& library,
                                        const IssueInstance& literal) {
    if (library.category != literal.category) {
        return "category (not the same shared object)";
    }
    const auto& a = library.message;
    const auto& b = literal.message;
    if (a.text != b.text) {
        return "text";
    }
    if (a.messageGuid != b.messageGuid) {
        return "message Guid";
    }
    if (a.priority != b.priority) {
        return "priority";
    }
    if (a.extraFlag != b.extraFlag) {
        return "extraFlag";
    }
    if (a.callbacks.size() != b.callbacks.size()) {
        return "number of callbacks";
    }
    for (std::size_t i = 0; i < a.callbacks.size(); ++i) {
        if (a.callbacks[i].name != b.callbacks[i].name ||
            static_cast<bool>(a.callbacks[i].callback) !=
                static_cast<bool>(b.callbacks[i].callback)) {
            return "callback " + std::to_string(i);
        }
    }
    if (library.timeStamp.value() != literal.timeStamp.value()) {
        return "time stamp";
    }
    return {};
}

/// The first field in which two issues differ, every field compared (the
/// remainders of the object identifiers aside); empty when none does.
inline std::string fieldDifference(const IssueInstance& library, const IssueInstance& literal) {
    if (library.associatedObjects.size() != literal.associatedObjects.size()) {
        return "number of objects";
    }
    for (std::size_t i = 0; i < library.associatedObjects.size(); ++i) {
        if (library.associatedObjects[i].objectGuid != literal.associatedObjects[i].objectGuid) {
            return "object " + std::to_string(i);
        }
    }
    if (library.isRead != literal.isRead) {
        return "isRead";
    }
    return fixedFieldDifference(library, literal);
}

/// Pairs each record of the library's storage with one of the literal
/// storage's, one to one, and keeps both alive so that no address is reused.
class Pairing {
public:
    struct Pair {
        IssuePtr library;
        IssuePtr literal;
    };

    /// Pairs the two when neither is paired yet; otherwise tells whether they
    /// are paired with each other.
    bool pair(const IssuePtr& library, const IssuePtr& literal) {
        if (!library || !literal) {
            return !library && !literal;
        }
        const auto known = byLibrary_.find(library.get());
        const auto counterpart = byLiteral_.find(literal.get());
        if (known == byLibrary_.end() && counterpart == byLiteral_.end()) {
            byLibrary_.emplace(library.get(), pairs_.size());
            byLiteral_.emplace(literal.get(), pairs_.size());
            pairs_.push_back({library, literal});
            return true;
        }
        return known != byLibrary_.end() && counterpart != byLiteral_.end() &&
               known->second == counterpart->second;
    }

    /// Whether both are known records, paired with each other.
    bool paired(const IssueInstance* library, const IssueInstance* literal) const {
        const auto known = byLibrary_.find(library);
        const auto counterpart = byLiteral_.find(literal);
        return known != byLibrary_.end() && counterpart != byLiteral_.end() &&
               known->second == counterpart->second;
    }

    /// The number of the pair of a literal record, for a step log.
    std::optional<std::size_t> numberOf(const IssueInstance* literal) const {
        const auto found = byLiteral_.find(literal);
        return found == byLiteral_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }

    /// Names an object of either storage by its pair, without touching it.
    std::string name(const IssueInstance* issue, bool ofLibrary) const {
        const auto& index = ofLibrary ? byLibrary_ : byLiteral_;
        const auto found = index.find(issue);
        return found == index.end() ? std::string("an object that was never listed")
                                    : "record #" + std::to_string(found->second);
    }

    const std::vector<Pair>& pairs() const { return pairs_; }

private:
    std::vector<Pair> pairs_;
    std::unordered_map<const IssueInstance*, std::size_t> byLibrary_;
    std::unordered_map<const IssueInstance*, std::size_t> byLiteral_;
};

/// How the comparison of two lists reads the records' changeable part.
enum class Now {
    /// Compared as it is now, also where the snapshots give it as announced.
    Compared,
    /// Compared as announced where the snapshots give it, else as it is now.
    OnlyWithoutSnapshots,
};

/// What differs between the lists that the two storages showed in one place,
/// or empty: their lengths, the identities through the pairing (a record
/// first seen is paired), the values field by field, and, with snapshots, the
/// changeable part as announced.
inline std::string issueListDifference(Pairing& pairing, const Issues& library,
                                       const Issues& literal,
                                       const std::vector<Snapshot>* librarySeen = nullptr,
                                       const std::vector<Snapshot>* literalSeen = nullptr,
                                       Now now = Now::Compared) {
    if (library.size() != literal.size()) {
        return "the library's storage has " + describe(library) + ", the literal one " +
               describe(literal);
    }
    for (std::size_t i = 0; i < library.size(); ++i) {
        const std::string place = "issue " + std::to_string(i) + ": ";
        if (!pairing.pair(library[i], literal[i])) {
            return place + "not the counterpart of the literal storage's record " +
                   (literal[i] ? describe(*literal[i]) : "null") + " (the library has " +
                   (library[i] ? describe(*library[i]) : "null") + ")";
        }
        if (!library[i]) {
            continue;
        }
        std::string field;
        if (librarySeen != nullptr) {
            const Snapshot& a = (*librarySeen)[i];
            const Snapshot& b = (*literalSeen)[i];
            field = a.objects != b.objects ? "objects as announced"
                    : a.isRead != b.isRead ? "isRead as announced"
                                           : "";
        }
        if (field.empty()) {
            field = librarySeen == nullptr || now == Now::Compared
                        ? fieldDifference(*library[i], *literal[i])
                        : fixedFieldDifference(*library[i], *literal[i]);
        }
        if (!field.empty()) {
            const auto seen = [](const IssuePtr& record, const std::vector<Snapshot>* at,
                                 std::size_t n) {
                return describe(at != nullptr ? asSeen(*record, (*at)[n]) : *record);
            };
            return place + field + " differs: " + seen(library[i], librarySeen, i) + " against " +
                   seen(literal[i], literalSeen, i);
        }
    }
    return {};
}

/// What a run of the two storages side by side keeps for its comparisons: the
/// pairing of their records and the first difference found.
class SideBySide {
protected:
    explicit SideBySide(Now now) : now_(now) {}

    void differ(const std::string& what) {
        if (difference_.empty()) {
            difference_ = what;
        }
    }

    /// Two lists the storages showed in one place (see issueListDifference);
    /// `where` names the place, made only for a difference.
    template <class Where>
    void compareIssues(const Where& where, const Issues& library, const Issues& literal,
                       const std::vector<Snapshot>* librarySeen = nullptr,
                       const std::vector<Snapshot>* literalSeen = nullptr) {
        if (const std::string difference =
                issueListDifference(pairing_, library, literal, librarySeen, literalSeen, now_);
            !difference.empty()) {
            differ(where() + ": " + difference);
        }
    }

    Pairing pairing_;
    std::string difference_;

private:
    Now now_;
};

// --- the background --------------------------------------------------------------

/// The large alphabets of a background: its objects, system instances and
/// action lie apart from the small alphabets of the steps.
constexpr std::uint32_t kBackgroundAction = 9;
constexpr std::uint32_t kBackgroundInstances = 200;
constexpr std::uint32_t kBackgroundObjects = 1000;

/// Where a background draws from besides its own alphabets.
struct BackgroundDraws {
    /// A number below n.
    std::function<std::uint32_t(std::uint32_t n)> below;
    /// From the small alphabets of the steps.
    std::function<kyr::Guid()> action;
    std::function<kyr::Guid()> systemInstance;
    std::function<ObjectIdentifier()> object;
    /// The fields besides category and objects (the text and message Guid
    /// are set already).
    std::function<void(IssueInstance&)> finish;
};

/// `count` issues that share a few categories each: mostly of the background
/// action, of `instanceCount` system instances of their own and naming
/// `objectCount` objects of their own, with some of the small alphabets and
/// repeats in the object lists ([A, A], [A, B, A]). Every category made is
/// added to `categories`.
inline std::vector<IssueInstance> backgroundIssues(
    std::uint32_t count, std::uint32_t objectCount, std::uint32_t instanceCount,
    const BackgroundDraws& draws, std::vector<std::shared_ptr<const Category>>& categories) {
    const auto& below = draws.below;
    std::vector<IssueInstance> result;
    std::vector<std::shared_ptr<const Category>> shared;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (shared.empty() || below(10) < 4) {
            const kyr::Guid systemType = guid(below(10) < 9 ? 11 : 12);
            const kyr::Guid ofAction = below(10) < 7 ? guid(kBackgroundAction) : draws.action();
            const kyr::Guid instance = below(100) < 85
                                           ? guid(kBackgroundInstances + below(instanceCount))
                                           : draws.systemInstance();
            const kyr::Guid categoryGuid = guid(1 + below(2));
            const auto type = static_cast<Category::Type>(below(4));
            shared.push_back(kyr::log::issue::makeSharedCategory(
                Category(systemType, ofAction, instance, guid(0), categoryGuid, type)));
            categories.push_back(shared.back());
        }
        IssueInstance value;
        value.category = shared[below(static_cast<std::uint32_t>(shared.size()))];
        static constexpr std::uint32_t kLengths[] = {1, 1, 2, 2, 2, 3, 3, 4};
        auto& named = value.associatedObjects;
        for (std::uint32_t left = kLengths[below(8)]; left > 0; --left) {
            const std::uint32_t kind = below(20);
            if (kind < 4 && !named.empty()) {
                named.push_back(named[below(static_cast<std::uint32_t>(named.size()))]);
            } else if (kind < 5) {
                named.push_back(draws.object());
            } else {
                named.push_back(object(kBackgroundObjects + below(objectCount)));
            }
        }
        value.message.text = "text";
        value.message.messageGuid = guid(1);
        draws.finish(value);
        result.push_back(std::move(value));
    }
    return result;
}

}  // namespace kyr::test::comparison
