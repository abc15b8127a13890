#include "cli/commands.h"

using namespace Qt::StringLiterals;

int run_diff(const QStringList&)
{
    return report_failure(u"diff is not available yet"_s, EXIT_USAGE);
}
