// compare() and count() against a plain model of the pairing rule: equal
// issues first, each current issue in order with the first equal baseline
// issue left; then of each key the current issues left and the baseline issues
// left, each sorted by issue order, first with first. The model does it
// literally, with nested scans, over random sets with many issues per key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Application/Log/Issue/Triage/Triage.h"
#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Baseline;
using kyr::log::issue::BaselineComparison;
using kyr::log::issue::BaselineState;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using kyr::log::issue::Triage;
using kyr::log::issue::TriageCounts;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverMatch;
using kyr::log::issue::WaiverStatus;

using Current = std::vector<std::shared_ptr<IssueInstance>>;

/// The pairing rule, written out with nested scans.
BaselineComparison modelCompare(const std::vector<IssueInstance>& base, const Current& current) {
    BaselineComparison result;
    // New is both the final answer for whatever finds no partner and the mark for "not paired yet"
    // that the second phase looks for. Null pointers and issues without category are never touched
    // again and so stay New.
    result.states.assign(current.size(), BaselineState::New);
    const auto takesPart = [&current](std::size_t i) { return current[i] && current[i]->category; };
    // Each baseline issue pairs at most once. Whatever is still untaken at the end is absent,
    // which includes baseline issues without category.
    std::vector<bool> taken(base.size(), false);
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (!takesPart(i)) {
            continue;
        }
        for (std::size_t j = 0; j < base.size(); ++j) {
            // The category is tested here because an uncategorised issue must not pair even with
            // an equal one.
            if (base[j].category && !taken[j] && base[j] == *current[i]) {
                taken[j] = true;
                result.states[i] = BaselineState::Unchanged;
                break;
            }
        }
    }
    // Keys are gathered from the current issues alone. A key found only in the baseline has
    // nothing to pair with, and its issues stay untaken and end up absent.
    std::vector<IssueKey> keys;
    for (std::size_t i = 0; i < current.size(); ++i) {
        // `takesPart` must come first: it keeps null pointers from being dereferenced and
        // IssueKey::of from being asked about an issue without category.
        if (takesPart(i) &&
            std::find(keys.begin(), keys.end(), IssueKey::of(*current[i])) == keys.end()) {
            keys.push_back(IssueKey::of(*current[i]));
        }
    }
    // Starts only after the equal pairs of all keys are settled. Otherwise an earlier changed
    // issue could take the baseline issue that a later one equals.
    for (const IssueKey& key : keys) {
        std::vector<std::size_t> currentLeft;
        for (std::size_t i = 0; i < current.size(); ++i) {
            if (takesPart(i) && result.states[i] == BaselineState::New &&
                IssueKey::of(*current[i]) == key) {
                currentLeft.push_back(i);
            }
        }
        std::vector<std::size_t> baseLeft;
        for (std::size_t j = 0; j < base.size(); ++j) {
            if (base[j].category && !taken[j] && IssueKey::of(base[j]) == key) {
                baseLeft.push_back(j);
            }
        }
        // Sorts positions and not issues, so that the results can be written back to `states` and
        // `taken`. The sort is stable because issues that tie in issue order must pair in the
        // order of their places.
        std::stable_sort(currentLeft.begin(), currentLeft.end(),
                         [&](std::size_t a, std::size_t b) { return *current[a] < *current[b]; });
        std::stable_sort(baseLeft.begin(), baseLeft.end(),
                         [&](std::size_t a, std::size_t b) { return base[a] < base[b]; });
        // With three current and two baseline issues left, the first two current ones become
        // Updated and the third stays New. With more baseline issues than current ones, the
        // surplus stays untaken.
        for (std::size_t k = 0; k < std::min(currentLeft.size(), baseLeft.size()); ++k) {
            result.states[currentLeft[k]] = BaselineState::Updated;
            taken[baseLeft[k]] = true;
        }
    }
    // Walks the baseline by position, so the absent issues come out in baseline order and not
    // grouped by key.
    for (std::size_t j = 0; j < base.size(); ++j) {
        if (!taken[j]) {
            result.absent.push_back(base[j]);
        }
    }
    return result;
}

/// Random issues from few keys, texts and priorities, so that many share a
/// key and many are equal. The parts that take no part in keys or equality
/// (category type, the objects' remainders, the time stamp) vary too, and
/// every issue carries its own time stamp, by which the test tells which
/// baseline issues came out as absent.
class IssueMaker {
public:
    // The seed alone decides what is drawn, so a failing seed shown by the trace can be run again
    // by itself with the same build.
    explicit IssueMaker(std::uint32_t seed) : random_(seed) {}

    IssueInstance make() {
        IssueInstance issue =
            kyr::test::issue({1, 2, 3, 4, pick(2) + 5, static_cast<int>(pick(3))}, {},
                             texts_[pick(3)], pick(2) + 1, static_cast<std::int32_t>(pick(2)));
        // Draws the number of objects once, 0 to 2, and then counts down. Each object is one of
        // two, so the same object may occur twice in an issue.
        for (std::uint32_t n = pick(3); n > 0; --n) {
            auto object = kyr::test::object(pick(2) + 10);
            object.remainder[0] = static_cast<std::uint8_t>(pick(200));
            issue.associatedObjects.push_back(object);
        }
        // About one issue in twelve loses its category, which gives both compare() and the model
        // issues that must take no part.
        if (pick(12) == 0) {
            issue.category.reset();
        }
        // Counts up before use, so the stamps are 1, 2, 3 and so on, all exact as doubles.
        issue.timeStamp = DateTime(static_cast<double>(++made_));
        return issue;
    }

    // Makes between 0 and `most` issues, both included; the 1 added to the bound makes `most`
    // itself reachable. Empty baselines therefore occur among the seeds.
    std::vector<IssueInstance> many(std::size_t most) {
        std::vector<IssueInstance> issues;
        for (std::uint32_t n = pick(static_cast<std::uint32_t>(most) + 1); n > 0; --n) {
            issues.push_back(make());
        }
        return issues;
    }

    // About one entry in fifteen is null. Of the others, half are copies of random baseline issues
    // and half are fresh, as long as the baseline is not empty. One baseline issue may be copied
    // several times, so there can be more equal current issues than partners for them.
    Current current(std::size_t most, const std::vector<IssueInstance>& base) {
        Current issues;
        for (std::uint32_t n = pick(static_cast<std::uint32_t>(most) + 1); n > 0; --n) {
            if (pick(15) == 0) {
                issues.push_back(nullptr);
            } else if (!base.empty() && pick(2) == 0) {
                // Mostly issues of the baseline again, so that many pair.
                IssueInstance again = base[pick(static_cast<std::uint32_t>(base.size()))];
                // The copy gets a stamp of its own, so that a stamp names one issue only. The copy
                // still equals its original, since the stamp takes no part in equality.
                again.timeStamp = DateTime(static_cast<double>(++made_));
                issues.push_back(std::make_shared<IssueInstance>(std::move(again)));
            } else {
                issues.push_back(std::make_shared<IssueInstance>(make()));
            }
        }
        return issues;
    }

    // Returns 0 to `bound` - 1, as the distribution includes both its ends. `bound` must be at
    // least 1, because 0 - 1 would wrap round to the largest value; this is why current() tests
    // for an empty baseline before it picks from it.
    std::uint32_t pick(std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
    }

private:
    std::mt19937 random_;
    const char* const texts_[3] = {"DN 100 meets DN 80", "DN 100 meets DN 50", "DN 100"};
    // Shared by make() and current(), so stamps do not repeat between the baseline and the current
    // issues of one maker.
    std::uint64_t made_ = 0;
};

// Comparing the issues themselves would not tell two equal ones apart, and the tests must see
// which of them was left over.
std::vector<double> stampsOf(const std::vector<IssueInstance>& issues) {
    std::vector<double> stamps;
    for (const IssueInstance& issue : issues) {
        stamps.push_back(issue.timeStamp.value());
    }
    return stamps;
}

// Takes the issues by value, so a caller keeps its own set for the model while this copy is moved
// into the baseline. The result has no waivers.
Triage withBaseline(std::vector<IssueInstance> issues) {
    Triage triage;
    triage.setBaseline(Baseline{kyr::test::guid(99), "review", DateTime(1.0), std::move(issues)});
    return triage;
}

TEST(BaselineComparisonTest, PairsAsThePlainModelDoes) {
    kyr::test::AssertCapture quiet;  // IssueKey::of is never asked of an issue without category
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        IssueMaker maker(seed);
        // Every fourth seed allows 60 issues and the others 14. The large sets crowd many issues
        // into few keys, and the small ones reach the sparse and empty cases.
        const std::vector<IssueInstance> base = maker.many(seed % 4 == 0 ? 60 : 14);
        // Drawn after `base` from the same maker, as it copies from that set and continues its
        // stamps.
        const Current current = maker.current(seed % 4 == 0 ? 60 : 14, base);
        const BaselineComparison expected = modelCompare(base, current);
        const BaselineComparison actual = withBaseline(base).compare(current);
        ASSERT_EQ(actual.states, expected.states);
        // Compares which baseline issues are absent as well as their order.
        ASSERT_EQ(stampsOf(actual.absent), stampsOf(expected.absent));
    }
    EXPECT_TRUE(quiet.reports().empty());
}

TEST(BaselineComparisonTest, PairsEqualIssuesFirstThenTheRestInIssueOrder) {
    // All of these issues have the same category and object, so the cases differ only in text,
    // priority and place. The stamp serves merely to name an issue in the `absent` column.
    const auto at = [](const char* text, std::int32_t priority, double stamp) {
        IssueInstance issue =
            kyr::test::issue({1, 2, 3, 4, 5}, kyr::test::objects({7}), text, 8, priority);
        issue.timeStamp = DateTime(stamp);
        return issue;
    };
    const auto shared = [](const IssueInstance& issue) {
        return std::make_shared<IssueInstance>(issue);
    };
    using S = BaselineState;
    // In the fourth case the baseline holds "b" with stamp 1 and "a" with stamp 2. The current "z"
    // equals neither, so it pairs with the lesser, "a", and stamp 1 is absent. In the fifth, the
    // texts are equal and priority -1 comes before 1, so stamp 2 pairs and stamp 1 is left again.
    const struct {
        const char* name;
        std::vector<IssueInstance> base;
        Current current;
        std::vector<BaselineState> states;
        std::vector<double> absent;
    } cases[] = {
        {"equal ones pair whatever their places",
         {at("x", 0, 1), at("y", 0, 2)},
         {shared(at("y", 0, 3)), shared(at("x", 0, 4))},
         {S::Unchanged, S::Unchanged},
         {}},
        {"the first equal one left is taken",
         {at("x", 0, 1), at("x", 0, 2)},
         {shared(at("x", 0, 3))},
         {S::Unchanged},
         {2}},
        {"the lesser current issue left pairs",
         {at("b", 0, 1)},
         {shared(at("c", 0, 2)), shared(at("a", 0, 3))},
         {S::New, S::Updated},
         {}},
        {"with the lesser baseline issue left",
         {at("b", 0, 1), at("a", 0, 2)},
         {shared(at("z", 0, 3))},
         {S::Updated},
         {1}},
        {"priority orders after the text",
         {at("a", 1, 1), at("a", -1, 2)},
         {shared(at("a", 0, 3))},
         {S::Updated},
         {1}},
        {"ties keep their own order",
         {at("a", 0, 1), at("a", 0, 2)},
         {shared(at("b", 0, 3)), shared(at("b", 0, 4)), shared(at("b", 0, 5))},
         {S::Updated, S::Updated, S::New},
         {}},
        {"an equal issue is not taken by an earlier changed one",
         {at("x", 0, 1)},
         {shared(at("y", 0, 2)), shared(at("x", 0, 3))},
         {S::New, S::Unchanged},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BaselineComparison comparison = withBaseline(c.base).compare(c.current);
        EXPECT_EQ(comparison.states, c.states);
        EXPECT_EQ(stampsOf(comparison.absent), c.absent);
    }
}

TEST(BaselineComparisonTest, IssuesWithoutCategoryAndEmptyPointersTakeNoPart) {
    kyr::test::AssertCapture reports;
    IssueInstance uncategorised = kyr::test::issue({1, 2, 3, 4, 5}, {}, "x");
    uncategorised.category.reset();
    uncategorised.timeStamp = DateTime(1.0);
    IssueInstance kept = kyr::test::issue({1, 2, 3, 4, 5}, {}, "x");
    kept.timeStamp = DateTime(2.0);
    const Triage triage = withBaseline({uncategorised, kept});
    // The three entries are an empty pointer, an issue equal to the uncategorised baseline issue,
    // and one equal to `kept`.
    const Current current = {nullptr, std::make_shared<IssueInstance>(uncategorised),
                             std::make_shared<IssueInstance>(kept)};

    const BaselineComparison comparison = triage.compare(current);
    EXPECT_EQ(comparison.states,
              (std::vector{BaselineState::New, BaselineState::New, BaselineState::Unchanged}));
    // The uncategorised baseline issue, stamp 1, is absent although an equal issue is among the
    // current ones.
    EXPECT_EQ(stampsOf(comparison.absent), std::vector<double>{1.0});

    // The empty pointer and the uncategorised issue both count as new, so the states still add up
    // to the three entries: 2 + 1.
    const TriageCounts counts = triage.count(current, DateTime(0.0));
    EXPECT_EQ(counts.newIssues, 2U);
    EXPECT_EQ(counts.unchanged, 1U);
    EXPECT_EQ(counts.absent, 1U);
    EXPECT_TRUE(reports.reports().empty());

    // Without a baseline every entry is New, the one equal to `kept` included, and nothing can be
    // absent.
    const Triage without;
    EXPECT_EQ(without.compare(current).states, std::vector<BaselineState>(3, BaselineState::New));
    EXPECT_TRUE(without.compare(current).absent.empty());
    EXPECT_EQ(without.count(current, DateTime(0.0)).newIssues, 3U);
}

// Thousands of issues of one key: equal ones, and ones that differ only in
// their text, the shapes that a scan of a key's issues per issue makes slow.
TEST(BaselineComparisonTest, ManyIssuesOfOneKeyPairOneForOne) {
    constexpr std::size_t kMany = 5000;
    std::vector<IssueInstance> base;
    Current current;
    for (std::size_t k = 0; k < kMany; ++k) {
        // The baseline's texts run from 10000 to 14999 and the current ones from 10001 to 15000,
        // so all but one on each side have an equal. Starting at 10000 keeps every number at five
        // digits, so order by text is also order by number.
        base.push_back(kyr::test::issue({1, 2, 3, 4, 5}, {}, "text " + std::to_string(k + 10000)));
        current.push_back(std::make_shared<IssueInstance>(
            kyr::test::issue({1, 2, 3, 4, 5}, {}, "text " + std::to_string(k + 10001))));
    }
    for (std::size_t k = 0; k < kMany; ++k) {
        base.push_back(kyr::test::issue({1, 2, 3, 4, 5}, {}, "same"));
    }
    for (std::size_t k = 0; k < kMany + 3; ++k) {
        current.push_back(
            std::make_shared<IssueInstance>(kyr::test::issue({1, 2, 3, 4, 5}, {}, "same")));
    }
    const BaselineComparison comparison = withBaseline(base).compare(current);
    const auto counted = [&comparison](BaselineState state) {
        return std::count(comparison.states.begin(), comparison.states.end(), state);
    };
    // 4999 equal texts and 5000 equal "same" issues make 9999.
    EXPECT_EQ(counted(BaselineState::Unchanged), static_cast<std::ptrdiff_t>(2 * kMany - 1));
    // Left over: of the current ones "text 15000" and the last three equal
    // ones, of the baseline's "text 10000". In issue order "same" comes
    // first: the first of the three pairs, and "text 15000" is new.
    EXPECT_EQ(counted(BaselineState::Updated), 1);
    // The texts fill places 0 to 4999 and the "same" issues start at 5000. The first 5000 of those
    // find equals, so the first one left is at 10000.
    EXPECT_EQ(comparison.states[2 * kMany], BaselineState::Updated);
    EXPECT_EQ(comparison.states[kMany - 1], BaselineState::New);
    // "text 15000" and the last two "same" issues. With 9999 unchanged and 1 updated this accounts
    // for all 10003 current issues.
    EXPECT_EQ(counted(BaselineState::New), 3);
    EXPECT_TRUE(comparison.absent.empty());
}

/// count() is compare()'s states and absent issues, and match() of every
/// current issue with a category, counted.
TEST(BaselineComparisonTest, CountAgreesWithCompareAndMatch) {
    kyr::test::AssertCapture quiet;
    const DateTime now(50.0);
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        IssueMaker maker(seed);
        std::vector<IssueInstance> base = maker.many(30);
        const Current current = maker.current(30, base);
        Triage triage;
        // Every fifth seed leaves the triage without a baseline, though `base` is still drawn and
        // used for `current`. The assignment replaces the whole object, so it has to come before
        // the waivers are set.
        if (seed % 5 != 0) {
            triage = withBaseline(base);
        }
        for (const auto& issue : current) {
            // The pointer and the category are tested before the draw, since IssueKey::of below
            // needs both. About a third of the remaining issues get a waiver.
            if (issue && issue->category && maker.pick(3) == 0) {
                Waiver waiver;
                waiver.key = IssueKey::of(*issue);
                waiver.justification = "reviewed";
                waiver.status = static_cast<WaiverStatus>(maker.pick(3));
                if (maker.pick(2) == 0) {
                    // Draws from 40 to 59, which puts expiry dates before, at and after `now`,
                    // which is 50.
                    waiver.expires = DateTime(static_cast<double>(40 + maker.pick(20)));
                }
                waiver.coversChanges = maker.pick(2) == 0;
                // The waiver records this issue's own text and priority. Another issue of the same
                // key may differ in either, so one waiver can match its issues differently.
                waiver.waivedText = issue->message.text;
                waiver.waivedPriority = issue->message.priority;
                // Now and then for another text, so that some are Changed.
                if (maker.pick(3) == 0) {
                    waiver.waivedText += " before";
                }
                triage.setWaiver(waiver);
            }
        }
        const BaselineComparison comparison = triage.compare(current);
        TriageCounts expected;
        for (std::size_t i = 0; i < current.size(); ++i) {
            // `states` runs parallel to `current`, so every entry is counted here, even a null
            // one.
            switch (comparison.states[i]) {
                case BaselineState::New:
                    ++expected.newIssues;
                    break;
                case BaselineState::Unchanged:
                    ++expected.unchanged;
                    break;
                case BaselineState::Updated:
                    ++expected.updated;
                    break;
                case BaselineState::Absent:
                    ADD_FAILURE() << "a current issue is never absent";
                    break;
            }
            // Comes after the first switch on purpose: such entries count as new but are never
            // handed to match(), which would dereference a null pointer here.
            if (!current[i] || !current[i]->category) {
                continue;
            }
            // Counted independently of the state, so one issue can add to both `unchanged` and
            // `covered`. It needs the same `now` as count() below, or waivers near their expiry
            // could be counted differently.
            switch (triage.match(*current[i], now)) {
                case WaiverMatch::None:
                    break;
                case WaiverMatch::Covered:
                    ++expected.covered;
                    break;
                case WaiverMatch::Changed:
                    ++expected.changed;
                    break;
                case WaiverMatch::Expired:
                    ++expected.expired;
                    break;
                case WaiverMatch::Rejected:
                    ++expected.rejected;
                    break;
            }
        }
        // Absent issues exist only in the baseline, so the loop over the current issues cannot
        // count them.
        expected.absent = comparison.absent.size();
        ASSERT_EQ(triage.count(current, now), expected);
    }
    EXPECT_TRUE(quiet.reports().empty());
}

}  // namespace
