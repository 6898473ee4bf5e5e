#include <KyrIssue.h>
