// Saves a log of a few thousand issues over the file that the first argument
// names, and nothing else: the program whose system calls
// check-save-order.cmake watches. The log spans several of the save's buffers,
// so that it reaches the file in several writes.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Support/IssueBuilders.h"

#include "Application/Log/Issue/File/IssueLog.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: SaveIssueLog <file>\n", stderr);
        return 2;
    }
    std::vector<kyr::log::issue::IssueInstance> issues;
    for (int i = 0; i < 2000; ++i) {
        issues.push_back(kyr::test::issue({.systemType = 1, .action = 2, .category = 5},
                                          kyr::test::objects({6, 7}),
                                          "issue " + std::to_string(i) + " of the saved log"));
    }
    try {
        kyr::log::issue::saveIssueLog(argv[1], issues);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "SaveIssueLog: %s\n", error.what());
        return 1;
    }
    return 0;
}
