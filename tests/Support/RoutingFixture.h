#pragma once

// RoutingFixture runs each test in a process without receiver, classification
// hooks or category-names instance, with assertion reports captured. On
// teardown it destroys what the test installed and puts back what was there
// before, so the tests pass in any order.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "Application/Log/Issue/Broadcaster/CategoryNamesInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueBroadcasterInstance.h"
#include "Application/Log/Issue/Broadcaster/IssueInstanceClassificationInterface.h"
#include "Application/Log/Issue/Broadcaster/IssueTypeClassificationInterface.h"
#include "Support/AssertCapture.h"

namespace kyr::test {

class RoutingFixture : public ::testing::Test {
protected:
    using BroadcasterInstance = kyr::log::issue::BroadcasterInstance;
    using InstanceClassification = kyr::log::issue::IssueInstanceClassificationInterface;
    using TypeClassification = kyr::log::issue::IssueTypeClassificationInterface;
    using CategoryNames = kyr::log::issue::CategoryNamesInterface;

    RoutingFixture()
        : previousReceiver_(BroadcasterInstance::set(nullptr)),
          previousInstanceHook_(
              InstanceClassification::issueInstanceClassificationInterfaceSet(nullptr)),
          previousTypeHook_(TypeClassification::issueTypeClassificationInterfaceSet(nullptr)),
          previousCategoryNames_(CategoryNames::setInstance(nullptr)) {}

    ~RoutingFixture() override {
        BroadcasterInstance::set(std::move(previousReceiver_));
        InstanceClassification::issueInstanceClassificationInterfaceSet(
            std::move(previousInstanceHook_));
        TypeClassification::issueTypeClassificationInterfaceSet(std::move(previousTypeHook_));
        CategoryNames::setInstance(std::move(previousCategoryNames_));
    }

    RoutingFixture(const RoutingFixture&) = delete;
    RoutingFixture& operator=(const RoutingFixture&) = delete;

    /// Installs a new Receiver; the library owns it until it is replaced or
    /// the test ends.
    template <class Receiver>
    Receiver& installReceiver() {
        auto receiver = std::make_unique<Receiver>();
        Receiver& installed = *receiver;
        BroadcasterInstance::set(std::move(receiver));
        return installed;
    }

    template <class Hook>
    Hook& installInstanceHook() {
        auto hook = std::make_unique<Hook>();
        Hook& installed = *hook;
        InstanceClassification::issueInstanceClassificationInterfaceSet(std::move(hook));
        return installed;
    }

    template <class Hook>
    Hook& installTypeHook() {
        auto hook = std::make_unique<Hook>();
        Hook& installed = *hook;
        TypeClassification::issueTypeClassificationInterfaceSet(std::move(hook));
        return installed;
    }

    // First in, last out: it also hears what the teardown reports.
    AssertCapture asserts;

private:
    std::unique_ptr<kyr::log::issue::ListenerInterface> previousReceiver_;
    std::unique_ptr<InstanceClassification> previousInstanceHook_;
    std::unique_ptr<TypeClassification> previousTypeHook_;
    std::shared_ptr<CategoryNames> previousCategoryNames_;
};

}  // namespace kyr::test
