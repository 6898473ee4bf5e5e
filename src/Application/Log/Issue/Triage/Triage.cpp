#include "Application/Log/Issue/Triage/Triage.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Application/Log/Issue/Storage/GuidIndex.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Triage/Triage";

// Keys come from model files and logs that anybody can write: they are hashed
// with the storage's keyed hash, so that no crafted list of Guids makes the
// tables probe far.
struct SeededKeyHash {
    std::size_t operator()(const IssueKey& key) const noexcept {
        std::uint64_t hash = seededHash(key.messageGuid);
        const auto mix = [&hash](const kyr::Guid& guid) {
            hash = (hash ^ seededHash(guid)) * 0x9E3779B97F4A7C15ULL;
            hash ^= hash >> 29;
        };
        mix(key.systemTypeGuid);
        mix(key.actionGuid);
        mix(key.systemInstanceGuid);
        mix(key.auxiliaryGuid);
        mix(key.categoryGuid);
        for (const kyr::Guid& guid : key.objectGuids) {
            mix(guid);
        }
        return static_cast<std::size_t>(hash);
    }
};

bool isCovered(const Waiver& waiver, const IssueInstance& issue) {
    return waiver.coversChanges || (waiver.waivedText == issue.message.text &&
                                    waiver.waivedPriority == issue.message.priority);
}

}  // namespace

struct Triage::WaiverIndex {
    std::unordered_map<IssueKey, std::size_t, SeededKeyHash> positions;
};

Triage::Triage() : index_(std::make_unique<WaiverIndex>()) {}
Triage::~Triage() = default;
Triage::Triage(const Triage& other)
    : waivers_(other.waivers_),
      baseline_(other.baseline_),
      index_(std::make_unique<WaiverIndex>(other.index_ ? *other.index_ : WaiverIndex{})) {}
Triage::Triage(Triage&& other) noexcept = default;

Triage& Triage::operator=(const Triage& other) {
    if (this != &other) {
        Triage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Triage& Triage::operator=(Triage&& other) noexcept = default;

void Triage::waive(const IssueInstance& issue, std::string justification, std::string author,
                   const kyr::datetime::DateTime& time,
                   std::optional<kyr::datetime::DateTime> expires, bool coversChanges) {
    const auto report = KYR_REPORT_SITE(kUnit);
    if (justification.empty()) {
        report(0, "A waiver needs a justification.", "kyr::log::issue::Triage::waive");
        return;
    }
    if (!issue.category) {
        report(0, "Issue category object must always be set.", "kyr::log::issue::Triage::waive");
        return;
    }
    Waiver waiver;
    waiver.key = IssueKey::of(issue);
    waiver.justification = std::move(justification);
    waiver.author = std::move(author);
    waiver.time = time;
    waiver.expires = expires;
    waiver.coversChanges = coversChanges;
    waiver.waivedText = issue.message.text;
    waiver.waivedPriority = issue.message.priority;
    setWaiver(std::move(waiver));
}

void Triage::setWaiver(Waiver waiver) {
    if (const auto report = KYR_REPORT_SITE(kUnit); waiver.justification.empty()) {
        report(0, "A waiver needs a justification.", "kyr::log::issue::Triage::setWaiver");
        return;
    }
    if (!index_) {
        index_ = std::make_unique<WaiverIndex>();
    }
    if (const auto found = index_->positions.find(waiver.key); found != index_->positions.end()) {
        waivers_[found->second] = std::move(waiver);
        return;
    }
    waivers_.push_back(std::move(waiver));
    try {
        index_->positions.emplace(waivers_.back().key, waivers_.size() - 1);
    } catch (...) {
        waivers_.pop_back();
        throw;
    }
}

bool Triage::removeWaiver(const IssueKey& key) {
    if (!index_) {
        return false;
    }
    const auto found = index_->positions.find(key);
    if (found == index_->positions.end()) {
        return false;
    }
    const std::size_t position = found->second;
    index_->positions.erase(found);
    waivers_.erase(waivers_.begin() + static_cast<std::ptrdiff_t>(position));
    for (auto& entry : index_->positions) {
        if (entry.second > position) {
            --entry.second;
        }
    }
    return true;
}

const Waiver* Triage::waiverOf(const IssueKey& key) const {
    if (!index_) {
        return nullptr;
    }
    const auto found = index_->positions.find(key);
    return found == index_->positions.end() ? nullptr : &waivers_[found->second];
}

const std::vector<Waiver>& Triage::waivers() const {
    return waivers_;
}

WaiverMatch Triage::match(const IssueInstance& issue, const kyr::datetime::DateTime& now) const {
    if (!issue.category || waivers_.empty()) {
        return WaiverMatch::None;
    }
    const Waiver* waiver = waiverOf(IssueKey::of(issue));
    if (waiver == nullptr) {
        return WaiverMatch::None;
    }
    if (waiver->status == WaiverStatus::Rejected) {
        return WaiverMatch::Rejected;
    }
    if (waiver->expires && waiver->expires->value() <= now.value()) {
        return WaiverMatch::Expired;
    }
    return isCovered(*waiver, issue) ? WaiverMatch::Covered : WaiverMatch::Changed;
}

void Triage::setBaseline(Baseline baseline) {
    baseline_ = std::move(baseline);
}

void Triage::clearBaseline() {
    baseline_.reset();
}

const std::optional<Baseline>& Triage::baseline() const {
    return baseline_;
}

BaselineComparison Triage::compare(
    const std::vector<std::shared_ptr<IssueInstance>>& current) const {
    BaselineComparison comparison;
    comparison.states.assign(current.size(), BaselineState::New);
    if (!baseline_) {
        return comparison;
    }
    const std::vector<IssueInstance>& base = baseline_->issues;
    // The issues of both sides that take part, by key.
    struct Sides {
        std::vector<std::size_t> current;
        std::vector<std::size_t> base;
    };
    std::unordered_map<IssueKey, Sides, SeededKeyHash> byKey;
    for (std::size_t j = 0; j < base.size(); ++j) {
        if (base[j].category) {
            byKey[IssueKey::of(base[j])].base.push_back(j);
        }
    }
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i] && current[i]->category) {
            if (const auto found = byKey.find(IssueKey::of(*current[i])); found != byKey.end()) {
                found->second.current.push_back(i);
            }
        }
    }
    std::vector<bool> matched(base.size(), false);
    for (auto& [key, sides] : byKey) {
        // Equal issues first, each current issue with the first equal baseline
        // issue that is left.
        std::vector<std::size_t> currentLeft;
        for (const std::size_t i : sides.current) {
            const auto equal =
                std::find_if(sides.base.begin(), sides.base.end(),
                             [&](std::size_t j) { return !matched[j] && base[j] == *current[i]; });
            if (equal != sides.base.end()) {
                matched[*equal] = true;
                comparison.states[i] = BaselineState::Unchanged;
            } else {
                currentLeft.push_back(i);
            }
        }
        // Then what is left of both, in issue order, first with first.
        std::vector<std::size_t> baseLeft;
        for (const std::size_t j : sides.base) {
            if (!matched[j]) {
                baseLeft.push_back(j);
            }
        }
        std::stable_sort(currentLeft.begin(), currentLeft.end(),
                         [&](std::size_t a, std::size_t b) { return *current[a] < *current[b]; });
        std::stable_sort(baseLeft.begin(), baseLeft.end(),
                         [&](std::size_t a, std::size_t b) { return base[a] < base[b]; });
        const std::size_t pairs = std::min(currentLeft.size(), baseLeft.size());
        for (std::size_t k = 0; k < pairs; ++k) {
            comparison.states[currentLeft[k]] = BaselineState::Updated;
            matched[baseLeft[k]] = true;
        }
    }
    for (std::size_t j = 0; j < base.size(); ++j) {
        if (!matched[j]) {
            comparison.absent.push_back(base[j]);
        }
    }
    return comparison;
}

TriageCounts Triage::count(const std::vector<std::shared_ptr<IssueInstance>>& current,
                           const kyr::datetime::DateTime& now) const {
    TriageCounts counts;
    const BaselineComparison comparison = compare(current);
    for (const BaselineState state : comparison.states) {
        switch (state) {
            case BaselineState::New:
                ++counts.newIssues;
                break;
            case BaselineState::Unchanged:
                ++counts.unchanged;
                break;
            case BaselineState::Updated:
                ++counts.updated;
                break;
            case BaselineState::Absent:
                break;
        }
    }
    counts.absent = comparison.absent.size();
    for (const auto& issue : current) {
        if (!issue || !issue->category) {
            continue;
        }
        switch (match(*issue, now)) {
            case WaiverMatch::None:
                break;
            case WaiverMatch::Covered:
                ++counts.covered;
                break;
            case WaiverMatch::Changed:
                ++counts.changed;
                break;
            case WaiverMatch::Expired:
                ++counts.expired;
                break;
            case WaiverMatch::Rejected:
                ++counts.rejected;
                break;
        }
    }
    return counts;
}

}  // namespace kyr::log::issue
