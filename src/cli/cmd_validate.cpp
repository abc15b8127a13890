#include "cli/commands.h"

using namespace Qt::StringLiterals;

int run_validate(const QStringList&)
{
    return report_failure(u"validate is not available yet"_s, EXIT_USAGE);
}
