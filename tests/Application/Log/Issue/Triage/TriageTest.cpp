/*
 * Exercises a Triage through its public calls: waivers go in by waive or setWaiver, are found
 * again by the key of their issue, and decide what match answers for an issue at a given time. The
 * tests cover the order in which match weighs status, expiry and changes, the refusal of
 * incomplete waivers, the listing order through replacement and removal, and copies and moves. One
 * test runs random changes beside a plain vector that serves as the expected result. Issues come
 * from deviation, whose object number decides the key, while text and priority vary without
 * touching it.
 */
#include "Application/Log/Issue/Triage/Triage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Support/AssertCapture.h"
#include "Support/IssueBuilders.h"

namespace {

using kyr::datetime::DateTime;
using kyr::log::issue::Baseline;
using kyr::log::issue::BaselineState;
using kyr::log::issue::IssueInstance;
using kyr::log::issue::IssueKey;
using kyr::log::issue::Priority;
using kyr::log::issue::Triage;
using kyr::log::issue::Waiver;
using kyr::log::issue::WaiverMatch;
using kyr::log::issue::WaiverStatus;

// The category numbers and the 8 are fixed, so two results share a key when their object is the
// same. Priority 1 arrives as Priority::High in the waiver, as a test below shows.
IssueInstance deviation(const std::string& text = "DN 100 meets DN 80", std::int32_t priority = 0,
                        std::uint32_t object = 6) {
    return kyr::test::issue({1, 2, 3, 4, 5}, kyr::test::objects({object}), text, 8, priority);
}

// Each row waives the default deviation, sets status and expiry, and asks for c.issue at time 100.
// The rows fix the precedence: a rejected waiver answers Rejected even when its expiry of 50 has
// passed, expiry comes before the comparison of text and priority, and coversChanges only suspends
// that comparison. The moment of expiry itself counts as expired: 100.0 at now 100.0 gives
// Expired, 100.5 still Covered.
TEST(TriageTest, MatchTellsWhatTheWaiverOfTheKeySays) {
    const DateTime now(100.0);
    const struct {
        const char* name;
        WaiverStatus status;
        std::optional<DateTime> expires;
        bool coversChanges;
        IssueInstance issue;
        WaiverMatch expected;
    } cases[] = {
        {"waived as it stands", WaiverStatus::Accepted, std::nullopt, false, deviation(),
         WaiverMatch::Covered},
        {"under review covers", WaiverStatus::UnderReview, std::nullopt, false, deviation(),
         WaiverMatch::Covered},
        {"rejected", WaiverStatus::Rejected, std::nullopt, false, deviation(),
         WaiverMatch::Rejected},
        {"rejected before expired", WaiverStatus::Rejected, DateTime(50.0), false, deviation(),
         WaiverMatch::Rejected},
        {"expires exactly now", WaiverStatus::Accepted, DateTime(100.0), false, deviation(),
         WaiverMatch::Expired},
        {"expires later", WaiverStatus::Accepted, DateTime(100.5), false, deviation(),
         WaiverMatch::Covered},
        {"expired before changed", WaiverStatus::Accepted, DateTime(10.0), false,
         deviation("DN 100 meets DN 50"), WaiverMatch::Expired},
        {"text changed", WaiverStatus::Accepted, std::nullopt, false,
         deviation("DN 100 meets DN 50"), WaiverMatch::Changed},
        {"priority changed", WaiverStatus::Accepted, std::nullopt, false,
         deviation("DN 100 meets DN 80", 1), WaiverMatch::Changed},
        {"changes covered", WaiverStatus::Accepted, std::nullopt, true,
         deviation("DN 100 meets DN 50", 1), WaiverMatch::Covered},
        {"under review of another text", WaiverStatus::UnderReview, std::nullopt, false,
         deviation("DN 100 meets DN 50"), WaiverMatch::Changed},
        {"expired though covering changes", WaiverStatus::UnderReview, DateTime(100.0), true,
         deviation("DN 100 meets DN 50"), WaiverMatch::Expired},
        {"another object", WaiverStatus::Accepted, std::nullopt, true, deviation("x", 0, 7),
         WaiverMatch::None},
    };
    for (const auto& c : cases) {
        Triage triage;
        triage.waive(deviation(), "accepted on review 42", "designer", DateTime(1.0), c.expires,
                     c.coversChanges);
        // waive records the status as Accepted, so the other statuses are put in through a changed
        // copy; setWaiver replaces the waiver because the key is the same.
        Waiver waiver = *triage.waiverOf(IssueKey::of(deviation()));
        waiver.status = c.status;
        triage.setWaiver(waiver);
        EXPECT_EQ(triage.match(c.issue, now), c.expected) << c.name;
    }
    EXPECT_EQ(Triage().match(deviation(), now), WaiverMatch::None);

    Triage triage;
    triage.waive(deviation(), "accepted", "designer", DateTime(1.0));
    IssueInstance withoutCategory = deviation();
    // Without its category the issue no longer has the key that was waived, so the lookup must
    // find nothing although object, text and message are the same.
    withoutCategory.category.reset();
    EXPECT_EQ(triage.match(withoutCategory, now), WaiverMatch::None);
}

TEST(TriageTest, WaiveRecordsTheIssueAsWaived) {
    Triage triage;
    triage.waive(deviation("DN 100 meets DN 80", 1), "by design", "designer", DateTime(2.5),
                 DateTime(9.0));
    ASSERT_EQ(triage.waivers().size(), 1U);
    const Waiver& waiver = triage.waivers()[0];
    // The waived issue has priority 1 and this one 0; the keys are equal since priority is no part
    // of a key.
    EXPECT_EQ(waiver.key, IssueKey::of(deviation()));
    EXPECT_EQ(waiver.justification, "by design");
    EXPECT_EQ(waiver.author, "designer");
    EXPECT_EQ(waiver.time.value(), 2.5);
    ASSERT_TRUE(waiver.expires.has_value());
    EXPECT_EQ(waiver.expires->value(), 9.0);
    EXPECT_EQ(waiver.status, WaiverStatus::Accepted);
    EXPECT_FALSE(waiver.coversChanges);
    EXPECT_EQ(waiver.waivedText, "DN 100 meets DN 80");
    EXPECT_EQ(waiver.waivedPriority, Priority::High);
}

// Three calls are refused: an empty justification in waive, a missing category, and an empty
// justification in setWaiver. The first and third carry the key of the waiver already held, so a
// call that stored before checking would show as a changed justification.
TEST(TriageTest, RefusedWaiversAreReportedAndChangeNothing) {
    kyr::test::AssertCapture reports;
    Triage triage;
    triage.waive(deviation(), "first", "a", DateTime(1.0));
    IssueInstance withoutCategory = deviation();
    withoutCategory.category.reset();

    triage.waive(deviation("other"), "", "a", DateTime(2.0));
    triage.waive(withoutCategory, "reason", "a", DateTime(2.0));
    Waiver empty = triage.waivers()[0];
    empty.justification.clear();
    triage.setWaiver(empty);

    ASSERT_EQ(triage.waivers().size(), 1U);
    EXPECT_EQ(triage.waivers()[0].justification, "first");
    ASSERT_EQ(reports.reports().size(), 3U);
    const std::pair<const char*, const char*> expected[] = {
        {"A waiver needs a justification.", "kyr::log::issue::Triage::waive"},
        {"Issue category object must always be set.", "kyr::log::issue::Triage::waive"},
        {"A waiver needs a justification.", "kyr::log::issue::Triage::setWaiver"},
    };
    // The reports stand in the order of the calls; the missing category must be reported under
    // waive itself, not under IssueKey::of as when a key is made directly.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports.reports()[i].kind, 0);
        EXPECT_EQ(reports.reports()[i].description, expected[i].first);
        EXPECT_EQ(reports.reports()[i].functionName, expected[i].second);
    }
}

TEST(TriageTest, WaiversKeepTheOrderInWhichTheirKeysWereWaived) {
    Triage triage;
    for (const std::uint32_t object : {6, 7, 8}) {
        triage.waive(deviation("t", 0, object), "reason", "a", DateTime(1.0));
    }
    // Reads each waiver's object number back from Data1, where guid(n) puts n. The capture is by
    // reference, so each call lists the triage as it is then.
    const auto objectsInOrder = [&triage] {
        std::vector<std::uint32_t> order;
        for (const Waiver& waiver : triage.waivers()) {
            order.push_back(waiver.key.objectGuids.at(0).Data1);
        }
        return order;
    };
    // Waiving a key again replaces the waiver in its old place; only a key that was removed in
    // between goes to the end, as 6 does further down to give 7, 8, 6.
    triage.waive(deviation("t", 0, 6), "replaced", "b", DateTime(2.0));
    EXPECT_EQ(objectsInOrder(), (std::vector<std::uint32_t>{6, 7, 8}));
    EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation("t", 0, 6)))->justification, "replaced");

    EXPECT_TRUE(triage.removeWaiver(IssueKey::of(deviation("t", 0, 6))));
    EXPECT_FALSE(triage.removeWaiver(IssueKey::of(deviation("t", 0, 6))));
    EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation("t", 0, 6))), nullptr);
    EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation("t", 0, 8)))->key.objectGuids[0].Data1, 8U);
    triage.waive(deviation("t", 0, 6), "again", "b", DateTime(3.0));
    EXPECT_EQ(objectsInOrder(), (std::vector<std::uint32_t>{7, 8, 6}));

    Triage copy = triage;
    Triage moved = std::move(triage);
    EXPECT_EQ(copy.waiverOf(IssueKey::of(deviation("t", 0, 7)))->justification, "reason");
    EXPECT_EQ(moved.waivers().size(), 3U);
}

// Waives, removals and waives again at random, checked against a plain list
// after every step: the order, every lookup, and that a pointer from
// waiverOf() stays good through the lookups and listings that follow it.
// Runs of removals leave many blanks, runs of waives fill them again.
TEST(TriageTest, WaiversFollowAPlainListThroughRemovalsAndWaivesAgain) {
    struct Entry {
        std::uint32_t object;
        std::string justification;
    };
    // The expected state, in listing order: replaced entries keep their place, new ones go to the
    // end, and erasing closes the gap.
    std::vector<Entry> model;
    Triage triage;
    // A fixed seed repeats the same sequence in every run, so a step named in a failure trace can
    // be reached again.
    std::mt19937 random(42);
    const DateTime now(5.0);
    const auto keyOf = [](std::uint32_t object) { return IssueKey::of(deviation("t", 0, object)); };
    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t object = 100 + random() % 80;
        const auto found = std::find_if(model.begin(), model.end(),
                                        [object](const Entry& e) { return e.object == object; });
        // Phases of 300 steps alternate: steps 0 to 299 mostly waive, 300 to 599 mostly remove.
        // Action 1 changes sides, so waives are two of four actions in the first phase and one of
        // four in the second.
        const bool removing = (step / 300) % 2 == 1;
        const unsigned action = random() % 4;
        if (action == 0 || (action == 1 && !removing)) {
            const std::string justification = "reason " + std::to_string(step);
            triage.waive(deviation("t", 0, object), justification, "a", DateTime(1.0));
            if (found != model.end()) {
                found->justification = justification;
            } else {
                model.push_back({object, justification});
            }
        } else if (action == 1 || action == 2) {
            ASSERT_EQ(triage.removeWaiver(keyOf(object)), found != model.end());
            if (found != model.end()) {
                model.erase(found);
            }
        } else {
            const Waiver* waiver = triage.waiverOf(keyOf(object));
            ASSERT_EQ(waiver != nullptr, found != model.end());
            if (waiver != nullptr) {
                const std::string justification = found->justification;
                EXPECT_EQ(waiver->justification, justification);
                (void)triage.waiverOf(keyOf(100 + random() % 80));  // may close blanks
                EXPECT_EQ(triage.waivers().size(), model.size());
                EXPECT_EQ(waiver->key, keyOf(object));
                EXPECT_EQ(waiver->justification, justification);
            }
        }
        // Text and priority match and no waiver here expires or is rejected, so the answer depends
        // only on whether the object is in the list. The list is searched afresh, since push_back
        // and erase may have invalidated found.
        EXPECT_EQ(triage.match(deviation("t", 0, object), now),
                  std::any_of(model.begin(), model.end(),
                              [object](const Entry& e) { return e.object == object; })
                      ? WaiverMatch::Covered
                      : WaiverMatch::None);
        if (step % 5 == 0) {
            const std::vector<Waiver>& waivers = triage.waivers();
            ASSERT_EQ(waivers.size(), model.size());
            for (std::size_t k = 0; k < model.size(); ++k) {
                ASSERT_EQ(waivers[k].key, keyOf(model[k].object));
                ASSERT_EQ(waivers[k].justification, model[k].justification);
            }
        }
    }
}

TEST(TriageTest, CopiesAreIndependentAndAMovedFromTriageIsEmptyAndUsable) {
    Triage triage;
    for (const std::uint32_t object : {6, 7, 8, 9}) {
        triage.waive(deviation("t", 0, object), "reason", "a", DateTime(1.0));
    }
    // Blanks left by removals travel with a copy.
    triage.removeWaiver(IssueKey::of(deviation("t", 0, 6)));
    triage.removeWaiver(IssueKey::of(deviation("t", 0, 8)));
    triage.setBaseline(Baseline{kyr::test::guid(1), "review", DateTime(1.0), {deviation()}});

    Triage copy = triage;
    copy.waive(deviation("t", 0, 10), "in the copy", "a", DateTime(2.0));
    // The copy now lists 9 and 10 while the source must still list 7 and 9.
    copy.removeWaiver(IssueKey::of(deviation("t", 0, 7)));
    ASSERT_EQ(triage.waivers().size(), 2U);
    EXPECT_EQ(triage.waivers()[0].key, IssueKey::of(deviation("t", 0, 7)));
    EXPECT_EQ(triage.waivers()[1].key, IssueKey::of(deviation("t", 0, 9)));
    ASSERT_EQ(copy.waivers().size(), 2U);
    EXPECT_EQ(copy.waivers()[1].key, IssueKey::of(deviation("t", 0, 10)));
    EXPECT_NE(triage.waiverOf(IssueKey::of(deviation("t", 0, 7))), nullptr);
    EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation("t", 0, 10))), nullptr);

    Triage moved = std::move(triage);
    EXPECT_EQ(moved.waivers().size(), 2U);
    ASSERT_TRUE(moved.baseline().has_value());
    // NOLINTBEGIN(bugprone-use-after-move): a moved-from triage is empty and usable
    EXPECT_TRUE(triage.waivers().empty());
    EXPECT_FALSE(triage.baseline().has_value());
    EXPECT_EQ(triage.waiverOf(IssueKey::of(deviation("t", 0, 7))), nullptr);
    EXPECT_EQ(triage.match(deviation("t", 0, 7), DateTime(0.0)), WaiverMatch::None);
    const std::vector<std::shared_ptr<IssueInstance>> current = {
        std::make_shared<IssueInstance>(deviation())};
    // With the baseline moved away there is nothing to compare with, so the issue counts as New;
    // the same issue is Unchanged further down, where the baseline has arrived in copy.
    EXPECT_EQ(triage.compare(current).states, std::vector<BaselineState>{BaselineState::New});
    EXPECT_FALSE(triage.removeWaiver(IssueKey::of(deviation("t", 0, 7))));
    triage.waive(deviation("t", 0, 7), "again", "a", DateTime(3.0));
    EXPECT_EQ(triage.match(deviation("t", 0, 7), DateTime(0.0)), WaiverMatch::Covered);

    // Move assignment onto a triage that has content: the waivers 9 and 10 give way to 7 and 9,
    // and the source is emptied as by move construction.
    copy = std::move(moved);
    EXPECT_TRUE(moved.waivers().empty());
    EXPECT_FALSE(moved.baseline().has_value());
    // NOLINTEND(bugprone-use-after-move)
    EXPECT_EQ(copy.waivers().size(), 2U);
    EXPECT_EQ(copy.compare(current).states, std::vector<BaselineState>{BaselineState::Unchanged});
}

}  // namespace
