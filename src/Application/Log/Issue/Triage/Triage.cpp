#include "Application/Log/Issue/Triage/Triage.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "KeyHash.h"
#include "Platform/KyrAssert/Assert.h"

namespace kyr::log::issue {
namespace {

constexpr std::string_view kUnit = "Application/Log/Issue/Triage/Triage";

// Ends lists and marks free slots; positions and indexes stay below it.
constexpr std::uint32_t kNone = 0xFFFFFFFFU;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::uint32_t low(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash);
}

/// Slots for an open-addressing table of `entries`: a power of two, at most
/// half full, so that a probe stays short.
std::size_t tableSizeFor(std::size_t entries) {
    return std::bit_ceil(std::max<std::size_t>(entries * 2, 16));
}

void checkCount(std::size_t count, const char* what) {
    if (count >= kNone) {
        throw std::length_error(what);
    }
}

// No waiver has an empty justification (setWaiver refuses one), so an empty
// one marks the blank that a removal leaves.
bool isBlank(const Waiver& waiver) noexcept {
    return waiver.justification.empty();
}

WaiverMatch matchOf(const Waiver* waiver, const IssueInstance& issue,
                    const kyr::datetime::DateTime& now) noexcept {
    if (waiver == nullptr) {
        return WaiverMatch::None;
    }
    if (waiver->status == WaiverStatus::Rejected) {
        return WaiverMatch::Rejected;
    }
    if (waiver->expires && waiver->expires->value() <= now.value()) {
        return WaiverMatch::Expired;
    }
    const bool covered =
        waiver->coversChanges || (waiver->waivedText == issue.message.text &&
                                  waiver->waivedPriority == issue.message.priority);
    return covered ? WaiverMatch::Covered : WaiverMatch::Changed;
}

/// Within one key, the issue order is that of the texts, then of the
/// priorities; ties keep the order of their own side.
bool before(const IssueInstance& a, std::uint32_t aAt, const IssueInstance& b,
            std::uint32_t bAt) noexcept {
    if (const int order = a.message.text.compare(b.message.text); order != 0) {
        return order < 0;
    }
    if (a.message.priority != b.message.priority) {
        return a.message.priority < b.message.priority;
    }
    return aAt < bAt;
}

/// What pairing the current issues with the baseline's gives: a state per
/// current issue and, per baseline issue, whether a current one took it.
struct Pairing {
    std::vector<BaselineState> states;
    std::vector<bool> matched;
    std::size_t absent = 0;
};

// The current issues that found no equal baseline issue left, with the hash
// of their key.
struct Leftover {
    std::uint32_t index;
    std::uint32_t keyHash;
};

/// Pairs the current issues with `base` (see Baseline.h) in time linear in
/// both: equal issues through a table of the baseline's classes of equal
/// issues, each a list in the baseline's order; what is left of both sides
/// through a table of keys.
class Pairer {
public:
    Pairer(const std::vector<IssueInstance>& base,
           const std::vector<std::shared_ptr<IssueInstance>>& current)
        : base_(base), current_(current) {
        checkCount(base.size(), "kyr::log::issue::Triage: baseline too large");
        checkCount(current.size(), "kyr::log::issue::Triage: too many current issues");
        pairing_.states.assign(current.size(), BaselineState::New);
        pairing_.matched.assign(base.size(), false);
    }

    /// The pairing. Calls visit(issue, keyHash) with each current issue that
    /// has a category, in order.
    template <class Visit>
    Pairing run(Visit&& visit) {
        fileClasses();
        takeEqual(visit);
        std::size_t unmatched = 0;
        for (std::uint32_t j = 0; j < base_.size(); ++j) {
            unmatched += base_[j].category && !pairing_.matched[j] ? 1 : 0;
        }
        if (!leftovers_.empty() && unmatched != 0) {
            fileBaseLeftByKey(unmatched);
            fileCurrentLeftByKey();
            unmatched -= pairWithinKeys();
        }
        pairing_.absent = unmatched;
        for (const IssueInstance& issue : base_) {
            pairing_.absent += issue.category ? 0 : 1;
        }
        return std::move(pairing_);
    }

private:
    // A class of equal baseline issues. `next` is the first of the class that
    // no current issue took yet.
    struct Class {
        std::uint32_t hash = 0;
        std::uint32_t first = kNone;
        std::uint32_t last = kNone;
        std::uint32_t next = kNone;
    };

    // The baseline issues left of one key, and the current issues left of it.
    struct Group {
        std::uint32_t hash = 0;
        std::uint32_t first = kNone;
        std::uint32_t last = kNone;
        std::uint32_t firstLeftover = kNone;
        std::uint32_t lastLeftover = kNone;
    };

    void fileClasses() {
        classes_.assign(tableSizeFor(base_.size()), Class{});
        const std::size_t mask = classes_.size() - 1;
        following_.assign(base_.size(), kNone);
        keyHashes_.assign(base_.size(), 0);
        for (std::uint32_t j = 0; j < base_.size(); ++j) {
            if (!base_[j].category) {
                continue;
            }
            const keyhash::IssueHashes hashes = keyhash::ofIssue(base_[j]);
            keyHashes_[j] = low(hashes.key);
            const std::uint32_t hash = low(hashes.issue);
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Class& slot = classes_[at];
                if (slot.first == kNone) {
                    slot = Class{hash, j, j, j};
                    break;
                }
                if (slot.hash == hash && base_[slot.first] == base_[j]) {
                    following_[slot.last] = j;
                    slot.last = j;
                    break;
                }
            }
        }
    }

    /// Each current issue takes the first baseline issue equal to it that is
    /// left; those that find none are left over, with their key's hash.
    template <class Visit>
    void takeEqual(Visit& visit) {
        const std::size_t mask = classes_.size() - 1;
        for (std::uint32_t i = 0; i < current_.size(); ++i) {
            if (!current_[i] || !current_[i]->category) {
                continue;
            }
            const IssueInstance& issue = *current_[i];
            const keyhash::IssueHashes hashes = keyhash::ofIssue(issue);
            visit(issue, hashes.key);
            if (takeEqualOf(issue, low(hashes.issue), mask)) {
                pairing_.states[i] = BaselineState::Unchanged;
            } else {
                leftovers_.push_back({i, low(hashes.key)});
            }
        }
        classes_ = std::vector<Class>();
    }

    bool takeEqualOf(const IssueInstance& issue, std::uint32_t hash, std::size_t mask) {
        for (std::size_t at = hash & mask; classes_[at].first != kNone; at = (at + 1) & mask) {
            Class& slot = classes_[at];
            if (slot.hash == hash && base_[slot.first] == issue) {
                if (slot.next == kNone) {
                    return false;
                }
                pairing_.matched[slot.next] = true;
                slot.next = following_[slot.next];
                return true;
            }
        }
        return false;
    }

    /// The baseline issues left, by key, each key's list in the baseline's
    /// order (through `following_`, which no longer links classes).
    void fileBaseLeftByKey(std::size_t unmatched) {
        groups_.assign(tableSizeFor(unmatched), Group{});
        const std::size_t mask = groups_.size() - 1;
        for (std::uint32_t j = 0; j < base_.size(); ++j) {
            if (!base_[j].category || pairing_.matched[j]) {
                continue;
            }
            following_[j] = kNone;
            const std::uint32_t hash = keyHashes_[j];
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Group& group = groups_[at];
                if (group.first == kNone) {
                    group.hash = hash;
                    group.first = group.last = j;
                    used_.push_back(static_cast<std::uint32_t>(at));
                    break;
                }
                if (group.hash == hash && keyhash::sameKey(base_[group.first], base_[j])) {
                    following_[group.last] = j;
                    group.last = j;
                    break;
                }
            }
        }
    }

    /// The current issues left, in their order, with the group of their key;
    /// those of a key that the baseline has no more of stay new.
    void fileCurrentLeftByKey() {
        const std::size_t mask = groups_.size() - 1;
        nextLeftover_.assign(leftovers_.size(), kNone);
        for (std::uint32_t k = 0; k < leftovers_.size(); ++k) {
            const IssueInstance& issue = *current_[leftovers_[k].index];
            const std::uint32_t hash = leftovers_[k].keyHash;
            for (std::size_t at = hash & mask; groups_[at].first != kNone; at = (at + 1) & mask) {
                Group& group = groups_[at];
                if (group.hash == hash && keyhash::sameKey(base_[group.first], issue)) {
                    if (group.firstLeftover == kNone) {
                        group.firstLeftover = k;
                    } else {
                        nextLeftover_[group.lastLeftover] = k;
                    }
                    group.lastLeftover = k;
                    break;
                }
            }
        }
    }

    /// Of each key, the first of the current issues left in issue order with
    /// the first of the baseline's: a partial selection of the shorter side's
    /// length picks them without sorting either. Returns how many it paired.
    std::size_t pairWithinKeys() {
        std::size_t paired = 0;
        std::vector<std::uint32_t> ofCurrent;
        std::vector<std::uint32_t> ofBase;
        for (const std::uint32_t at : used_) {
            const Group& group = groups_[at];
            if (group.firstLeftover == kNone) {
                continue;
            }
            ofCurrent.clear();
            for (std::uint32_t k = group.firstLeftover; k != kNone; k = nextLeftover_[k]) {
                ofCurrent.push_back(leftovers_[k].index);
            }
            ofBase.clear();
            for (std::uint32_t j = group.first; j != kNone; j = following_[j]) {
                ofBase.push_back(j);
            }
            const std::size_t pairs = std::min(ofCurrent.size(), ofBase.size());
            firstInIssueOrder(ofCurrent, pairs, [this](std::uint32_t a, std::uint32_t b) {
                return before(*current_[a], a, *current_[b], b);
            });
            firstInIssueOrder(ofBase, pairs, [this](std::uint32_t a, std::uint32_t b) {
                return before(base_[a], a, base_[b], b);
            });
            for (std::size_t k = 0; k < pairs; ++k) {
                pairing_.states[ofCurrent[k]] = BaselineState::Updated;
                pairing_.matched[ofBase[k]] = true;
            }
            paired += pairs;
        }
        return paired;
    }

    /// Puts the first `count` of `indexes` in issue order at its front.
    template <class Less>
    static void firstInIssueOrder(std::vector<std::uint32_t>& indexes, std::size_t count,
                                  Less less) {
        if (indexes.size() > count) {
            std::nth_element(indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(count),
                             indexes.end(), less);
        }
    }

    const std::vector<IssueInstance>& base_;
    const std::vector<std::shared_ptr<IssueInstance>>& current_;
    Pairing pairing_;
    std::vector<Class> classes_;
    // The next baseline issue of the same class; later, of the same key.
    std::vector<std::uint32_t> following_;
    std::vector<std::uint32_t> keyHashes_;
    std::vector<Leftover> leftovers_;
    std::vector<Group> groups_;
    // The slots of groups_ in use, in the order of their first baseline issue.
    std::vector<std::uint32_t> used_;
    std::vector<std::uint32_t> nextLeftover_;
};

template <class Visit>
Pairing pairIssues(const std::vector<IssueInstance>& base,
                   const std::vector<std::shared_ptr<IssueInstance>>& current, Visit&& visit) {
    return Pairer(base, current).run(visit);
}

}  // namespace

/// Where each key's waiver stands in the triage's waivers, by the keyed hash
/// of the key: an open-addressing table of positions that holds no key of its
/// own but compares with the waiver at the position. Also where the blanks
/// that removals left are, and how to close them.
struct Triage::WaiverIndex {
    struct Slot {
        std::uint32_t position = kNone;
        std::uint32_t hash = 0;
    };

    std::vector<Slot> slots;
    // The hash of each waiver's key, position by position, blanks included.
    std::vector<std::uint32_t> hashes;
    std::size_t keys = 0;
    std::size_t blanks = 0;
    // The first blank, where there are blanks.
    std::size_t firstBlank = 0;

    std::size_t mask() const noexcept { return slots.size() - 1; }

    template <class IsKey>
    std::size_t find(std::uint32_t hash, IsKey&& isKey) const noexcept {
        if (slots.empty()) {
            return kNotFound;
        }
        for (std::size_t at = hash & mask(); slots[at].position != kNone; at = (at + 1) & mask()) {
            if (slots[at].hash == hash && isKey(slots[at].position)) {
                return at;
            }
        }
        return kNotFound;
    }

    std::size_t findKey(const std::vector<Waiver>& waivers, const IssueKey& key,
                        std::uint32_t hash) const noexcept {
        return find(hash, [&](std::uint32_t position) { return waivers[position].key == key; });
    }

    const Waiver* waiverFor(const std::vector<Waiver>& waivers, const IssueInstance& issue,
                            std::uint32_t hash) const noexcept {
        const std::size_t at = find(hash, [&](std::uint32_t position) {
            return keyhash::sameKey(waivers[position].key, issue);
        });
        return at == kNotFound ? nullptr : &waivers[slots[at].position];
    }

    /// Makes room for one more key. May throw; the index is unchanged then.
    void reserveOneMore() {
        if ((keys + 1) * 2 > slots.size()) {
            std::vector<Slot> grown(tableSizeFor(keys + 1));
            const std::size_t grownMask = grown.size() - 1;
            for (const Slot& slot : slots) {
                if (slot.position != kNone) {
                    std::size_t at = slot.hash & grownMask;
                    while (grown[at].position != kNone) {
                        at = (at + 1) & grownMask;
                    }
                    grown[at] = slot;
                }
            }
            slots.swap(grown);
        }
    }

    /// Files a key that is not filed yet. Needs room made with reserveOneMore().
    void insert(std::uint32_t hash, std::uint32_t position) noexcept {
        std::size_t at = hash & mask();
        while (slots[at].position != kNone) {
            at = (at + 1) & mask();
        }
        slots[at] = Slot{position, hash};
        ++keys;
    }

    /// Empties the slot `at`, moving back the slots behind it whose probe
    /// paths pass it, so that no tombstone lengthens later probes.
    void erase(std::size_t at) noexcept {
        std::size_t hole = at;
        for (std::size_t next = (hole + 1) & mask(); slots[next].position != kNone;
             next = (next + 1) & mask()) {
            const std::size_t home = slots[next].hash & mask();
            if (((next - home) & mask()) >= ((next - hole) & mask())) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole] = Slot{};
        --keys;
    }

    void relocate(std::uint32_t hash, std::uint32_t from, std::uint32_t to) noexcept {
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            if (slots[at].position == from) {
                slots[at].position = to;
                return;
            }
        }
    }

    /// Closes the blanks before `end`: the waivers behind the first blank move
    /// forward, and the blanks gather right before `end`. Waivers before the
    /// first blank stay where they are.
    void closeBlanks(std::vector<Waiver>& waivers, std::size_t end) noexcept {
        if (blanks == 0 || firstBlank >= end) {
            return;
        }
        std::size_t to = firstBlank;
        for (std::size_t from = firstBlank; from < end; ++from) {
            if (!isBlank(waivers[from])) {
                waivers[to] = std::move(waivers[from]);
                hashes[to] = hashes[from];
                relocate(hashes[from], static_cast<std::uint32_t>(from),
                         static_cast<std::uint32_t>(to));
                ++to;
            }
        }
        if (end == waivers.size()) {
            waivers.erase(waivers.begin() + static_cast<std::ptrdiff_t>(to), waivers.end());
            hashes.resize(to);
            blanks = 0;
        } else {
            for (std::size_t at = to; at < end; ++at) {
                waivers[at] = Waiver{};
            }
            firstBlank = to;
        }
    }
};

Triage::Triage() : index_(std::make_unique<WaiverIndex>()) {}
Triage::~Triage() = default;

Triage::Triage(const Triage& other)
    : waivers_(other.waivers_),
      baseline_(other.baseline_),
      index_(other.index_ ? std::make_unique<WaiverIndex>(*other.index_)
                          : std::make_unique<WaiverIndex>()) {}

Triage::Triage(Triage&& other) noexcept
    : waivers_(std::exchange(other.waivers_, {})),
      baseline_(std::exchange(other.baseline_, std::nullopt)),
      index_(std::move(other.index_)) {}

Triage& Triage::operator=(const Triage& other) {
    if (this != &other) {
        Triage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Triage& Triage::operator=(Triage&& other) noexcept {
    if (this != &other) {
        waivers_ = std::exchange(other.waivers_, {});
        baseline_ = std::exchange(other.baseline_, std::nullopt);
        index_ = std::move(other.index_);
    }
    return *this;
}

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
    WaiverIndex& index = *index_;
    const std::uint32_t hash = low(keyhash::ofKey(waiver.key));
    if (const std::size_t at = index.findKey(waivers_, waiver.key, hash); at != kNotFound) {
        waivers_[index.slots[at].position] = std::move(waiver);
        return;
    }
    checkCount(waivers_.size() + 1, "kyr::log::issue::Triage: too many waivers");
    index.reserveOneMore();
    index.hashes.push_back(hash);
    try {
        waivers_.push_back(std::move(waiver));
    } catch (...) {
        index.hashes.pop_back();
        throw;
    }
    index.insert(hash, static_cast<std::uint32_t>(waivers_.size() - 1));
}

bool Triage::removeWaiver(const IssueKey& key) {
    if (!index_) {
        return false;
    }
    WaiverIndex& index = *index_;
    const std::size_t at = index.findKey(waivers_, key, low(keyhash::ofKey(key)));
    if (at == kNotFound) {
        return false;
    }
    const std::size_t position = index.slots[at].position;
    index.erase(at);
    if (position + 1 == waivers_.size()) {
        waivers_.pop_back();
        index.hashes.pop_back();
        while (index.blanks != 0 && isBlank(waivers_.back())) {
            waivers_.pop_back();
            index.hashes.pop_back();
            --index.blanks;
        }
        return true;
    }
    waivers_[position] = Waiver{};
    if (index.blanks == 0 || position < index.firstBlank) {
        index.firstBlank = position;
    }
    ++index.blanks;
    // Blanks never take more than half the room, whatever the callers ask
    // for: closing them costs as much as the removals since the last time.
    if (index.blanks * 2 > waivers_.size()) {
        index.closeBlanks(waivers_, waivers_.size());
    }
    return true;
}

const Waiver* Triage::waiverOf(const IssueKey& key) const {
    if (!index_) {
        return nullptr;
    }
    WaiverIndex& index = *index_;
    const std::size_t at = index.findKey(waivers_, key, low(keyhash::ofKey(key)));
    if (at == kNotFound) {
        return nullptr;
    }
    // A waiver behind a blank would move when waivers() closes it: it moves
    // now, so that the pointer stays valid until the waivers change.
    if (index.blanks != 0 && index.slots[at].position > index.firstBlank) {
        index.closeBlanks(waivers_, index.slots[at].position + std::size_t{1});
    }
    return &waivers_[index.slots[at].position];
}

const std::vector<Waiver>& Triage::waivers() const {
    if (index_) {
        index_->closeBlanks(waivers_, waivers_.size());
    }
    return waivers_;
}

WaiverMatch Triage::match(const IssueInstance& issue, const kyr::datetime::DateTime& now) const {
    if (!issue.category || !index_ || index_->keys == 0) {
        return WaiverMatch::None;
    }
    return matchOf(index_->waiverFor(waivers_, issue, low(keyhash::ofKeyOf(issue))), issue, now);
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
    if (!baseline_) {
        comparison.states.assign(current.size(), BaselineState::New);
        return comparison;
    }
    const std::vector<IssueInstance>& base = baseline_->issues;
    Pairing pairing = pairIssues(base, current, [](const IssueInstance&, std::uint64_t) {});
    comparison.states = std::move(pairing.states);
    comparison.absent.reserve(pairing.absent);
    for (std::size_t j = 0; j < base.size(); ++j) {
        if (!pairing.matched[j]) {
            comparison.absent.push_back(base[j]);
        }
    }
    return comparison;
}

TriageCounts Triage::count(const std::vector<std::shared_ptr<IssueInstance>>& current,
                           const kyr::datetime::DateTime& now) const {
    TriageCounts counts;
    const WaiverIndex* index = index_ && index_->keys != 0 ? index_.get() : nullptr;
    const auto tally = [&](const IssueInstance& issue, std::uint64_t keyHash) {
        if (index == nullptr) {
            return;
        }
        switch (matchOf(index->waiverFor(waivers_, issue, low(keyHash)), issue, now)) {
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
    };
    if (!baseline_) {
        counts.newIssues = current.size();
        for (const auto& issue : current) {
            if (index != nullptr && issue && issue->category) {
                tally(*issue, keyhash::ofKeyOf(*issue));
            }
        }
        return counts;
    }
    const Pairing pairing = pairIssues(baseline_->issues, current, tally);
    for (const BaselineState state : pairing.states) {
        counts.newIssues += state == BaselineState::New ? 1 : 0;
        counts.unchanged += state == BaselineState::Unchanged ? 1 : 0;
        counts.updated += state == BaselineState::Updated ? 1 : 0;
    }
    counts.absent = pairing.absent;
    return counts;
}

}  // namespace kyr::log::issue
