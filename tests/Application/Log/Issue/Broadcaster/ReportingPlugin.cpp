// A host module of its own that reports through the library's exported
// functions: what it reports must reach the receiver and hooks that the test
// executable installed, since the process has one set of holders.

#include <KyrIssue.h>

#include "ModuleBoundaryPlugin.h"

namespace issue = kyr::log::issue;

KYR_TEST_PLUGIN_API void kyrPluginReport(const kyr::Guid* messageGuid) {
    issue::IssueInstance reported;
    reported.category = issue::makeSharedCategory(
        issue::Category(kyr::Guid{1, 0, 0, {}}, kyr::Guid{2, 0, 0, {}}, kyr::Guid{3, 0, 0, {}},
                        kyr::Guid{}, kyr::Guid{4, 0, 0, {}}, issue::Category::Type::Warning));
    reported.associatedObjects = {issue::ObjectIdentifier{kyr::Guid{5, 0, 0, {}}}};
    reported.message.text = "reported by the plug-in";
    reported.message.messageGuid = *messageGuid;
    issue::addIssue(reported);
}

KYR_TEST_PLUGIN_API const issue::ListenerInterface* kyrPluginReceiver() {
    return &issue::BroadcasterInstance::get();
}
